#pragma once
// The terminal's hexadecimal text, used for the data text in "HEX" mode and always
// for the end code: groups of three characters from the start, two hexadecimal
// digits (high digit first) giving one byte and a separator that is skipped
// whatever it is. A group is read only when its first digit is not the text's last
// character, so "0D 0A" gives 0D 0A, "0D0A" only 0D and "0D 0" only 0D. A character
// that is not a hexadecimal digit counts as 0.
#include <QByteArray>
#include <cstdint>
#include <vector>

std::vector<uint8_t> HexTextToBytes(const QByteArray& text);
