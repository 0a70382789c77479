/*
 * Until the box is full the ring position stays put; replacing slot 9 wraps it to 0.
 */
#include "tools/TerminalHistory.h"

int TerminalHistorySlot(int entryCount, int* ringPosition) {
    if (entryCount < kTerminalHistorySize) return -1;
    const int slot = *ringPosition;
    *ringPosition = (*ringPosition + 1) % kTerminalHistorySize;
    return slot;
}
