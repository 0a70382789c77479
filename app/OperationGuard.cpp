#include "app/OperationGuard.h"

void OperationGuard::Cover(std::initializer_list<QWidget*> controls) {
    for (QWidget* w : controls)
        if (w && !Find(w)) covered_.push_back({w, !w->testAttribute(Qt::WA_ForceDisabled)});
}

OperationGuard::Covered* OperationGuard::Find(const QWidget* control) {
    for (Covered& c : covered_)
        if (c.control == control) return &c;
    return nullptr;
}

const OperationGuard::Covered* OperationGuard::Find(const QWidget* control) const {
    for (const Covered& c : covered_)
        if (c.control == control) return &c;
    return nullptr;
}

void OperationGuard::SetEnabled(QWidget* control, bool enabled) {
    if (Covered* c = Find(control); c && Running()) {
        c->wanted = enabled;
        return;
    }
    control->setEnabled(enabled);
}

bool OperationGuard::EnabledState(const QWidget* control) const {
    if (const Covered* c = Find(control); c && Running()) return c->wanted;
    return !control->testAttribute(Qt::WA_ForceDisabled);
}

bool OperationGuard::Enter(bool exclusive) {
    if (exclusive && Running()) {
        // Only the press a batch's turn admits, and only at the batch's own level.
        if (!admitOne_ || depth_ != base_) return false;
        admitOne_ = false;
    }
    if (depth_++ > base_) return true;
    emit Started();
    // Inside a batch the controls are already disabled, and stay so between turns.
    if (base_ > 0) return true;
    for (Covered& c : covered_) {
        if (!c.control) continue;
        // The control's own state, not whether a disabled parent greys it.
        c.wanted = !c.control->testAttribute(Qt::WA_ForceDisabled);
        c.control->setEnabled(false);
    }
    return true;
}

void OperationGuard::Leave() {
    if (depth_ == base_ + 1 && !ending_) {
        // Still inside the operation while its listeners finish their part: holds
        // taken and released meanwhile only nest.
        ending_ = true;
        emit Ending();
        ending_ = false;
    }
    if (--depth_ > base_) return;
    if (base_ == 0)
        for (Covered& c : covered_)
            if (c.control) c.control->setEnabled(c.wanted);
    emit Ended();
}

OperationScope& OperationScope::operator=(OperationScope&& other) noexcept {
    if (this != &other) {
        Release();
        guard_ = other.guard_;
        other.guard_ = nullptr;
    }
    return *this;
}

void OperationScope::Release() {
    if (!guard_) return;
    OperationGuard* g = guard_;
    guard_ = nullptr;
    g->Leave();
}

OperationStep::OperationStep(OperationGuard& guard) {
    if (guard.steps_ > 0) return;
    ++guard.steps_;
    guard_ = &guard;
}

OperationStep::~OperationStep() {
    if (guard_) --guard_->steps_;
}

OperationTurn::OperationTurn(OperationGuard& guard) : guard_(guard), outerBase_(guard.base_) {
    guard_.base_ = guard_.depth_;
}

OperationTurn::~OperationTurn() {
    guard_.admitOne_ = false;
    guard_.base_ = outerBase_;
}

void OperationTurn::Press(const std::function<void()>& handler) {
    guard_.admitOne_ = true;
    handler();
    guard_.admitOne_ = false;
}
