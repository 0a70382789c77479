// The window's top area (link mode, port, address, device ID, routing boxes)
// and the auxiliary controls that lie outside the shown area.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/DesignHelpers.h"
#include "app/TForm1.h"
#include "platform/Settings.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TPortComboBox.h"
#include "toolkit/TRadioGroup.h"

namespace {
QStringList ComPortNames() {
    QStringList names;
    for (int i = 1; i <= 22; ++i) names << QString("COM%1").arg(i);
    return names;
}

QStringList ControllerAddresses() {
    QStringList ids;
    for (int i = 0; i <= 30; ++i) ids << QString::number(i);
    return ids;
}
}  // namespace

void TForm1::BuildConnectionRow() {
    using namespace design;
    RadioGroup1 = RadioGroup(this, "Mode", {"COM", "TCP/IP"}, 1, 0, 4, 0, 84, 58);

    // The serial and the TCP controls share one row of GroupBox1; the link mode
    // shows one set at a time.
    GroupBox1 = GroupBox(this, "", 92, 0, 246, 58);
    Label3 = Label(GroupBox1, "COM", 8, 20, 30);
    ComboBox2 = new TPortComboBox(ComPortNames(), GroupBox1);
    ComboBox2->setGeometry(40, 20, 72, 22);
    ComboBox2->setEditText("COM1");
    Label1 = Label(GroupBox1, "Baud", 118, 20, 32);
    ComboBox4 = ComboBox(GroupBox1, {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"},
                         false, 150, 20, 88);
    ComboBox4->setCurrentIndex(4);
    Label13 = Label(GroupBox1, "IP", 8, 20, 14);
    IP = ComboBox(GroupBox1, settings::IpPresets(), true, 24, 20, 112);
    IP->setCurrentIndex(-1);
    IP->setEditText(settings::IpDefault());
    PORT = new TLabeledEdit("PORT", TLabeledEdit::LabelPosition::Left, GroupBox1);
    PORT->setGeometry(140, 20, 98, 22);
    PORT->SetText("4660");
    Label13->hide();
    IP->hide();
    PORT->hide();

    Button9 = Button(this, "Connect", 344, 3, 116, 26);
    Button2 = Button(this, "&Exit", 344, 32, 116, 26);

    Label2 = Label(this, "Device ID", 6, 62, 58);
    Device_ID = Edit(this, "1", 64, 62, 48);
    TCPIP_Converter = CheckBox(this, "TCPIP_Converter", 122, 62, 114);
    cbWiFi = CheckBox(this, "WiFi(TCP)", 240, 62, 82);
    ISP_File_Mark_Pass = CheckBox(this, "ISP File Mark Pass", 326, 62, 134);
    TCPIP_Converter->hide();
    cbWiFi->hide();
    ISP_File_Mark_Pass->hide();

    // Routing through a controller or a network control unit.
    GroupBox9 = GroupBox(this, "RIZ/MTZ2000/NCU Device", 180, 82, 280, 44);
    RIZ_CheckBox = CheckBox(GroupBox9, "RIZ", 8, 18, 46);
    NCU_CheckBox = CheckBox(GroupBox9, "NCU", 56, 18, 50);
    MTZ2000_CheckBox = CheckBox(GroupBox9, "MTZ2000   ID:", 110, 18, 108);
    RIZ_ID = ComboBox(GroupBox9, ControllerAddresses(), false, 220, 17, 52);
    RIZ_ID->setCurrentIndex(1);
    GroupBox9->hide();

    // The maker's board variants, one loader file each.
    PCB_Model = RadioGroup(this, "PCB Model",
                           {"KB-01 Main", "KB-02 Main", "KB-03 Compact", "KB-04 Legacy", "KB-05 Dual", "KB-06 Slim"}, 2,
                           0, 177, 76, 270, 80);
    PCB_Model->hide();
}

void TForm1::BuildAuxiliaryControls() {
    using namespace design;
    // Scratch controls of the device procedures. They lie right of the shown
    // area and stay hidden; the procedures only read and write their values.
    constexpr int x = 480;
    Label10 = Label(this, "ms", x, 10, 40);
    Label11 = Label(this, "", x, 34, 40);
    Label14 = Label(this, "Com Port", x, 58, 80);
    Label15 = Label(this, "IP buffer", x, 82, 120);
    Label25 = Label(this, "", x, 106, 40);
    Label47 = Label(this, "", x, 130, 40);
    Label54 = Label(this, "0", x, 154, 40);

    CGauge2 = new TCGauge(this);
    CGauge2->setGeometry(x, 204, 150, 20);

    CSpinEdit3 = new TCSpinEdit(this);
    CSpinEdit3->SetMinValue(300);
    CSpinEdit3->SetMaxValue(3000);
    CSpinEdit3->SetIncrement(50);
    CSpinEdit3->SetValue(500);
    CSpinEdit3->setGeometry(x, 228, 80, 22);

    Edit4 = Edit(this, "", x, 254, 100);
    Button12 = Button(this, "Button12", x, 278, 80);

    // Unlimited range: the change handler itself holds the value below 64.
    Device_ID1 = new TCSpinEdit(this);
    Device_ID1->SetMinValue(0);
    Device_ID1->SetMaxValue(0);
    Device_ID1->SetValue(1);
    Device_ID1->setGeometry(x, 306, 80, 22);

    edError = Edit(this, "", x, 332, 120);
    Edit5 = Edit(this, "", x, 356, 120);

    PageControl2 = new QTabWidget(this);
    PageControl2->setGeometry(x, 384, 300, 140);
    Firmware1 = new QWidget;
    PageControl2->addTab(Firmware1, "Firmware");
    Edit7 = Edit(Firmware1, "", 8, 8, 280);
    LabeledEdit6 = LabeledEditAbove(Firmware1, "DEVICE", 8, 36, 130);
    LabeledEdit7 = LabeledEditAbove(Firmware1, "F/W VER", 148, 36, 130);
    btnReadVersion_new = Button(Firmware1, "Read Version", 8, 80, 100);

    for (QWidget* w : std::initializer_list<QWidget*>{
             Label10, Label11, Label14, Label15, Label25, Label47, Label54, CGauge2,
             CSpinEdit3, Edit4, Button12, Device_ID1, edError, Edit5, PageControl2})
        w->hide();
}
