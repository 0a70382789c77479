// The Bus page's update of many devices: the ticked rows' devices, in list order,
// each updated with the Firmware page's file and options by the window's batch
// (app/isp/WindowBatch.h) on the window's route. Each row follows its device
// (waiting, updating N%, then OK, FAILED, SKIPPED or NOT-TRIED with the version
// after and the verdict); the page's status line and the status bar give the
// summary. Stop ends the batch after the device in progress, never inside one.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <map>
#include <optional>
#include <vector>

#include "app/BusListColumns.h"
#include "app/TForm1.h"
#include "app/isp/WindowBatch.h"
#include "record/ServiceRecord.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"

namespace {

const char* const kCaption = "Update selected";

// "Updated 2 of 3: 1 failed", with why the batch ended early when it did.
QString SummaryText(size_t total, size_t ok, size_t skipped, size_t failed, size_t notTried, const QString& why) {
    QStringList parts;
    if (skipped) parts << QString("%1 already current").arg(skipped);
    if (failed) parts << QString("%1 failed").arg(failed);
    if (notTried) parts << QString("%1 not tried").arg(notTried);
    QString text = QString("Updated %1 of %2").arg(ok).arg(total);
    if (!parts.isEmpty()) text += ": " + parts.join(", ");
    if (!why.isEmpty()) text += " (" + why + ")";
    return text;
}

// The page's side of the batch: each device's row shows what happens to it.
class BusPageBatch : public WindowBatch {
public:
    BusPageBatch(TForm1& form, std::map<uint32_t, QTreeWidgetItem*> rows) : WindowBatch(form), rows_(std::move(rows)) {
        AskOnlyWhatNeedsAnswering();
        progress_ = QObject::connect(&form, &TForm1::UpdateProgress, [this](TForm1::UpdateStage stage, int percent) {
            if (!current_) return;
            const QString stageText = stage == TForm1::UpdateStage::Loader ? "loader %1%" : "updating %1%";
            current_->setText(ColumnState, stageText.arg(percent) + AttemptSuffix());
        });
    }
    ~BusPageBatch() override { QObject::disconnect(progress_); }

    bool StopRequested() const override {
        return form_.BusStopRequested || WindowBatch::StopRequested();
    }
    void BeginDevice(uint32_t id) override {
        current_ = Row(id);
        if (current_) current_->setText(ColumnState, "updating 0%" + AttemptSuffix());
        WindowBatch::BeginDevice(id);
    }
    void ImageChanged() override { why_ = File() + " changed during the batch"; }
    void Retrying(uint32_t, int attempt, const QString& why) override {
        attempt_ = attempt;
        if (current_) current_->setToolTip(ColumnState, "attempt " + QString::number(attempt) + " after: " + why);
    }
    void FailureLimitReached(size_t failures) override {
        why_ = QString("no further device after %1 failed").arg(failures);
    }
    void DeviceDone(const BatchDeviceResult& r) override {
        current_ = nullptr;
        attempt_ = 1;
        if (QTreeWidgetItem* row = Row(r.id)) Show(row, BatchResultName(r.result), r.versionAfter, r.verdict, r.said);
        Count(r.result);
        form_.BusProgress->setValue(form_.BusProgress->value() + 1);
    }

    // Every device counted as not tried: the batch ended before the first.
    void NoneTried(const std::vector<uint32_t>& ids, const QString& why) {
        for (uint32_t id : ids) {
            if (QTreeWidgetItem* row = Row(id)) Show(row, BatchResultName(BatchResult::NotTried), {}, {}, {});
            Count(BatchResult::NotTried);
        }
        why_ = why;
    }
    QString Summary(size_t total) const {
        QString why = why_;
        if (why.isEmpty() && notTried_ && form_.BusStopRequested) why = "stopped";
        return SummaryText(total, ok_, skipped_, failed_, notTried_, why);
    }

    static void Show(QTreeWidgetItem* row, const QString& state, const QString& after, const QString& verdict,
                     const QString& said) {
        row->setText(ColumnState, state);
        row->setText(ColumnAfter, after);
        row->setText(ColumnVerdict, verdict);
        // What the window said about the device: its status text or its failure box.
        row->setData(ColumnState, Qt::UserRole, said);
        row->setToolTip(ColumnState, said);
    }

private:
    QTreeWidgetItem* Row(uint32_t id) const {
        const auto it = rows_.find(id);
        return it == rows_.end() ? nullptr : it->second;
    }
    QString AttemptSuffix() const { return attempt_ > 1 ? QString(" (attempt %1)").arg(attempt_) : QString(); }
    void Count(BatchResult result) {
        switch (result) {
            case BatchResult::Ok: ++ok_; break;
            case BatchResult::Skipped: ++skipped_; break;
            case BatchResult::Failed: ++failed_; break;
            case BatchResult::NotTried: ++notTried_; break;
        }
    }

    std::map<uint32_t, QTreeWidgetItem*> rows_;
    QMetaObject::Connection progress_;
    QTreeWidgetItem* current_ = nullptr;
    int attempt_ = 1;
    size_t ok_ = 0, skipped_ = 0, failed_ = 0, notTried_ = 0;
    QString why_;
};

void TickAll(QTreeWidget* list, Qt::CheckState state) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setCheckState(ColumnId, state);
}

}  // namespace

void TForm1::BusSelectAllClick() { TickAll(BusList, Qt::Checked); }

void TForm1::BusSelectNoneClick() { TickAll(BusList, Qt::Unchecked); }

void TForm1::BusUpdateClick() {
    // The ticked rows, in the list's order.
    std::vector<uint32_t> ids;
    std::map<uint32_t, QTreeWidgetItem*> rows;
    for (int i = 0; i < BusList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = BusList->topLevelItem(i);
        if (row->checkState(ColumnId) != Qt::Checked) continue;
        const uint32_t id = row->text(ColumnId).toUInt();
        if (rows.emplace(id, row).second) ids.push_back(id);
    }
    BusPageBatch batch(*this, rows);
    if (!batch.Begin()) return;
    if (ids.empty()) {
        ShowMessage("Tick the devices to update in the list first", kCaption, MsgIcon::Information);
        return;
    }
    switch (batch.CheckList(ids)) {
        case WindowBatch::ListCheck::NetworkUpdate:
            ShowMessage("The network update reaches the one device at the IP address, not devices by Device ID",
                        kCaption, MsgIcon::Error);
            return;
        case WindowBatch::ListCheck::IdRefused: return;
        case WindowBatch::ListCheck::Accepted: break;
    }
    // The batch runs on the connection the technician made ("Not connect !!!" otherwise).
    if (!LinkConnected() && !RequireOpenLine()) return;

    // The rows of the previous batch forget its results; the ticked ones wait.
    for (int i = 0; i < BusList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = BusList->topLevelItem(i);
        BusPageBatch::Show(row, row->checkState(ColumnId) == Qt::Checked ? "waiting" : "", {}, {}, {});
    }
    BusStatus->clear();
    BusProgress->setRange(0, static_cast<int>(ids.size()));
    BusProgress->setValue(0);
    BusStopRequested = false;
    BusStop->setEnabled(true);
    const QString deviceId = Device_ID->text();

    const std::optional<BatchSummary> summary =
        batch.Run(ids, BatchOptions{BusRetries->Value(), BusMaxFailures->Value()});

    BusStop->setEnabled(false);
    if (!summary) batch.NoneTried(ids, "the file was refused");
    // Device_ID is the technician's again, as typed before the batch (already judged then).
    {
        const QSignalBlocker quiet(Device_ID);
        Device_ID->setText(deviceId);
    }
    // DEVICE and F/W VER show the batch's last device, not the one typed.
    ForgetShownDeviceIfMoved();
    const QString text = batch.Summary(ids.size());
    BusStatus->setText(text);
    ShowStatusText(text);
}

void TForm1::BusExportClick() {
    QString csv = record::CsvRow({"id", "device", "version", "type", "state", "version_after", "verdict", "detail"});
    const int count = BusList->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem* row = BusList->topLevelItem(i);
        csv += record::CsvRow({row->text(ColumnId), row->text(ColumnDevice), row->text(ColumnVersion),
                               row->text(ColumnType), row->text(ColumnState), row->text(ColumnAfter),
                               row->text(ColumnVerdict), row->data(ColumnState, Qt::UserRole).toString()});
    }
    const std::optional<QString> path = ExportCsv("bus.csv", csv);
    if (!path) return;
    BusStatus->setText(QString("%1 rows written to %2").arg(count).arg(*path));
}
