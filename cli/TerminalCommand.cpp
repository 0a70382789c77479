// terminal read CMD | write CMD [TEXT] | data TEXT [--hex] [--end-code HEX]
//          [--listen SECONDS] [--time]
// The HyperTerminal page: the command and data as a person would choose them, then
// SEND; with --listen the receive display keeps running and each line it shows is
// printed as RX=<line>.
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>

#include "app/TForm1.h"
#include "cli/CliSession.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kReadCommand = 0;
constexpr int kWriteCommand = 1;
constexpr int kHex = 1;

int TerminalUsage(const QString& why) {
    return PrintUsageError(why + "; terminal read CMD | write CMD [TEXT] | data TEXT");
}

// The row of an AT command in the list, -1 when the list has no such command.
int CommandRow(QListWidget* list, const QString& command) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().compare(command, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QListWidget* CommandList(TForm1& form, const QString& mode) { return mode == "write" ? form.ListBox2 : form.ListBox1; }
}  // namespace

QString EscapeControlCharacters(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += "\\x" + QString("%1").arg(c.unicode(), 2, 16, QChar('0')).toUpper();
            else
                out += c;
        }
    }
    return out;
}

int PrepareTerminalCommand(TForm1& form, const CliOptions& o) {
    const QString mode = o.args.value(0);
    if (mode == "read") {
        if (o.args.size() != 2) return TerminalUsage("read takes one command");
    } else if (mode == "write") {
        if (o.args.size() != 2 && o.args.size() != 3) return TerminalUsage("write takes a command and a text");
    } else if (mode == "data") {
        if (o.args.size() != 2) return TerminalUsage("data takes one text");
    } else {
        return TerminalUsage("read, write or data expected");
    }
    if (mode != "data" && CommandRow(CommandList(form, mode), o.args[1]) < 0) {
        QStringList known;
        QListWidget* list = CommandList(form, mode);
        for (int i = 0; i < list->count(); ++i) known << list->item(i)->text();
        return TerminalUsage(QString("'%1' is not a %2 command (%3)").arg(o.args[1], mode, known.join(' ')));
    }

    // Before connecting, as a person would: the service tabs, then the terminal page,
    // which presets the modules' 38400 baud. A rate given on the command line wins.
    form.Label5Click();
    form.Label5Click();
    form.PageControl1->setCurrentWidget(form.HyperTerminal);
    if (o.baud) form.ComboBox4->setCurrentIndex(form.ComboBox4->findText(QString::number(*o.baud)));
    return 0;
}

int RunTerminalCommand(TForm1& form, const CliOptions& o) {
    const QString mode = o.args.value(0);
    form.R_W_Command->SetItemIndex(mode == "write" ? kWriteCommand : kReadCommand);
    if (mode == "data") {
        form.OnlySendData->setChecked(true);
        form.ComboBox1->setEditText(o.args[1]);
    } else {
        QListWidget* list = CommandList(form, mode);
        list->setCurrentRow(CommandRow(list, o.args[1]));
        if (mode == "write") form.ComboBox1->setEditText(o.args.value(2));
    }
    // The link is open already: the layout this choice re-applies changes no rate now.
    if (o.hex) form.ASCII_HEX->SetItemIndex(kHex);
    if (o.endCode) form.EndCode->setText(*o.endCode);
    if (o.time) form.CB_TimeRecord->setChecked(true);

    QObject::connect(&form, &TForm1::TerminalLineShown,
                     [](const QString& line) {
                         // The text form writes the control characters out; JSON escapes them itself.
                         PrintItem({"RX", "rx", {{"line", line}}, EscapeControlCharacters(line)});
                     });
    form.SENDClick();
    if (o.listenSeconds && *o.listenSeconds > 0) {
        QEventLoop loop;
        QTimer::singleShot(*o.listenSeconds * 1000, &loop, &QEventLoop::quit);
        CliInterruption::QuitOnInterruption(loop);
        loop.exec();
    }
    return 0;
}
