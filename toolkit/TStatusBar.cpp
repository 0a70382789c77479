/*
 * Puts the panels and one stretching label in the same bar and switches between them by visibility
 * alone, so texts set while hidden appear when their mode returns.
 */
#include "toolkit/TStatusBar.h"

#include <QLabel>

TStatusBar::TStatusBar(const std::vector<int>& panelWidths, QWidget* parent)
    : QStatusBar(parent), simpleLabel_(new QLabel(this)) {
    setSizeGripEnabled(false);
    for (int w : panelWidths) {
        auto* panel = new QLabel(this);
        panel->setFixedWidth(w);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        addWidget(panel);
        panels_.push_back(panel);
    }
    addWidget(simpleLabel_, 1);
    // Matches simple_, which starts as false.
    simpleLabel_->hide();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    // An index outside the panels is ignored here and reads as an empty string in PanelText.
    if (index >= 0 && index < PanelCount()) panels_[index]->setText(text);
}

QString TStatusBar::PanelText(int index) const {
    return index >= 0 && index < PanelCount() ? panels_[index]->text() : QString();
}

void TStatusBar::SetSimpleText(const QString& text) {
    simpleText_ = text;
    simpleLabel_->setText(text);
}

void TStatusBar::SetSimplePanel(bool simple) {
    simple_ = simple;
    for (QLabel* p : panels_) p->setVisible(!simple);
    simpleLabel_->setVisible(simple);
}
