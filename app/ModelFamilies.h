#pragma once
// The model families of the maker's products, the five device type groups that
// enable them, and the board variants of the loader-based update.
#include <QStringList>
#include <vector>

namespace models {

constexpr int kFamilyCount = 43;
constexpr int kFamilyQJR = 39;   // "QJ-Rxxxx" readers
constexpr int kFamilyQJA = 40;   // "QJ-Axxxx" controllers

// Type groups of rgTypeSelect.
constexpr int kTypeTW = 0;
constexpr int kTypeS = 1;
constexpr int kTypeL = 2;
constexpr int kTypeMtzBwl = 3;
constexpr int kTypeOthers = 4;

// The product name of family `index` (0..42).
QString FamilyName(int index);
// The items of rgModelSelect: "  0. name" .. "42. name".
QStringList FamilyItems();
// The captions of rgTypeSelect: "T/W", "S", "L", "MTZ/BWL", "Others".
QStringList TypeGroupCaptions();
// The families a type group enables, in table order; empty for no group.
const std::vector<int>& TypeGroupFamilies(int typeIndex);
// The six board variants of PCB_Model.
QStringList BoardVariants();

}  // namespace models
