/*
 * Builds the boot loader's frames in the caller's buffer and does the size arithmetic of a run.
 * BuildLoaderFrame lays out the whole frame; the other Build functions only compose the data
 * behind the command byte and pass it on. A result of 0 means that nothing was written, because
 * the data or the frame did not fit. No state is kept here: sequence, offset and block number come
 * from the caller.
 */
#include "isp/LoaderFrames.h"

#include <algorithm>
#include <cstring>

#include "link/COM_Class.h"

namespace {
constexpr uint8_t kNarrowStart = 0x24;
constexpr uint8_t kWideStart = 0x19;
constexpr uint8_t kEndByte = 0x03;

// Low byte first.
void PutCrc(uint8_t* out, uint16_t crc) {
    out[0] = static_cast<uint8_t>(crc & 0xFF);
    out[1] = static_cast<uint8_t>(crc >> 8);
}
}  // namespace

size_t BuildLoaderFrame(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, uint8_t frameClass,
                        uint8_t command, const uint8_t* data, size_t dataLength) {
    const size_t length = dataLength + 1;  // L: the command byte and the data
    if (length > 0xFFFF) return 0;
    const bool longForm = length > 255;
    const bool narrow = header.kind == LoaderFrameKind::Narrow;
    const size_t addressBytes = narrow ? 2 : 4;
    // The last 3 are the CRC and the end byte. A narrow frame with one data byte has length 2 and
    // takes 1 + 1 + 2 + 1 + 2 + 2 + 3 = 12 bytes, a wide one 14.
    const size_t total = 1 + 1 + addressBytes + 1 + (longForm ? 4 : 2) + length + 3;
    if (total > capacity) return 0;

    size_t p = 0;
    out[p++] = narrow ? kNarrowStart : kWideStart;
    out[p++] = header.sequence;
    out[p++] = header.address;
    for (size_t i = 1; i < addressBytes; ++i) out[p++] = 0x00;
    out[p++] = frameClass;
    if (longForm) {
        const uint8_t lo = static_cast<uint8_t>(length & 0xFF);
        const uint8_t hi = static_cast<uint8_t>(length >> 8);
        // Length 300 (0x012C) goes out as D2 00 2C 01. The short form's length is at least 1, so a
        // 0 in the second place occurs only in the long form.
        out[p++] = static_cast<uint8_t>(~(lo ^ hi));
        out[p++] = 0x00;
        out[p++] = lo;
        out[p++] = hi;
    } else {
        // The complement comes first: length 2 gives FD 02.
        out[p++] = static_cast<uint8_t>(~length);
        out[p++] = static_cast<uint8_t>(length);
    }
    out[p++] = command;
    if (dataLength > 0) std::memcpy(out + p, data, dataLength);
    p += dataLength;
    // The two kinds differ in what the CRC covers: a narrow frame's includes the end byte, a wide
    // frame's stops before it and the end byte follows. Swapping the steps changes the CRC.
    if (narrow) {
        out[p++] = kEndByte;
        PutCrc(out + p, COM_Class::Crc16(0, out, p));
        p += 2;
    } else {
        PutCrc(out + p, COM_Class::Crc16(0, out, p));
        p += 2;
        out[p++] = kEndByte;
    }
    return p;
}

// A null codeBlock selects the short form with data byte 0x03; otherwise kIspEnterCodeBlockSize
// bytes are read from it and follow 0x05.
size_t BuildIspEnter(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, const uint8_t* codeBlock) {
    if (!codeBlock) {
        const uint8_t data[1] = {0x03};
        return BuildLoaderFrame(out, capacity, header, kIspClass, kIspEnterCommand, data, sizeof data);
    }
    uint8_t data[1 + kIspEnterCodeBlockSize] = {0x05};
    std::memcpy(data + 1, codeBlock, kIspEnterCodeBlockSize);
    return BuildLoaderFrame(out, capacity, header, kIspClass, kIspEnterCommand, data, sizeof data);
}

size_t BuildIspBlock(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, uint8_t target,
                     uint32_t blockNo, const uint8_t* bytes, size_t byteCount) {
    // Keeps the copy below inside the local buffer.
    if (byteCount > kLoaderFrameSize) return 0;
    uint8_t data[3 + kLoaderFrameSize];
    data[0] = target;
    data[1] = static_cast<uint8_t>(blockNo & 0xFF);
    data[2] = static_cast<uint8_t>((blockNo >> 8) & 0xFF);
    if (byteCount > 0) std::memcpy(data + 3, bytes, byteCount);
    return BuildLoaderFrame(out, capacity, header, kIspClass, kIspBlockCommand, data, 3 + byteCount);
}

size_t BuildIspLength(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, uint8_t target,
                      uint32_t size) {
    const uint8_t data[5] = {target, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    return BuildLoaderFrame(out, capacity, header, kIspClass, kIspLengthCommand, data, sizeof data);
}

size_t BuildIspMode(uint8_t* out, size_t capacity, const LoaderFrameHeader& header) {
    const uint8_t data[1] = {0x00};
    return BuildLoaderFrame(out, capacity, header, kIspModeClass, kIspModeCommand, data, sizeof data);
}

// Blocks numbered below fullBlocks are full whatever the offset, so fullBlocks must be derived
// from the same size. The rest follows as one short block: size 1000 at offset 900 gives 100
// bytes, and an offset at or past the end gives 0 instead of wrapping.
LoaderBlock NextLoaderBlock(uint32_t size, uint32_t offset, uint32_t blockNo, uint32_t fullBlocks) {
    if (blockNo < fullBlocks) return {true, kLoaderBlockSize};
    return {false, size > offset ? size - offset : 0};
}

// Clamped while still 64 bits wide: a negative length becomes 0, and a huge one becomes the limit
// instead of losing its upper bits.
uint32_t CapLoaderFileSize(int64_t length) {
    return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, kLoaderFileLimit));
}

uint32_t CapLoaderImageSize(int64_t length) {
    return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, kLoaderImageLimit));
}

uint32_t LoaderProgressPercent(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    // The product needs 64 bits, since done * 100 overflows 32 bits from 42949673 on. The result
    // is rounded down: 2 of 3 gives 66.
    return static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total);
}
