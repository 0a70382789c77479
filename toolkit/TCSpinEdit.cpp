/*
 * Turns the requested limits into the range QSpinBox enforces, recomputing the top from maxValue_
 * after either limit changes.
 */
#include "toolkit/TCSpinEdit.h"

#include <climits>

TCSpinEdit::TCSpinEdit(QWidget* parent) : QSpinBox(parent) {
    ApplyRange();
    connect(this, &QSpinBox::valueChanged, this, [this](int) { emit OnChange(); });
}

void TCSpinEdit::SetMinValue(int v) {
    setMinimum(v);
    ApplyRange();
}

void TCSpinEdit::SetMaxValue(int v) {
    maxValue_ = v;
    ApplyRange();
}

void TCSpinEdit::ApplyRange() {
    const int top = maxValue_ == 0 ? INT_MAX : maxValue_;
    // With minimum 10 and maxValue_ 5, the top becomes 10.
    setMaximum(top < minimum() ? minimum() : top);
}
