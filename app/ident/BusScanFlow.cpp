// The Bus page: asks every address of a range, on the window's current route, with
// the request Read Version sends first there, and lists the devices that answer.
// The scan is one operation: the controls that would start another one are
// disabled while it runs, and only Stop stays usable.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

#include "app/BusListColumns.h"
#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "ident/BusScanRun.h"
#include "ident/DeviceIdList.h"
#include "platform/Interruption.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TRadioGroup.h"

void TForm1::BusStopClick() { BusStopRequested = true; }

void TForm1::BusListDoubleClick(QTreeWidgetItem* item) {
    // The address of a running operation is read from Device_ID at each use.
    if (!item || Operation.Running()) return;
    Device_ID->setText(item->text(ColumnId));
}

void TForm1::BusScanClick() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("scan");

    QString error;
    const std::optional<std::vector<uint32_t>> ids = bus::ParseDeviceIds(BusRange->text(), &error);
    if (!ids) {
        ShowMessage("Device ID list: " + error, "ERROR", MsgIcon::Error);
        return;
    }
    // A relayed query carries one byte of the address: 258 would ask device 2.
    if (!RelayedDeviceIdAccepted(ids->back())) return;
    // Through a network control unit every operation opens its own connection.
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;

    bus::ScanRequest request;
    request.ids = *ids;
    request.model = rgModelSelect->ItemIndex();
    request.typeGroup = rgTypeSelect->ItemIndex();
    request.converter = TCPIP_Converter->isChecked();
    // "Auto" (0): the route's own default; the field keeps saying "Auto", so a later
    // scan on another route takes that route's default.
    request.silenceMs = static_cast<uint32_t>(std::max(BusTimeout->Value(), 0));
    // The scan reads its replies as a stream: a late reply is passed over.
    const std::unique_ptr<route::Route> route = RouteNow(ReplyReading::PassForeign);
    if (!route->Relayed() && bus::ScanReadMode(*route, request) == ident::ReadText) {
        // A text terminal answers whoever sends "v": it carries no address to ask.
        ShowMessage("The selected family answers in text and has no Device ID to scan", "ERROR", MsgIcon::Error);
        CloseOperationNcu();
        return;
    }

    BusFound.clear();
    BusAsked = 0;
    BusStopRequested = false;
    BusList->clear();
    BusProgress->setRange(0, static_cast<int>(ids->size()));
    BusProgress->setValue(0);
    BusStatus->setText(QString());
    BusStop->setEnabled(true);

    bus::ScanHooks hooks;
    hooks.idle = ProcessMessages;
    // Stop, or a stop asked for from outside (Ctrl-C on zentrup-cli).
    hooks.stopRequested = [this] { return BusStopRequested || interruption::Requested(); };
    hooks.found = [this](const bus::FoundDevice& d) {
        BusFound.push_back(d);
        auto* row = new QTreeWidgetItem(BusList);
        row->setText(ColumnId, QString::number(d.id));
        row->setText(ColumnDevice, d.NameShown());
        row->setText(ColumnVersion, d.version);
        row->setText(ColumnType, QString::number(d.type));
        // Ticked for "Update selected" by the technician, never by the scan.
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(ColumnId, Qt::Unchecked);
        // Each device found is a record of its own, kept at once.
        if (Records) {
            record::Entry seen = RecordOf("scan-device");
            seen.deviceId = QString::number(d.id);
            seen.device = d.device;
            seen.versionBefore = d.version;
            seen.type = d.type;
            seen.result = "OK";
            seen.detail = "found by the scan";
            Records->Keep(std::move(seen));
        }
    };
    hooks.progress = [this](size_t asked, size_t total) {
        BusProgress->setValue(static_cast<int>(asked));
        emit BusScanProgress(static_cast<int>(asked), static_cast<int>(total));
    };
    WindowHost host(*this);
    const bus::ScanOutcome outcome = bus::RunBusScan(*route, host, request, hooks);

    BusAsked = outcome.asked;
    BusLinkTarget = NCU_CheckBox->isChecked() ? IP->currentText() : QString::fromStdString(link.Target());
    BusLinkLost = outcome.linkLost.isEmpty()
                      ? QString()
                      : QString("link lost during the scan after address %1 (%2)")
                            .arg(outcome.lostAfter)
                            .arg(outcome.linkLost);
    BusStop->setEnabled(false);
    const QString found = QString("%1 found").arg(outcome.found.size());
    if (!BusLinkLost.isEmpty())
        BusStatus->setText(QString("%1, %2 asked, %3").arg(BusLinkLost).arg(outcome.asked).arg(found));
    else
        BusStatus->setText(outcome.stopped
                               ? QString("Stopped after %1 of %2 addresses, %3").arg(outcome.asked).arg(ids->size()).arg(found)
                               : QString("%1 addresses asked, %2").arg(outcome.asked).arg(found));
    // The scan's own record: what it asked and found.
    if (PendingRecord) {
        PendingRecord->deviceId = BusRange->text().trimmed();
        PendingRecord->detail = BusStatus->text();
        if (!BusLinkLost.isEmpty()) PendingRecord->result = "FAILED";
        else if (outcome.stopped) PendingRecord->result = "STOPPED";
    }
    CloseOperationNcu();
}
