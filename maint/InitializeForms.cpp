#include "maint/InitializeForms.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
constexpr int kQJReaderFamily = 39;
// Device type groups of rgTypeSelect that matter for the QJ reader family.
constexpr int kTypeTW = 0, kTypeS = 1, kTypeL = 2;

constexpr std::array kNarrowFamilies = {0, 1, 2, 3, 4, 13, 16, 17, 19, 25, 26, 27, 33, 34, 36, 37};
constexpr std::array kWideFamilies = {8, 9, 18, 32, 40};
constexpr std::array kTextFamilies = {5, 6, 7, 15, 20, 22, 24, 28, 41};

template <class A>
bool In(const A& families, int model) {
    return std::find(families.begin(), families.end(), model) != families.end();
}
}  // namespace

InitializeForm InitializeFormFor(bool controllerTicked, bool ncuTicked, int model, int typeGroup) {
    if (controllerTicked) return InitializeForm::ControllerRelay;
    if (ncuTicked) return InitializeForm::NcuRelay;
    if (model == kQJReaderFamily) {
        // The QJ readers answer like the type group they are wired as.
        if (typeGroup == kTypeS || typeGroup == kTypeL) return InitializeForm::Narrow;
        if (typeGroup == kTypeTW) return InitializeForm::Text;
        return InitializeForm::NotAvailable;
    }
    if (In(kNarrowFamilies, model)) return InitializeForm::Narrow;
    if (In(kWideFamilies, model)) return InitializeForm::Wide;
    if (In(kTextFamilies, model)) return InitializeForm::Text;
    // The loader families, model 14, the filing family 42 and no family at all.
    return InitializeForm::NotAvailable;
}

bool ContainsInitialStart(const uint8_t* bytes, size_t count) {
    const size_t n = std::strlen(kInitialStartText);
    if (count < n) return false;
    const auto* text = reinterpret_cast<const uint8_t*>(kInitialStartText);
    return std::search(bytes, bytes + count, text, text + n) != bytes + count;
}
