/*
 * Keeps the radio buttons in a vector whose positions double as their ids in the button group, so
 * the group's checked id is the item index. A newly checked button comes back through idToggled to
 * OnButtonToggled, which emits Click; clearing the selection checks no button, so SetItemIndex
 * emits it there itself.
 */
#include "toolkit/TRadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), grid_(new QGridLayout(this)) {
    group_->setExclusive(true);
    grid_->setContentsMargins(6, 2, 6, 2);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(0);
    connect(group_, &QButtonGroup::idToggled, this, &TRadioGroup::OnButtonToggled);
}

void TRadioGroup::SetItems(const QStringList& items) {
    // Stays set while the buttons are swapped, so a toggle caused by the swap emits no Click.
    rebuilding_ = true;
    for (QRadioButton* b : buttons_) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        buttons_.push_back(b);
    }
    rebuilding_ = false;
    Relayout();
}

QStringList TRadioGroup::Items() const {
    QStringList out;
    for (const QRadioButton* b : buttons_) out << b->text();
    return out;
}

void TRadioGroup::SetColumns(int columns) {
    // Relayout divides by this value, so it must be at least 1.
    columns_ = columns < 1 ? 1 : columns;
    Relayout();
}

void TRadioGroup::Relayout() {
    for (QRadioButton* b : buttons_) grid_->removeWidget(b);
    const int count = Count();
    if (count == 0) return;
    // Rounded up: 7 items in 3 columns give (7 + 3 - 1) / 3 = 3 rows, so item 5 lands in row 2 of
    // column 1 and item 6 alone in column 2.
    const int perColumn = (count + columns_ - 1) / columns_;
    for (int i = 0; i < count; ++i) grid_->addWidget(buttons_[i], i % perColumn, i / perColumn);
}

int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    if (index < -1) index = -1;
    // In an empty group this gives -1, which equals the current index, so the call ends below.
    if (index >= Count()) index = Count() - 1;
    const int current = ItemIndex();
    if (index == current) return;
    if (index >= 0) {
        // The group unchecks the previous button first; Click follows on the new one.
        buttons_[index]->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button.
    group_->setExclusive(false);
    // current is a valid index here, because index is -1 and differs from it.
    buttons_[current]->setChecked(false);
    group_->setExclusive(true);
    emit Click();
}

void TRadioGroup::SetItemEnabled(int index, bool enabled) {
    if (index >= 0 && index < Count()) buttons_[index]->setEnabled(enabled);
}

bool TRadioGroup::ItemEnabled(int index) const {
    return index >= 0 && index < Count() && buttons_[index]->isEnabled();
}

QRadioButton* TRadioGroup::Button(int index) const {
    return index >= 0 && index < Count() ? buttons_[index] : nullptr;
}

void TRadioGroup::OnButtonToggled(int /*id*/, bool checked) {
    // A change of selection toggles two buttons; only the newly checked one counts.
    if (checked && !rebuilding_) emit Click();
}
