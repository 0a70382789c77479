#include "cli/CliOutput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "cli/CliSession.h"

namespace {

// An exit status that only an interruption gives.
constexpr int kInterruptedStatus = 130;
constexpr int kUsageErrorStatus = 2;

// What a column holds as the text form writes it.
QString ColumnText(const QJsonValue& v) {
    if (v.isBool()) return v.toBool() ? "yes" : "no";
    if (v.isDouble()) return QString::number(v.toInteger());
    return v.toString();
}

QString IconName(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Error: return "error";
    case MsgIcon::Warning: return "warning";
    case MsgIcon::Information: return "information";
    case MsgIcon::Question: return "question";
    case MsgIcon::None: break;
    }
    return "none";
}

// Standard output whose reader has gone (zentrup-cli ... | head -n 3): the command
// goes on to its end, as its record and the device need, and says once that the
// rest of its output is lost. SIGPIPE is ignored (cli/main.cpp), so the write fails
// with EPIPE instead of ending the program.
bool g_outputLost = false;

void WriteLine(const QByteArray& line) {
    if (g_outputLost) return;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    // A reader of a pipe sees each line as it happens, whole.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    g_outputLost = true;
    std::fprintf(stderr, "zentrup-cli: standard output was closed: the rest of the output is lost; "
                         "the command goes on to its end\n");
    std::fflush(stderr);
}

// The members of an object without its braces ("" for an empty one).
QByteArray Members(const QJsonObject& o) {
    if (o.isEmpty()) return {};
    const QByteArray compact = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return compact.mid(1, compact.size() - 2);
}

// {"event":<event>,<lead>,<fields>}: "event" first, so a reader sees at a glance
// what a line is; QJsonObject alone would sort it among the fields.
QByteArray EventLine(const char* event, const QJsonObject& fields, const QJsonObject& lead = {}) {
    QByteArray line = QByteArray("{\"event\":\"") + event + '"';
    for (const QByteArray& part : {Members(lead), Members(fields)})
        if (!part.isEmpty()) line += ',' + part;
    return line + '}';
}

// The device the batch's boxes are about now.
struct BoxDevice {
    std::optional<qint64> id;
    QString link;
};
BoxDevice& CurrentBoxDevice() {
    static BoxDevice device;
    return device;
}

class OutputForm {
public:
    virtual ~OutputForm() = default;
    // value: the JSON form's; text: the text form's.
    virtual void Result(const QString& key, const QJsonValue& value, const QString& text) = 0;
    virtual void Fields(const QString& key, const QJsonObject& fields, const QString& text) = 0;
    virtual void Item(const ListedItem& item) = 0;
    virtual void Progress(int) {}
    virtual void LinkProgress(const QString&, qint64, int) {}
    virtual void Box(const MessageBoxRequest&, MsgResult) {}
    virtual void WorkerBox(const QJsonObject&) {}
    virtual void UsageError(const QString&) {}
    virtual void End(int) {}
};

// KEY=VALUE lines: what scripts read before --json, byte for byte.
class TextForm : public OutputForm {
public:
    void Result(const QString& key, const QJsonValue&, const QString& text) override { Line(key, text); }
    void Fields(const QString& key, const QJsonObject&, const QString& text) override { Line(key, text); }
    void Item(const ListedItem& item) override {
        if (item.text) return Line(item.key, *item.text);
        // A device's name or a box's text with a tab or a line break would split
        // the item: escaped, as RX= escapes what it received.
        QStringList columns;
        for (const auto& [name, value] : item.fields) columns << EscapeControlCharacters(ColumnText(value));
        Line(item.key, columns.join('\t'));
    }

private:
    static void Line(const QString& key, const QString& value) { WriteLine((key + '=' + value).toUtf8()); }
};

// JSON Lines: events as they happen, the results in the end event.
class JsonForm : public OutputForm {
public:
    void Result(const QString& key, const QJsonValue& value, const QString&) override {
        results_.insert(key.toLower(), value);
    }
    void Fields(const QString&, const QJsonObject& fields, const QString&) override {
        for (auto it = fields.begin(); it != fields.end(); ++it) results_.insert(it.key(), it.value());
    }
    void Item(const ListedItem& item) override {
        QJsonObject fields;
        for (const auto& [name, value] : item.fields) fields.insert(name, value);
        WriteLine(EventLine(item.event.toUtf8().constData(), fields));
    }
    void Progress(int percent) override { WriteLine(EventLine("progress", {{"percent", percent}})); }
    void LinkProgress(const QString& link, qint64 id, int percent) override {
        WriteLine(EventLine("progress", {{"link", link}, {"id", id}}, {{"percent", percent}}));
    }
    void Box(const MessageBoxRequest& r, MsgResult answer) override {
        const bool asks = r.buttons != MsgButtons::Ok;
        QJsonObject fields{{"caption", r.caption},
                           {"text", r.text},
                           {"icon", IconName(r.icon)},
                           {"answer", asks ? QJsonValue(MsgResultName(answer)) : QJsonValue()}};
        const BoxDevice& device = CurrentBoxDevice();
        if (device.id) fields.insert("device", *device.id);
        if (device.id && !device.link.isEmpty()) fields.insert("link", device.link);
        WriteLine(EventLine("box", fields));
        lastBox_ = r.caption + ": " + r.text;
    }
    void WorkerBox(const QJsonObject& event) override {
        QJsonObject fields = event;
        fields.remove("event");
        WriteLine(EventLine("box", fields));
    }
    void UsageError(const QString& text) override { usageError_ = text; }
    void End(int status) override {
        QJsonObject fields = results_;
        if (status == kUsageErrorStatus) {
            // Some refusals of the command line are boxes (an ID a relay cannot carry).
            QString error = usageError_;
            if (error.isEmpty()) error = lastBox_;
            if (error.isEmpty()) error = "usage error";
            fields.insert("error", error);
        }
        if (status == kInterruptedStatus) fields.insert("interrupted", true);
        WriteLine(EventLine("end", fields, {{"exit", status}}));
    }

private:
    QJsonObject results_;
    QString usageError_, lastBox_;
};

std::unique_ptr<OutputForm>& Form() {
    static std::unique_ptr<OutputForm> form = std::make_unique<TextForm>();
    return form;
}

}  // namespace

void UseJsonOutput() { Form() = std::make_unique<JsonForm>(); }

void PrintResult(const QString& key, const QString& value) { Form()->Result(key, value, value); }

void PrintNumber(const QString& key, qint64 value) { Form()->Result(key, value, QString::number(value)); }

void PrintFlag(const QString& key, bool value) { Form()->Result(key, value, value ? "yes" : "no"); }

void PrintSummary(qint64 succeeded, qint64 total) {
    Form()->Fields("SUMMARY", {{"succeeded", succeeded}, {"total", total}},
                   QString::number(succeeded) + '/' + QString::number(total));
}

void PrintItem(const ListedItem& item) { Form()->Item(item); }

void ReportProgress(int percent) { Form()->Progress(percent); }

void ReportLinkProgress(const QString& link, qint64 id, int percent) { Form()->LinkProgress(link, id, percent); }

void ReportBox(const MessageBoxRequest& request, MsgResult answer) { Form()->Box(request, answer); }

void ReportWorkerBox(const QJsonObject& event) { Form()->WorkerBox(event); }

void SetBoxDevice(std::optional<qint64> id, const QString& link) { CurrentBoxDevice() = {id, link}; }

QString BoxLinePrefix() {
    const BoxDevice& device = CurrentBoxDevice();
    if (!device.id) return {};
    if (device.link.isEmpty()) return QString("device %1: ").arg(*device.id);
    return QString("device %1 (%2): ").arg(*device.id).arg(device.link);
}

int PrintUsageError(const QString& text, bool seeHelp) {
    std::fprintf(stderr, "zentrup-cli: %s%s\n", text.toUtf8().constData(), seeHelp ? " (see --help)" : "");
    std::fflush(stderr);
    Form()->UsageError(text);
    return kUsageErrorStatus;
}

int EndOutput(int status) {
    Form()->End(status);
    return status;
}
