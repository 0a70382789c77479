// The maintenance and service pages: Initialize Device, RomEnc, SystemParameter,
// NCU_ISP, Legitimate_Card, HyperTerminal and Bus.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/DesignHelpers.h"
#include "app/TForm1.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

// Fills the device maintenance, service and terminal pages with their controls and starting
// values. Apart from BuildBusPage, the builders use page widgets that BuildPages has already
// created, so they must run after its page loop. They keep the controls in TForm1 members, through
// which other methods reach them. BuildBusPage differs: it adds its own tab to PageControl1,
// registers controls with Operation and connects the signals to their handlers.
void TForm1::BuildInitializeDevicePage() {
    using namespace design;
    QWidget* p = InitializeDevice;
    la_Warning1 = Label(p, "If press Initialize Device buttor", 20, 40, 408);
    la_Warning2 = Label(p, "all data , transation and parameter will be LOST!", 20, 62, 408);
    for (QLabel* w : {la_Warning1, la_Warning2}) {
        w->setAlignment(Qt::AlignCenter);
        w->setStyleSheet("color: #d00000; font-size: 14px; font-weight: bold;");
    }
    la_Device = Label(p, "", 20, 110, 408);
    la_Device->setAlignment(Qt::AlignCenter);
    Initialize = Button(p, "Initialize Device", 149, 146, 150, 36);
    la_Initial = Label(p, "", 20, 196, 408);
    la_Initial->setAlignment(Qt::AlignCenter);
}

void TForm1::BuildRomEncPage() {
    using namespace design;
    QWidget* p = RomEnc;
    Edit3 = Edit(p, "", 8, 20, 328, 23);
    Button1 = Button(p, "Select File", 344, 19, 96);
    Button4 = Button(p, "Encrypt", 176, 60, 96, 30);
}

void TForm1::BuildSystemParameterPage() {
    using namespace design;
    QWidget* p = SystemParameter;
    GroupBox2 = GroupBox(p, "Standby Lights", 8, 8, 208, 72);
    // Radio buttons exclude one another only among children of the same parent, so GREEN and RED
    // both have to be created in GroupBox2. With GREEN checked at the start, the user can switch
    // between them but not clear both.
    GREEN = new QRadioButton("Green Light", GroupBox2);
    GREEN->setGeometry(12, 22, 180, 20);
    GREEN->setChecked(true);
    RED = new QRadioButton("Red Light", GroupBox2);
    RED->setGeometry(12, 46, 180, 20);
    // One column with starting index 1, so the group begins on Close, not on the first item.
    rg_Key_Control = RadioGroup(p, "Key Control", {"Open", "Close"}, 1, 1, 232, 8, 208, 72);
    // The ampersand makes Alt+G the button's keyboard shortcut.
    BitBtn1 = Button(p, "&GO", 174, 100, 100, 32);
}

void TForm1::BuildNcuIspPage() {
    using namespace design;
    QWidget* p = NCU_ISP;
    GroupBox7 = GroupBox(p, "Polling ID", 8, 4, 432, 64);
    // IDs start at 0, so a box's index in PollingIdBoxes equals its ID. The grid has eight boxes
    // per row: ID 9 falls in column 1, row 1, at x = 8 + 52 = 60 and y = 18 + 21 = 39. The boxes
    // are appended, so a second call would add duplicates.
    for (int id = 0; id <= 15; ++id)
        PollingIdBoxes.push_back(CheckBox(GroupBox7, QString("ID %1").arg(id), 8 + (id % 8) * 52,
                                          18 + (id / 8) * 21, 52, 20));
    GroupBox12 = GroupBox(p, "L Polling ID", 8, 72, 432, 106);
    for (int id = 34; id <= 63; ++id) {
        // Here index and ID differ: entry k of LPollingIdBoxes stands for ID k + 34. ID 45 gives k
        // = 11, so column 3, row 1, at x = 164 and y = 39. The last one, ID 63, has k = 29 and
        // lands in row 3, ending at y 101 within the 106-pixel group.
        const int k = id - 34;
        LPollingIdBoxes.push_back(CheckBox(GroupBox12, QString("ID %1").arg(id), 8 + (k % 8) * 52,
                                           18 + (k / 8) * 21, 52, 20));
    }
    // Created directly and not through ReadOnlyMemo, so the user can type into it as well as read
    // it.
    Memo3 = new QPlainTextEdit(p);
    Memo3->setGeometry(8, 184, 336, 226);
    CLS = Button(p, "CLS", 352, 184, 88);
    Read = Button(p, "Read", 352, 214, 88);
    Write = Button(p, "Write", 352, 244, 88);
    Chick_Online = Button(p, "Check Online", 352, 274, 88);
}

void TForm1::BuildLegitimateCardPage() {
    using namespace design;
    QWidget* p = Legitimate_Card;
    Button8 = Button(p, QString::fromUtf8("讀取合法卡、刷卡紀錄及指紋人數"), 8, 10, 300, 28);
    LabeledEdit3 = LabeledEditAbove(p, QString::fromUtf8("合法卡 "), 8, 48, 120);
    LabeledEdit4 = LabeledEditAbove(p, QString::fromUtf8("刷卡紀錄 "), 140, 48, 120);
    LabeledEdit5 = LabeledEditAbove(p, QString::fromUtf8("指紋人數"), 272, 48, 120);
    // These fields only display counts; read-only still lets the user select and copy the text.
    for (TLabeledEdit* e : {LabeledEdit3, LabeledEdit4, LabeledEdit5}) e->SetReadOnly(true);
    Label20 = Label(p, QString::fromUtf8("筆數"), 8, 100, 36);
    CSpinEdit1 = new TCSpinEdit(p);
    CSpinEdit1->SetMinValue(1);
    CSpinEdit1->SetMaxValue(2147483647);
    CSpinEdit1->SetValue(1);
    CSpinEdit1->setToolTip(QString::fromUtf8("筆數範圍1~65535"));
    CSpinEdit1->setGeometry(46, 100, 110, 22);
    Button10 = Button(p, QString::fromUtf8("新增合法卡"), 8, 134, 148, 28);
    Button11 = Button(p, QString::fromUtf8("新增刷卡紀錄"), 164, 134, 148, 28);
    Button6 = Button(p, QString::fromUtf8("清除合法卡"), 8, 168, 148, 28);
    Button7 = Button(p, QString::fromUtf8("清除刷卡紀錄"), 164, 168, 148, 28);
}

void TForm1::BuildHyperTerminalPage() {
    using namespace design;
    QWidget* p = HyperTerminal;
    // Starts at index 0, Read Command. The enabled states set below for ListBox2, Label24 and
    // ComboBox1 belong to this choice, so a different starting index would need them changed too.
    R_W_Command = RadioGroup(p, "R/W", {"Read Command", "Write Command"}, 2, 0, 8, 4, 288, 42);

    ListBox1Label = Label(p, "Read Command", 8, 50, 140, 16);
    ListBox1 = new QListWidget(p);
    ListBox1->addItems({"AT", "AT+VERSION?", "AT+ADDR?", "AT+NAME?", "AT+CLASS?", "AT+IAC?",
                        "AT+INQM?", "AT+PSWD?", "AT+UART?", "AT+CMODE?", "AT+BIND?", "AT+POLAR?",
                        "AT+MPIO?", "AT+IPSCAN?", "AT+SNIFF?", "AT+SENM?", "AT+ADCN?", "AT+MRAD?",
                        "AT+STATE?", "AT+ROLE?"});
    ListBox1->setGeometry(8, 66, 140, 118);

    ListBox2Label = Label(p, "Write Command", 156, 50, 140, 16);
    ListBox2 = new QListWidget(p);
    ListBox2->addItems({"AT+RESET", "AT+ORGL", "AT+DISC", "AT+INIT", "AT+INQ", "AT+INQC",
                        "AT+RNAME?", "AT+NAME=", "AT+CLASS=", "AT+IAC=", "AT+INQM=", "AT+PSWD=",
                        "AT+UART=", "AT+CMODE=", "AT+BIND=", "AT+POLAR=", "AT+PIO=", "AT+MPIO=",
                        "AT+IPSCAN=", "AT+SNIFF=", "AT+SENM=", "AT+RMSAD=", "AT+FSAD=", "AT+ROLE=",
                        "AT+PAIR=", "AT+LINK=", "AT+ENSNIFF=", "AT+EXSNIFF="});
    // Several write commands can be selected at once with Ctrl or Shift; ListBox1 keeps Qt's
    // default of a single selection.
    ListBox2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox2->setGeometry(156, 66, 140, 118);
    ListBox2->setEnabled(false);

    ASCII_HEX = RadioGroup(p, "Data", {"ASCII", "HEX"}, 2, 0, 304, 4, 136, 42);
    OnlySendData = CheckBox(p, "OnlySendData", 304, 52, 136);
    EndCodeLabel = Label(p, "End Code(HEX):", 304, 76, 136, 16);
    // Hex text for two bytes, carriage return and line feed.
    EndCode = Edit(p, "0D 0A", 304, 92, 136);
    SEND = Button(p, "SEND", 304, 190, 136, 24);

    Label24 = Label(p, "Data:", 8, 191, 36);
    ComboBox1 = ComboBox(p, {}, true, 46, 191, 250);
    // Only a sent text joins the list (SEND keeps it), not one confirmed with Enter.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    // The data field starts disabled together with the write list, matching the initial Read
    // Command choice.
    Label24->setEnabled(false);
    ComboBox1->setEnabled(false);

    Memo4 = new QPlainTextEdit(p);
    // Each line stays on one row and the memo scrolls sideways, so long replies do not break
    // across rows.
    Memo4->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo4->setGeometry(8, 222, 432, 150);

    ASCII_HEX_Display = RadioGroup(p, "Display", {"ASCII", "HEX"}, 2, 0, 8, 374, 160, 38);
    CB_TimeRecord = CheckBox(p, "Time Record", 180, 388, 110);
    BB_Clear = Button(p, "Clear", 344, 384, 96);
    BB_Clear->setToolTip(QString::fromUtf8("清除視窗"));
}

void TForm1::BuildBusPage() {
    using namespace design;
    // A service page of its own, after the twelve of the design; hidden like the
    // other service pages until "All rights reserved" is clicked twice.
    Bus = new QWidget;
    // Passes ownership of Bus to PageControl1 and gives the page its tab, which the next call then
    // hides.
    PageControl1->addTab(Bus, "Bus");
    SetTabShown(Bus, false);
    QWidget* p = Bus;
    Label(p, "Device IDs", 8, 12, 70);
    BusRange = Edit(p, "1-254", 80, 10, 150);
    BusRange->setToolTip("Numbers and ranges separated by commas, for example 1,3,10-20");
    Label(p, "Time-out (ms)", 246, 12, 84);
    BusTimeout = new TCSpinEdit(p);
    // 0 is "Auto": 150 ms, or through a controller 1500 ms, longer than the
    // controller's own wait for a silent device.
    BusTimeout->SetMinValue(0);
    BusTimeout->SetMaxValue(60000);
    BusTimeout->SetIncrement(50);
    // Qt shows this text in place of the number whenever the value equals the minimum. The minimum
    // must therefore stay 0: raised to 50, the box would show "Auto" for a real 50 ms. With steps
    // of 50 the arrows go from Auto to 50, then 100.
    BusTimeout->setSpecialValueText("Auto");
    BusTimeout->SetValue(0);
    BusTimeout->setToolTip("Silence allowed after each request before the address counts as empty "
                           "(Auto: 150 ms, through a controller 1500 ms)");
    BusTimeout->setGeometry(334, 10, 106, 22);
    BusScan = Button(p, "Scan", 8, 42, 96);
    BusStop = Button(p, "Stop", 112, 42, 96);
    // Nothing is running when the page is built, so there is nothing to stop yet.
    BusStop->setEnabled(false);
    BusProgress = ProgressBar(p, 216, 46, 224);
    BusList = new QTreeWidget(p);
    BusList->setGeometry(8, 76, 432, 218);
    // The list is flat, so the space for expand arrows before the top-level items is dropped.
    BusList->setRootIsDecorated(false);
    BusList->setHeaderLabels({"ID", "Device", "Version", "Type", "State", "After", "Verdict"});
    // The scan's four columns first; the update's three follow, reached sideways
    // when the names are long.
    const int widths[] = {54, 104, 76, 38, 92, 76};
    // Only six of the seven columns get a width; Verdict is last, and a tree's header stretches
    // its last section by default. The six add up to 440 pixels, already more than the 432 of the
    // list, hence the sideways scrolling. A new column needs an entry in widths and a matching
    // loop bound.
    for (int column = 0; column < 6; ++column) BusList->setColumnWidth(column, widths[column]);
    BusList->setToolTip("Tick the devices to update; double-click a device to put its ID into Device ID");

    // The update of the ticked devices, with the Firmware page's file and options.
    BusSelectAll = Button(p, "Select all", 8, 300, 96);
    BusSelectNone = Button(p, "Select none", 112, 300, 96);
    BusUpdate = Button(p, "Update selected", 216, 300, 120);
    BusUpdate->setToolTip("Update the ticked devices one after another with the Firmware page's file and options");
    BusExport = Button(p, "Export CSV...", 344, 300, 96);
    Label(p, "Retries", 8, 334, 52);
    BusRetries = new TCSpinEdit(p);
    // Counts attempts beyond the first: 0 means one try per device, and the maximum of 10 allows
    // up to eleven.
    BusRetries->SetMinValue(0);
    BusRetries->SetMaxValue(10);
    BusRetries->SetValue(0);
    BusRetries->setToolTip("Further attempts for a device that did not answer or whose link was lost; "
                           "a device that refused is not tried again");
    BusRetries->setGeometry(62, 332, 60, 22);
    Label(p, "Stop after failures", 140, 334, 120);
    BusMaxFailures = new TCSpinEdit(p);
    BusMaxFailures->SetMinValue(0);
    BusMaxFailures->SetMaxValue(999);
    // Shown at the minimum, as with the time-out, so 0 means that failures never end the batch,
    // not that it stops at once. The minimum has to stay 0 for this to hold.
    BusMaxFailures->setSpecialValueText("No limit");
    BusMaxFailures->SetValue(0);
    BusMaxFailures->setToolTip("No further device is started after this many failed ones");
    BusMaxFailures->setGeometry(262, 332, 90, 22);
    // Three lines: a lost link's reason is long, and so is a batch's summary.
    BusStatus = Label(p, "", 8, 362, 432, 50);
    // Without wrapping, a label keeps the text on one line and cuts it off at 432 pixels.
    BusStatus->setWordWrap(true);
    // Top alignment keeps the first line in place whether the message takes one line or three; the
    // default would centre it vertically.
    BusStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // A scan or a batch is a device operation; Stop is the one control that must
    // stay usable.
    Operation.Cover({BusRange, BusTimeout, BusScan, BusSelectAll, BusSelectNone, BusUpdate, BusExport, BusRetries,
                     BusMaxFailures});
    // The connections come after all controls exist, since connect needs both objects. BusList,
    // like BusStop, is not in the Operation list above.
    connect(BusScan, &QPushButton::clicked, this, &TForm1::BusScanClick);
    connect(BusStop, &QPushButton::clicked, this, &TForm1::BusStopClick);
    // The signal also carries the column, which the lambda leaves out because a double-click on
    // any column means the same device. Passing this as context ends the connection when the form
    // is destroyed.
    connect(BusList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { BusListDoubleClick(item); });
    connect(BusSelectAll, &QPushButton::clicked, this, &TForm1::BusSelectAllClick);
    connect(BusSelectNone, &QPushButton::clicked, this, &TForm1::BusSelectNoneClick);
    connect(BusUpdate, &QPushButton::clicked, this, &TForm1::BusUpdateClick);
    connect(BusExport, &QPushButton::clicked, this, &TForm1::BusExportClick);
}
