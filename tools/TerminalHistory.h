#pragma once
// The data box keeps the last sent texts: up to ten entries, then each new text
// replaces the entry at a ring position that moves on by one (0 to 9, never reset).

inline constexpr int kTerminalHistorySize = 10;

// Where the next sent text goes, given how many entries the box holds: -1 to add
// a new entry, otherwise the index of the entry to replace (and *ringPosition has
// moved on).
int TerminalHistorySlot(int entryCount, int* ringPosition);
