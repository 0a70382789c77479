#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"

// Start-up: the window's size, the places of the controls the layouts share,
// the hidden service tabs and the default family "QJ-Rxxxx" with its layout.
void TForm1::FormCreate() {
    setFixedSize(464, 537);
    MainCaption = windowTitle();

    DKV_XS_L_K->move(153, 216);
    LabeledEdit1->move(112, 90);
    LabeledEdit2->move(240, 90);
    // The serial and the TCP controls share one row.
    for (QWidget* w : std::initializer_list<QWidget*>{Label3, ComboBox2, Label1, ComboBox4, Label13, IP, PORT})
        w->move(w->x(), 22);

    SetTabShown(ISP_NEW, false);
    PageControl1->setCurrentWidget(Firmware);
    SetTabShown(RomEnc, false);
    SetTabShown(Ver_History, false);
    SetTabShown(InitializeDevice, false);
    cb_Initialize_CheckBox->hide();
    cb_Initialize_CheckBox->setChecked(false);
    for (QWidget* page : {SystemParameter, Legitimate_Card, HyperTerminal, NCU_ISP, Model,
                          ErrorCode_Description})
        SetTabShown(page, false);

    PCB_Model->move(177, 76);
    for (int i = 0; i < 5; ++i) WaitLabel(i)->move(136, 16);

    for (int i = 0; i < rgModelSelect->Count(); ++i) rgModelSelect->SetItemEnabled(i, false);

    // The loader files lie beside the program file.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    ProgramDirectory = dir.isEmpty() ? QString() : dir + '/';

    // Selecting the type group runs rgTypeSelectClick, which enables its models.
    rgTypeSelect->SetItemIndex(families::kTypeS);
    rgModelSelect->SetItemIndex(families::kQJR);
    ApplyRLayout();
}
