#include "cli/CliSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "platform/Interruption.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

CliSession::CliSession(const CliOptions& options) : o_(options), boxes_(options.yes) {}

QString HexBytes(const uint8_t* bytes, size_t count) {
    QStringList parts;
    for (size_t i = 0; i < count; ++i) parts << QString("%1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
    return parts.join(' ');
}

int CliSession::UsageError(const QString& text) { return PrintUsageError(text); }

bool CliSession::NeedsLink() const {
    // Each link of an update with --links is served with a connection of its own.
    if (o_.links) return false;
    return !o_.noConnect && o_.command != "rom" && o_.command != "ports" && o_.command != "inspect";
}

bool ApplyWindowOptions(TForm1& form, const CliOptions& o, QString* usageError) {
    // The serial port map first: it only decides where a COM name leads.
    for (const auto& [n, path] : o.maps)
        setenv(QString("ZENTRUP_COM%1").arg(n).toUtf8().constData(), path.toUtf8().constData(), 1);

    // 1. The family, or a type group and model directly.
    if (o.type || o.model) {
        if (o.type) form.rgTypeSelect->SetItemIndex(*o.type);
        if (o.model) {
            if (*o.model < 0 || *o.model >= form.rgModelSelect->Count()) {
                *usageError = "--model must be 0..42";
                return false;
            }
            form.rgModelSelect->SetItemIndex(*o.model);
        }
    } else {
        form.rgTypeSelect_QJ->SetItemIndex(o.family == "A" ? 1 : 0);
    }

    // 2. The link mode with its address and port.
    if (o.tcp) {
        form.RadioGroup1->SetItemIndex(kModeTcp);
        // Choosing "TCP/IP" applies the family layout again; a service choice of
        // type and model comes back on top of it.
        if (o.type) form.rgTypeSelect->SetItemIndex(*o.type);
        if (o.model) form.rgModelSelect->SetItemIndex(*o.model);
        form.IP->setCurrentText(*o.tcp);
        if (o.portGiven) form.PORT->SetText(o.port);
    } else {
        form.RadioGroup1->SetItemIndex(kModeCom);
        form.ComboBox2->setCurrentText(o.com);
        if (o.portGiven) form.PORT->SetText(o.port);
    }

    // 3. The baud rate, after the layout has set its default.
    if (o.baud) {
        const int i = form.ComboBox4->findText(QString::number(*o.baud));
        if (i < 0) {
            *usageError = QString("--baud %1 is not one of the window's rates").arg(*o.baud);
            return false;
        }
        form.ComboBox4->setCurrentIndex(i);
    }

    // 4. The routing boxes and the controller.
    if (o.via == "riz") form.RIZ_CheckBox->setChecked(true);
    if (o.via == "mtz2000") form.MTZ2000_CheckBox->setChecked(true);
    if (o.via == "ncu") form.NCU_CheckBox->setChecked(true);
    if (o.controller) {
        if (*o.controller < 0 || *o.controller >= form.RIZ_ID->count()) {
            *usageError = "--controller must be 0..30";
            return false;
        }
        form.RIZ_ID->setCurrentIndex(*o.controller);
    }

    // 5. The rest.
    form.Device_ID->setText(o.deviceId);
    if (o.converter) form.TCPIP_Converter->setChecked(true);
    if (o.wifi) form.cbWiFi->setChecked(true);
    if (o.pcb) form.PCB_Model->SetItemIndex(*o.pcb);
    if (o.responseMs) form.CSpinEdit3->SetValue(*o.responseMs);
    if (o.markPass) {
        form.ISP_File_Mark_Pass->setVisible(true);
        form.ISP_File_Mark_Pass->setChecked(true);
    }
    if (o.noInit) form.cb_Initialize_CheckBox->setChecked(false);
    // The verification after an update: the box and the field a person would set,
    // and the two choices only the shell has.
    if (o.noVerify) form.cbVerifyAfterUpdate->setChecked(false);
    if (o.expectVersion) form.edExpectedVersion->setText(*o.expectVersion);
    if (o.verifyTimeoutS) form.VerifyTimeoutMs = *o.verifyTimeoutS * 1000;
    form.ForceUpdate = o.force;
    // The service record: one line on standard error when a record is not kept.
    form.UseRecordLocation(RecordLocation(o), [](const QString& line) {
        std::fprintf(stderr, "zentrup-cli: %s\n", line.toUtf8().constData());
        std::fflush(stderr);
    });
    return true;
}

bool CliSession::ApplyWindowOptions(TForm1& form) {
    QString error;
    if (::ApplyWindowOptions(form, o_, &error)) return true;
    UsageError(error);
    return false;
}

bool CliSession::PressConnect(TForm1& form) {
    form.Button9Click();
    return form.LinkConnected();
}

void CliSession::PressDisconnect(TForm1& form) {
    if (form.LinkConnected()) form.Button9Click();
}

int CliSession::RunCommand(TForm1& form) {
    if (o_.command == "frame") return RunFrameCommand(form, o_);
    if (o_.command == "version") return RunVersionCommand(form, o_);
    if (o_.command == "terminal") return RunTerminalCommand(form, o_);
    if (o_.command == "rom") return RunRomCommand(form, o_);
    if (o_.command == "params") return RunParamsCommand(form, o_);
    if (o_.command == "cards") return RunCardsCommand(form, o_);
    if (o_.command == "update") return RunUpdateCommand(form, o_);
    if (o_.command == "init") return RunInitCommand(form, o_);
    if (o_.command == "scan") return RunScanCommand(form, o_);
    if (o_.command == "inspect") return RunImageReportCommand(form, o_);
    return UsageError("unknown command '" + o_.command + "'");
}

// After a stop: nothing more is said to the device; everything is closed, and the
// line says what the device may hold now.
int CliSession::Interrupted(CliInterruption& interruption, int status) {
    if (!interruption::Requested()) return status;
    interruption.CloseEverything();
    CliInterruption::PrintInterrupted(o_.command, interruption.ImageWentThroughWhole());
    return 130;
}

int CliSession::Run() {
    static const QStringList known = {"frame", "version", "terminal", "rom", "params", "cards", "update", "init",
                                      "ports", "scan", "inspect", "log", "inventory"};
    if (!known.contains(o_.command)) return UsageError("unknown command '" + o_.command + "'");
    if (o_.command == "ports") {
        // Only the port map matters: it adds the COM names this run resolves.
        for (const auto& [n, path] : o_.maps)
            setenv(QString("ZENTRUP_COM%1").arg(n).toUtf8().constData(), path.toUtf8().constData(), 1);
        return RunPortsCommand(o_);
    }
    if (o_.command == "log" || o_.command == "inventory") return RunRecordCommand(o_);
    ScopedMessageBoxService useConsole(&boxes_);
    // A shell has no file dialog: file names come as arguments, a dialog cancels.
    ScriptedFileDialogs noDialogs;
    ScopedFileDialogService useNoDialogs(&noDialogs);
    TForm1 form;
    if (!ApplyWindowOptions(form)) return 2;
    if (o_.command == "terminal") {
        if (const int prepared = PrepareTerminalCommand(form, o_); prepared != 0) return prepared;
    }
    // Why a port or connection did not open (Connect's or a flow's own) follows the box's line.
    QObject::connect(&form, &TForm1::ConnectFailed, &form, [](const QString& target, const QString& reason) {
        std::fprintf(stderr, "zentrup-cli: %s: %s\n", target.toUtf8().constData(), reason.toUtf8().constData());
        std::fflush(stderr);
    });
    CliInterruption interruption(form);
    if (NeedsLink() && !PressConnect(form)) return Interrupted(interruption, 1);
    const int status = RunCommand(form);
    if (interruption::Requested()) return Interrupted(interruption, status);
    if (NeedsLink()) PressDisconnect(form);
    if (status == 2) return 2;
    return (status != 0 || boxes_.SawFailure()) ? 1 : 0;
}
