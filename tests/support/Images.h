#pragma once
// Image bytes the suites upload: firmware that no end-mark check cuts short, random
// bytes, and an image with an information block behind the file mark.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

// Firmware bytes without a run of 0xFF, so the end-mark check keeps all of them;
// `seed` makes images that differ.
std::vector<uint8_t> Firmware(size_t n, uint8_t seed = 7);
// The same bytes, as a file's contents for the programs run from a shell.
QByteArray FirmwareBytes(int n, int seed = 7);

// Bytes of a fixed pseudo-random sequence per seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// `code` followed by the file mark and an information block: `items` (each tag,
// length, value bytes) and then the ISP area item naming the first `areaSize`
// bytes, or the whole of `code` when no size is given.
std::vector<uint8_t> WithMark(std::vector<uint8_t> code, const std::vector<uint8_t>& items, uint32_t areaSize);
std::vector<uint8_t> WithMark(std::vector<uint8_t> code, const std::vector<uint8_t>& items);
// The tag-3 item: the hardware version the image is built for.
std::vector<uint8_t> HardwareItem(uint8_t hardware);

// Writes `bytes` into the file at `path` (created or emptied) and gives the path
// back; with a `year`, the file's date of last change is set into that year (the
// loader's year chooses the update that follows it).
QString WriteBytesFile(const QString& path, const std::vector<uint8_t>& bytes, int year = 0);
