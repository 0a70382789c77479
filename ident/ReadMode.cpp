#include "ident/ReadMode.h"

#include <algorithm>
#include <array>

namespace ident {
namespace {
constexpr int kTypeTW = 0, kTypeS = 1, kTypeL = 2;

constexpr std::array kWideFamilies = {8, 9, 18, 32, 40};
constexpr std::array kLoaderFamilies = {10, 11, 12, 23, 29, 30, 31, 35, 38};
constexpr std::array kTextFamilies = {5, 6, 7, 15, 20, 22, 24, 28, 41};

template <class A>
bool In(const A& list, int model) {
    return std::find(list.begin(), list.end(), model) != list.end();
}
}  // namespace

ReadMode ReadModeFor(const ReadModeInputs& in) {
    if (in.model == kQJFamily) {
        // The frame follows the wiring: a device behind a serial line (directly or
        // through a converter) speaks NarrowFrame, one on the network WideFrame.
        if (in.typeGroup == kTypeTW) return in.forUpdate ? ReadNarrow : ReadText;
        if (in.typeGroup == kTypeS || in.typeGroup == kTypeL)
            return in.tcpLink && !in.converter ? ReadWide : ReadNarrow;
        return ReadNarrow;
    }
    if (In(kWideFamilies, in.model)) return ReadWide;
    if (In(kLoaderFamilies, in.model)) return ReadLoader;
    if (In(kTextFamilies, in.model)) return ReadText;
    return ReadNarrow;  // every other family, and no family selected
}

}  // namespace ident
