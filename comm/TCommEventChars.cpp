/*
 * Keeps the five characters and has the owner, if any, re-apply its settings after a change.
 */
#include "comm/TCommEventChars.h"

#include "comm/TThreadComm.h"

TCommEventChars::TCommEventChars(TThreadComm* Owner) : owner_(Owner) {}

TCommEventChars::~TCommEventChars() = default;

void TCommEventChars::Assign(const TCommEventChars& Source) {
    if (&Source == this) return;
    for (int i = 0; i < 5; ++i) chars_[i] = Source.chars_[i];
    if (owner_) owner_->UpdateDataControlBlock();
}

void TCommEventChars::SetEventChar(int Index, char Value) {
    if (Index < 1 || Index > 5) return;
    // Stored before the update, so the new value stays even when that throws.
    chars_[Index - 1] = Value;
    if (owner_) owner_->UpdateDataControlBlock();
}
