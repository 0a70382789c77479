// Device type and model selection, and the two window layouts of the QJ series.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

namespace {
// A position in ComboBox4's list, not a rate: it goes to setCurrentIndex, so it must follow any
// reordering of that list.
constexpr int kBaud9600 = 3;
}  // namespace

// Takes the window back to a neutral state, then enables the families of the chosen group. It
// hides the read and update buttons, so a QJ layout has to be applied after it.
void TForm1::rgTypeSelectClick() {
    for (QWidget* w : std::initializer_list<QWidget*>{DKV_XS_L_K, Edit2, btnReadVersion, LabeledEdit1,
                                                      LabeledEdit2, GroupBox9})
        w->hide();
    SetTabShown(InitializeDevice, false);
    cb_Initialize_CheckBox->hide();
    cb_Initialize_CheckBox->setChecked(false);
    SetTabShown(SystemParameter, false);
    SetTabShown(Legitimate_Card, false);
    SetTabShown(NCU_ISP, false);
    PCB_Model->hide();
    SetControlEnabled(Device_ID, true);
    RIZ_CheckBox->setChecked(false);

    // Disable everything first: the loop below only enables, so items of the previous group would
    // otherwise stay selectable.
    for (int i = 0; i < rgModelSelect->Count(); ++i) rgModelSelect->SetItemEnabled(i, false);
    rgModelSelect->SetItemIndex(-1);
    for (int model : families::TypeGroupFamilies(rgTypeSelect->ItemIndex()))
        rgModelSelect->SetItemEnabled(model, true);
}

void TForm1::rgModelSelectClick() {
    // Nothing to do: each operation reads the selected family when it runs.
}

void TForm1::rgTypeSelect_QJClick() { SelectQJFamily(); }

// Sets the type before the model because rgTypeSelectClick clears the model selection, and applies
// the layout last because that handler also hides controls the layout shows. Any index other than
// 1 takes the R branch.
void TForm1::SelectQJFamily() {
    if (rgTypeSelect_QJ->ItemIndex() == 1) {
        rgTypeSelect->SetItemIndex(families::kTypeMtzBwl);
        rgModelSelect->SetItemIndex(families::kQJA);
        ApplyALayout();
    } else {
        rgTypeSelect->SetItemIndex(families::kTypeS);
        rgModelSelect->SetItemIndex(families::kQJR);
        ApplyRLayout();
    }
}

namespace {
// The steps both QJ layouts take, in this order; the R layout also resets the
// baud rate to the readers' 9600 before the update button is shown.
void ApplyCommonLayout(TForm1& f, bool rLayout) {
    f.Edit1->resize(f.Edit1->width(), 25);
    f.Edit2->hide();
    f.GroupBox9->hide();

    f.SetTabShown(f.InitializeDevice, true);
    f.cb_Initialize_CheckBox->show();
    f.cb_Initialize_CheckBox->setChecked(true);

    f.SetTabShown(f.SystemParameter, false);
    f.SetTabShown(f.Legitimate_Card, false);
    f.SetTabShown(f.NCU_ISP, false);
    f.PCB_Model->hide();
    f.SetControlEnabled(f.Device_ID, true);

    // Each change runs the box's handler, as a user's click would.
    f.NCU_CheckBox->setChecked(false);
    // With all three boxes clear, RecordOf no longer picks the ncu, riz or mtz2000 route.
    f.RIZ_CheckBox->setChecked(false);
    f.MTZ2000_CheckBox->setChecked(false);

    f.PORT->SetText("4660");
    f.SetControlEnabled(f.Button9, true);
    f.SetControlEnabled(f.PORT, true);

    // The converter is part of ShownDeviceKeyNow, so unticking it can empty the DEVICE and F/W VER
    // fields.
    f.TCPIP_Converter->setChecked(false);
    f.TCPIP_Converter->hide();
    f.cbWiFi->hide();
    f.cbWiFi->setChecked(false);

    f.LabeledEdit1->show();
    f.LabeledEdit2->show();
    f.btnReadVersion->show();

    // The A layout skips this and keeps the current choice, for example index 5 set by
    // PageControl1Change for the terminal page.
    if (rLayout) f.ComboBox4->setCurrentIndex(kBaud9600);
    f.DKV_XS_L_K->show();
}

void ShowSerialControls(TForm1& f) {
    for (QWidget* w : std::initializer_list<QWidget*>{f.Label3, f.ComboBox2, f.Label1, f.ComboBox4})
        w->show();
}
}  // namespace

// The serial controls are added in COM mode only; any other mode gets just the common steps.
void TForm1::ApplyRLayout() {
    ApplyCommonLayout(*this, true);
    if (RadioGroup1->ItemIndex() == kModeCom) {
        LabeledEdit1->show();
        LabeledEdit2->show();
        SetControlEnabled(PORT, true);
        SetControlEnabled(Button9, true);
        ShowSerialControls(*this);
    }
}

void TForm1::ApplyALayout() {
    ApplyCommonLayout(*this, false);
    if (RadioGroup1->ItemIndex() == kModeTcp) {
        // Has to follow ApplyCommonLayout, which hides TCPIP_Converter; the box comes back visible
        // but unticked.
        for (QWidget* w : std::initializer_list<QWidget*>{TCPIP_Converter, Label13, IP, PORT}) w->show();
    } else if (RadioGroup1->ItemIndex() == kModeCom) {
        ShowSerialControls(*this);
        SetControlEnabled(Button9, true);
        SetControlEnabled(PORT, true);
    }
}
