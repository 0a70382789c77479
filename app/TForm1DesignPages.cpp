// The page control and the pages of the update work: ISP_NEW, Model, Firmware,
// About, and the two read-only text pages.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "app/DesignHelpers.h"
#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "link/ResultCodes.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TClickLabel.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

// Creates the main window's tabbed page area and fills its update, model, about and text pages.
// BuildPages first makes PageControl1 and the page widgets, storing them in TForm1 members, and
// then calls the page builders, which use those members as parents. The builders in these files
// place controls by fixed coordinates and set their starting state. GroupBox9 is raised at the
// end, so BuildConnectionRow, which creates it, has to run before BuildPages.
void TForm1::BuildPages() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(4, 88, 456, 445);
    // The captions together need more room than the 456 pixels of the control, so arrows scroll
    // the tab row.
    PageControl1->setUsesScrollButtons(true);
    // Twelve pages in a fixed order; the operations refer to them by name.
    const std::pair<QWidget**, const char*> pages[] = {
        {&ISP_NEW, "ISP_NEW"},
        {&Model, "Model"},
        {&Firmware, "Firmware"},
        {&About, "About"},
        {&InitializeDevice, "Initialize Device"},
        {&RomEnc, "RomEnc"},
        {&SystemParameter, "SystemParameter"},
        {&NCU_ISP, "NCU_ISP"},
        {&Legitimate_Card, "Legitimate_Card"},
        {&Ver_History, "Ver. History"},
        {&ErrorCode_Description, "ErrorCode_Description"},
        {&HyperTerminal, "HyperTerminal"},
    };
    // Each table row holds the address of a member pointer, so the assignment through page sets
    // the TForm1 member itself. A page dropped from the table would leave its member without a
    // widget when its builder uses it as parent.
    for (const auto& [page, caption] : pages) {
        *page = new QWidget;
        // The page is created without a parent; addTab hands it to PageControl1, which then owns
        // and deletes it.
        PageControl1->addTab(*page, caption);
    }
    BuildIspNewPage();
    BuildModelPage();
    BuildFirmwarePage();
    BuildAboutPage();
    BuildInitializeDevicePage();
    BuildRomEncPage();
    BuildSystemParameterPage();
    BuildNcuIspPage();
    BuildLegitimateCardPage();
    BuildHistoryPages();
    BuildHyperTerminalPage();
    BuildBusPage();
    BuildHistoryPage();
    // The routing group lies over the right end of the tab row when shown.
    GroupBox9->raise();
}

void TForm1::BuildIspNewPage() {
    using namespace design;
    QWidget* p = ISP_NEW;
    Button13 = Button(p, "Select File", 8, 10, 96);
    Edit6 = Edit(p, "", 112, 12, 328);
    LabeledEdit8 = LabeledEditAbove(p, "ROM Version   ", 8, 46, 200);
    ProgressBar2 = ProgressBar(p, 8, 96, 432);
    BitBtn2 = Button(p, "OK", 176, 128, 96, 32);
    StatusBar2 = new TStatusBar({300}, p);
    DockAtBottom(p, StatusBar2);
}

void TForm1::BuildModelPage() {
    using namespace design;
    rgTypeSelect = RadioGroup(Model, " Device Type Select ", families::TypeGroupCaptions(), 5, -1,
                              4, 4, 440, 42);
    // The items come from the families table, but the rectangle is fixed at 440 by 362 in two
    // columns, so a longer list still has to fit into it.
    rgModelSelect = RadioGroup(Model, "", families::FamilyItems(), 2, -1, 4, 50, 440, 362);
}

void TForm1::BuildFirmwarePage() {
    using namespace design;
    QWidget* p = Firmware;
    // Two columns and starting index 0, so QJ-Rxxxx is chosen at first; the Model page's groups
    // pass -1 instead.
    rgTypeSelect_QJ = RadioGroup(p, " Device Type Select ", {"QJ-Rxxxx", "QJ-Axxxx"}, 2, 0,
                                 8, 4, 432, 46);
    Button3 = Button(p, "Select File", 8, 58, 96);
    Edit1 = Edit(p, "", 112, 58, 328, 25);
    LabeledEdit1 = LabeledEditAbove(p, "DEVICE", 112, 90, 120);
    LabeledEdit2 = LabeledEditAbove(p, "F/W VER", 240, 90, 120);
    btnReadVersion = Button(p, "Read Version", 8, 106, 96);
    Edit2 = Edit(p, "", 8, 140, 432);
    Edit2->hide();
    cb_Initialize_CheckBox = CheckBox(p, "Initialize Device after ISP", 8, 170, 240);
    // Between Initialize and the update button, in the row nothing else uses.
    cbVerifyAfterUpdate = CheckBox(p, "Verify after update", 8, 192, 160);
    cbVerifyAfterUpdate->setChecked(true);
    laExpectedVersion = Label(p, "Expected version", 184, 192, 104);
    edExpectedVersion = Edit(p, "", 296, 192, 144);
    // A placeholder shows only while the field is empty and is not part of its text, so an
    // untouched field still reads as empty.
    edExpectedVersion->setPlaceholderText("optional, e.g. V 1.05");
    edExpectedVersion->setToolTip("A device that already runs this version is skipped;"
                                  " after the update the device must run it.");
    DKV_XS_L_K = Button(p, "OK", 153, 216, 142, 40);
    // Qt shows child widgets together with their parent unless they were hidden explicitly, so
    // this call keeps the button out of sight when the page appears.
    DKV_XS_L_K->hide();
    ProgressBar1 = ProgressBar(p, 8, 272, 432);
    // Lies at y 16, inside the area of rgTypeSelect_QJ (y 4 to 50). Siblings created later are
    // stacked on top in Qt, so this label has to be created after the group to cover it.
    Label7 = Label(p, "Retry  :  1", 8, 16, 100);
    Label7->hide();
    CGauge1 = new TCGauge(p);
    CGauge1->setGeometry(296, 170, 144, 20);
    CGauge1->hide();

    // The busy indicator's frames; FormCreate stacks them in one place.
    const std::pair<QLabel**, const char*> frames[] = {
        {&Label12, "Please wait ...."}, {&Label16, "Please wait. ..."}, {&Label17, "Please wait.. .."},
        {&Label18, "Please wait... ."}, {&Label19, "Please wait...."}};
    // All five frames share one rectangle over the type group. The window-coloured background is
    // needed there, because a label is otherwise transparent and the radio buttons would show
    // through the text.
    for (const auto& [label, text] : frames) {
        *label = Label(p, text, 136, 16, 120);
        // font() gives read-only access, so a copy is made bold and set back.
        QFont bold = (*label)->font();
        bold.setBold(true);
        (*label)->setFont(bold);
        (*label)->setStyleSheet("color: #b00000; background: palette(window);");
        (*label)->hide();
    }

    btnReadVersion1 = Button(p, "Read Version1", 8, 300, 100);
    Button5 = Button(p, "Button5", 112, 300, 80);
    btnReadVersion1->hide();
    Button5->hide();

    StatusBar1 = new TStatusBar({500, 50}, p);
    DockAtBottom(p, StatusBar1);
}

void TForm1::BuildAboutPage() {
    using namespace design;
    QWidget* p = About;
    // Centred on the 448-pixel width that the text labels below use: 192 + 64 / 2 = 224. Label5 is
    // placed the same way, 164 + 120 / 2 = 224.
    QLabel* emblem = Label(p, "ZT", 192, 40, 64, 64);
    emblem->setAlignment(Qt::AlignCenter);
    emblem->setStyleSheet("border: 3px solid #1c4f8c; border-radius: 8px; color: #1c4f8c;"
                          " font-size: 30px; font-weight: bold;");
    QLabel* title = Label(p, "Zentrup Tool", 0, 120, 448, 28);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet("font-size: 20px; font-weight: bold;");
    QLabel* version = Label(p, "QJ V1.00", 0, 150, 448);
    version->setAlignment(Qt::AlignCenter);
    QLabel* purpose = Label(p, "Firmware update and service for Kelvarn access-control devices", 0,
                            174, 448);
    purpose->setAlignment(Qt::AlignCenter);
    QLabel* copyright = Label(p, "Copyright (C) Zentrup", 0, 230, 448);
    copyright->setAlignment(Qt::AlignCenter);
    // A TClickLabel instead of a plain label, because clicking this text twice is what reveals the
    // service pages.
    Label5 = new TClickLabel("All rights reserved", p);
    Label5->setGeometry(164, 252, 120, 21);
    Label5->setAlignment(Qt::AlignCenter);
}

void TForm1::BuildHistoryPages() {
    Memo1 = design::ReadOnlyMemo(Ver_History,
                                 "V1.00\n"
                                 "  - First release for the QJ series: QJ-Rxxxx readers and\n"
                                 "    QJ-Axxxx controllers (firmware update, version reading,\n"
                                 "    device initialization).\n");
    design::Fill(Ver_History, Memo1);
    Memo2 = design::ReadOnlyMemo(ErrorCode_Description, ResultCodeLines().join('\n'));
    // A fixed-pitch face keeps the code columns aligned; the table's notes are Chinese.
    QFont fixed = Memo2->font();
    // Qt tries the families in order, so the second is used where the first is not installed.
    fixed.setFamilies({"Noto Sans Mono CJK TC", "DejaVu Sans Mono"});
    Memo2->setFont(fixed);
    design::Fill(ErrorCode_Description, Memo2);
}
