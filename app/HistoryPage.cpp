// The History page: the service record in the window. The records, newest last,
// filtered by Device ID and operation; or the inventory, the newest known state of
// each device; and either exported as the CSV a spreadsheet opens.
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>

#include "app/DesignHelpers.h"
#include "app/TForm1.h"
#include "toolkit/MessageBoxes.h"

namespace {

const QStringList kOperations = {"All", "version", "scan", "scan-device", "update", "init", "params", "cards"};
const QStringList kRecordColumns = {"Time (UTC)", "Operation", "Route", "Target", "ID", "Device", "Before",
                                    "After", "Result", "Verdict", "Detail"};
const QStringList kInventoryColumns = {"Route", "Target", "Controller", "ID", "Device", "Version",
                                       "Last seen (UTC)", "Last operation", "Last result"};

QString Shown(const QDateTime& t) { return t.toUTC().toString("yyyy-MM-dd HH:mm:ss"); }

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
    HistoryStatus = Label(p, "", 216, 46, 224);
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
}

void TForm1::HistoryRefreshClick() {
    HistoryEntries.clear();
    HistoryRows.clear();
    record::Location where = RecordsLocation;
    where.enabled = true;  // what was kept can be read whether or not this run keeps more
    QString why;
    const std::unique_ptr<record::Store> store = record::OpenStore(where, &why);
    const bool inventory = HistoryInventory->isChecked();
    std::vector<QStringList> rows;
    if (store && inventory) {
        HistoryRows = store->Inventory(&why);
        for (const record::InventoryRow& r : HistoryRows)
            rows.push_back({r.route, r.target, r.controller, r.deviceId, r.device, r.version, Shown(r.lastSeen),
                            r.lastOperation, r.lastResult});
    } else if (store) {
        record::Filter filter;
        if (!HistoryDevice->text().trimmed().isEmpty()) filter.deviceId = HistoryDevice->text().trimmed();
        if (HistoryOperation->currentIndex() > 0) filter.operation = HistoryOperation->currentText();
        HistoryEntries = store->Read(filter, &why);
        for (const record::Entry& e : HistoryEntries)
            rows.push_back({Shown(e.time), e.operation, e.route, e.target, e.deviceId, e.device, e.versionBefore,
                            e.versionAfter, e.result, e.verdict, e.detail});
    }
    Fill(HistoryTable, inventory ? kInventoryColumns : kRecordColumns, rows);
    HistoryStatus->setText(!why.isEmpty() ? "The record cannot be read: " + why
                                          : QString("%1 %2").arg(rows.size()).arg(inventory ? "devices" : "records"));
    HistoryStatus->setToolTip(why);
}

void TForm1::HistoryExportClick() {
    const bool inventory = HistoryInventory->isChecked();
    const std::optional<QString> path =
        ExportCsv(inventory ? "inventory.csv" : "service-record.csv",
                  inventory ? record::InventoryCsv(HistoryRows) : record::EntriesCsv(HistoryEntries));
    if (!path) return;
    HistoryStatus->setText(QString("%1 rows written to %2").arg(inventory ? HistoryRows.size() : HistoryEntries.size()).arg(*path));
}
