// The service tabs behind the About page, and the presets of some pages.
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>

#include "app/TForm1.h"
#include "toolkit/TRadioGroup.h"

void TForm1::SetTabShown(QWidget* page, bool shown) {
    PageControl1->setTabVisible(PageControl1->indexOf(page), shown);
}

bool TForm1::TabShown(QWidget* page) const {
    return PageControl1->isTabVisible(PageControl1->indexOf(page));
}

void TForm1::Label5Click() {
    // A second click while the window of the first lasts flips the service items.
    AboutClickWindow = 2;
    if (AboutClickCount >= 1) {
        AboutClickCount = 0;
        SetTabShown(RomEnc, !TabShown(RomEnc));
        SetTabShown(Ver_History, !TabShown(Ver_History));
        SetTabShown(HyperTerminal, !TabShown(HyperTerminal));
        ISP_File_Mark_Pass->setVisible(ISP_File_Mark_Pass->isHidden());
        SetTabShown(ErrorCode_Description, !TabShown(ErrorCode_Description));
        SetTabShown(Bus, !TabShown(Bus));
        SetTabShown(History, !TabShown(History));
    } else {
        ++AboutClickCount;
    }
}

void TForm1::PageControl1Change() {
    QWidget* page = PageControl1->currentWidget();
    if (page == HyperTerminal) {
        // AT-command modules talk at 38400 baud. Not while an operation runs: the
        // update reads the box again when it reopens the link for the hand-over
        // and after the upload.
        if (!Operation.Running()) ComboBox4->setCurrentIndex(5);
        ListBox1->setCurrentRow(0);
        ListBox2->setCurrentRow(0);
    } else if (page == History) {
        HistoryRefreshClick();
    } else if (page == SystemParameter) {
        // The light's controls as the page's context menu sets them.
        SystemParameterContextPopup();
    }
}
