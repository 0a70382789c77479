/*
 * Sorts a file name into an image kind by case-sensitive substring search.
 */
#include "isp/ImageKind.h"

namespace {
bool ContainsAny(const QString& name, std::initializer_list<const char*> spellings) {
    for (const char* s : spellings)
        if (name.contains(QLatin1String(s), Qt::CaseSensitive)) return true;
    return false;
}
}  // namespace

ImageKind ImageKindOf(const QString& fileName) {
    // HEX is tested first, so "a.rom.hex" is Intel HEX although it also contains ".rom".
    if (ContainsAny(fileName, {".HEX", ".hex", ".Hex"})) return ImageKind::IntelHex;
    if (ContainsAny(fileName, {".ROM", ".rom", ".Rom"})) return ImageKind::Rom;
    return ImageKind::Binary;
}
