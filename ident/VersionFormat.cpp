/*
 * Writes version bytes and device names as display text; the version functions differ only in the
 * pattern they hand to Format.
 */
#include "ident/VersionFormat.h"

#include <cstdio>

namespace ident {
namespace {
// Patterns with two fields leave c unused, which printf allows.
QString Format(const char* format, unsigned a, unsigned b, unsigned c = 0) {
    char text[32];
    std::snprintf(text, sizeof text, format, a, b, c);
    return QString::fromLatin1(text);
}
}  // namespace

QString VersionText(uint8_t major, uint8_t minor) { return Format("V%2x.%02x", major, minor); }

QString VersionBuildText(uint8_t major, uint8_t minor, uint8_t build) {
    return Format("V%2x.%02x b%02x", major, minor, build);
}

// Minor 0x12 gives .18 here, where VersionText gives .12.
QString VersionDecimalMinorText(uint8_t major, uint8_t minor) { return Format("V%2x.%02u", major, minor); }

QString CustomerDeviceName(const QString& deviceName) {
    if (deviceName.startsWith(QLatin1String(kMakerReaderName))) return QString::fromLatin1(kCustomerReaderName);
    return deviceName;
}

}  // namespace ident
