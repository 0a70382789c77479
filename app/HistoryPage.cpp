// The History page: the service record in the window. The records, newest last,
// filtered by Device ID and operation, a page at a time (a site's record holds
// hundreds of thousands of rows); or the inventory, the newest known state of each
// device; and either exported as the CSV a spreadsheet opens. A record whose
// operation never ended (INTERRUPTED) is marked: that device may not start.
#include <QColor>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <algorithm>

#include "app/DesignHelpers.h"
#include "app/TForm1.h"
#include "record/BackgroundRead.h"
#include "platform/MessageBoxes.h"

namespace {

const QStringList kOperations = {"All", "version", "scan", "scan-device", "update", "init", "params", "cards"};
const QStringList kRecordColumns = {"Time (UTC)", "Operation", "Route", "Target", "ID", "Device", "Before",
                                    "After", "Result", "Verdict", "Detail"};
const QStringList kInventoryColumns = {"Route", "Target", "Controller", "ID", "Device", "Version",
                                       "Last seen (UTC)", "Last operation", "Last result"};

// Records read at once: a page.
constexpr int kPageRows = 500;
// How long a refresh waits for this window's own records still on their way.
constexpr int kOwnRecordsWaitMs = 1000;
// How long a page is waited for: a server's connect and statement time-outs, and
// some room.
constexpr int kReadWaitMs = 10000;
const QColor kInterruptedColour(255, 214, 170);

QString Shown(const QDateTime& t) { return t.toUTC().toString("yyyy-MM-dd HH:mm:ss"); }

// Colours a row and says why on its cells' tooltips.
void Mark(QTableWidget* table, int row, const QString& why) {
    for (int c = 0; c < table->columnCount(); ++c)
        if (QTableWidgetItem* item = table->item(row, c)) {
            item->setBackground(kInterruptedColour);
            item->setToolTip(why);
        }
}

void Fill(QTableWidget* table, const QStringList& columns, const std::vector<QStringList>& rows) {
    table->clear();
    table->setColumnCount(static_cast<int>(columns.size()));
    table->setHorizontalHeaderLabels(columns);
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
            auto* item = new QTableWidgetItem(rows[r][c]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(r, c, item);
        }
    table->resizeColumnsToContents();
    // The newest record is the one a technician looks for.
    if (!rows.empty()) table->scrollToBottom();
}

}  // namespace

void TForm1::BuildHistoryPage() {
    using namespace design;
    // A service page of its own, shown and hidden with the Bus page.
    History = new QWidget;
    PageControl1->addTab(History, "History");
    SetTabShown(History, false);
    QWidget* p = History;
    Label(p, "Device ID", 8, 12, 64);
    HistoryDevice = Edit(p, "", 74, 10, 80);
    HistoryDevice->setPlaceholderText("all");
    Label(p, "Operation", 164, 12, 64);
    HistoryOperation = ComboBox(p, kOperations, false, 230, 10, 110);
    HistoryRefresh = Button(p, "Refresh", 350, 8, 90);
    HistoryInventory = Button(p, "Inventory", 8, 42, 96);
    HistoryInventory->setCheckable(true);
    HistoryInventory->setToolTip("The newest known state of each device instead of the records");
    HistoryExport = Button(p, "Export CSV...", 112, 42, 96);
    HistoryOlder = Button(p, "< Older", 216, 42, 56);
    HistoryNewer = Button(p, "Newer >", 276, 42, 56);
    HistoryOlder->setEnabled(false);
    HistoryNewer->setEnabled(false);
    HistoryStatus = Label(p, "", 340, 46, 100);
    HistoryTable = new QTableWidget(p);
    HistoryTable->setGeometry(8, 76, 432, 338);
    HistoryTable->verticalHeader()->hide();
    HistoryTable->verticalHeader()->setDefaultSectionSize(20);
    HistoryTable->setSelectionBehavior(QAbstractItemView::SelectRows);

    connect(HistoryRefresh, &QPushButton::clicked, this, &TForm1::HistoryRefreshClick);
    connect(HistoryInventory, &QPushButton::toggled, this, &TForm1::HistoryRefreshClick);
    connect(HistoryOperation, &QComboBox::currentIndexChanged, this, &TForm1::HistoryRefreshClick);
    connect(HistoryDevice, &QLineEdit::returnPressed, this, &TForm1::HistoryRefreshClick);
    connect(HistoryExport, &QPushButton::clicked, this, &TForm1::HistoryExportClick);
    connect(HistoryOlder, &QPushButton::clicked, this, &TForm1::HistoryOlderClick);
    connect(HistoryNewer, &QPushButton::clicked, this, &TForm1::HistoryNewerClick);
}

void TForm1::HistoryRefreshClick() {
    HistoryPageIndex = 0;
    HistoryShowPage();
}

void TForm1::HistoryOlderClick() {
    ++HistoryPageIndex;
    HistoryShowPage();
}

void TForm1::HistoryNewerClick() {
    HistoryPageIndex = std::max(0, HistoryPageIndex - 1);
    HistoryShowPage();
}

void TForm1::HistoryShowPage() {
    // The read waits in the event loop: a press meanwhile does not start another.
    if (HistoryReading) return;
    HistoryReading = true;
    // What this window has just done is shown too.
    if (Records) Records->WaitIdle(kOwnRecordsWaitMs);
    HistoryEntries.clear();
    HistoryRows.clear();
    record::Location where = RecordsLocation;
    where.enabled = true;  // what was kept can be read whether or not this run keeps more
    const bool inventory = HistoryInventory->isChecked();
    std::optional<record::Filter> filter;
    if (!inventory) {
        filter.emplace();
        if (!HistoryDevice->text().trimmed().isEmpty()) filter->deviceId = HistoryDevice->text().trimmed();
        if (HistoryOperation->currentIndex() > 0) filter->operation = HistoryOperation->currentText();
        filter->limit = kPageRows;
        filter->offset = HistoryPageIndex * kPageRows;
    }
    HistoryStatus->setText("Reading...");
    const std::optional<record::ReadResult> read = record::ReadInBackground(where, filter, kReadWaitMs);
    HistoryReading = false;
    const QString why = read ? read->why : QString("the database did not answer within %1 s").arg(kReadWaitMs / 1000);
    std::vector<QStringList> rows;
    if (read && inventory) {
        HistoryRows = read->devices;
        for (const record::InventoryRow& r : HistoryRows)
            rows.push_back({r.route, r.target, r.controller, r.deviceId, r.device, r.version, Shown(r.lastSeen),
                            r.lastOperation, r.lastResult});
    } else if (read) {
        HistoryEntries = read->entries;
        for (const record::Entry& e : HistoryEntries)
            rows.push_back({Shown(e.time), e.operation, e.route, e.target, e.deviceId, e.device, e.versionBefore,
                            e.versionAfter, e.result, e.verdict, e.detail});
    }
    Fill(HistoryTable, inventory ? kInventoryColumns : kRecordColumns, rows);
    const QString interrupted = record::kInterrupted;
    for (size_t r = 0; r < HistoryEntries.size(); ++r)
        if (HistoryEntries[r].result == interrupted) Mark(HistoryTable, static_cast<int>(r), HistoryEntries[r].detail);
    for (size_t r = 0; r < HistoryRows.size(); ++r)
        if (HistoryRows[r].lastResult == interrupted)
            Mark(HistoryTable, static_cast<int>(r), "its last operation did not end: the device may not start");
    const bool paged = !inventory && why.isEmpty();
    HistoryOlder->setEnabled(paged && HistoryEntries.size() == static_cast<size_t>(kPageRows));
    HistoryNewer->setEnabled(paged && HistoryPageIndex > 0);
    const QString count = inventory || HistoryPageIndex == 0
                              ? QString("%1 %2").arg(rows.size()).arg(inventory ? "devices" : "records")
                              : QString("%1 records, page %2").arg(rows.size()).arg(HistoryPageIndex + 1);
    HistoryStatus->setText(!why.isEmpty() ? "The record cannot be read: " + why : count);
    HistoryStatus->setToolTip(why);
}

void TForm1::HistoryExportClick() {
    const bool inventory = HistoryInventory->isChecked();
    const std::optional<QString> path =
        ExportCsv(inventory ? "inventory.csv" : "service-record.csv",
                  inventory ? record::InventoryCsv(HistoryRows) : record::EntriesCsv(HistoryEntries));
    if (!path) return;
    // The label is narrow: the whole line is on its tooltip.
    const QString written =
        QString("%1 rows written to %2").arg(inventory ? HistoryRows.size() : HistoryEntries.size()).arg(*path);
    HistoryStatus->setText(written);
    HistoryStatus->setToolTip(written);
}
