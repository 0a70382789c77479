#pragma once
// The frames of the boot-loader protocol that the loader-based update speaks.
// They use the two command-frame layouts of the device link, with the frame's
// command field carrying the class and the sub-command field the loader command:
//
//   NarrowFrame: 24 seq addr 00 class C L cmd data.. 03 crcLo crcHi
//   WideFrame:   19 seq addr 00 00 00 class C L cmd data.. crcLo crcHi 03
//
// L counts the command byte and the data. L <= 255 goes as "C L" with C = ~L; a
// larger L as "C 00 Llo Lhi" with C = ~(Llo ^ Lhi). The CRC is CRC-16/ARC, low
// byte first: NarrowFrame over everything before it (the end byte included),
// WideFrame over everything before it (the end byte follows it).
//
// The four commands (class 0x14 unless noted):
//   IspEnter   03  data 03, or 05 + the 12-byte firmware code block (long form)
//   IspBlock   04  target, block number (16 bits, LSB first), the block's bytes
//   IspLength  05  target, size (32 bits, LSB first)
//   IspMode    65  data 00, class 0x02
// Target 2 is the loader program, target 1 the firmware image.
#include <cstddef>
#include <cstdint>

enum class LoaderFrameKind { Narrow, Wide };

// Room for the largest frame the engine builds (a full block as WideFrame is 530).
inline constexpr size_t kLoaderFrameSize = 1021;
// Data bytes of a full IspBlock; the devices' loaders take blocks of this size only.
inline constexpr uint32_t kLoaderBlockSize = 512;
// The most the device's loader area and flash take.
inline constexpr uint32_t kLoaderFileLimit = 32752;    // 0x7FF0
inline constexpr uint32_t kLoaderImageLimit = 262144;  // 0x40000

inline constexpr uint8_t kIspClass = 0x14;
inline constexpr uint8_t kIspModeClass = 0x02;
inline constexpr uint8_t kIspEnterCommand = 0x03;
inline constexpr uint8_t kIspBlockCommand = 0x04;
inline constexpr uint8_t kIspLengthCommand = 0x05;
inline constexpr uint8_t kIspModeCommand = 0x65;
inline constexpr size_t kIspEnterCodeBlockSize = 12;

enum LoaderTarget : uint8_t { kLoaderTargetImage = 1, kLoaderTargetLoader = 2 };

// What every frame carries besides its command: layout, sequence byte and the
// device address (the low 8 bits of the device's number; the higher bytes are 0).
struct LoaderFrameHeader {
    LoaderFrameKind kind = LoaderFrameKind::Wide;
    uint8_t sequence = 0;
    uint8_t address = 0;
};

// The address byte is the low byte of the Device ID: an ID above 255 would reach
// another device's loader (260 that of device 4).
inline constexpr int64_t kMaxLoaderDeviceId = 255;
constexpr bool LoaderFramesCarryDeviceId(int64_t deviceId) { return deviceId >= 0 && deviceId <= kMaxLoaderDeviceId; }
// The check before a loader-based update: true when `deviceId` fits; otherwise the
// error box naming the allowed range is shown and false comes back.
bool AcceptLoaderDeviceId(int64_t deviceId);

// Each builder writes the frame to out and returns its length, or 0 when it
// does not fit `capacity` (nothing useful is written then).
size_t BuildLoaderFrame(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, uint8_t frameClass,
                        uint8_t command, const uint8_t* data, size_t dataLength);
// codeBlock: the 12-byte firmware code block for the long form, nullptr for the short form.
size_t BuildIspEnter(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, const uint8_t* codeBlock);
// The block number goes out as its low 16 bits.
size_t BuildIspBlock(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, uint8_t target,
                     uint32_t blockNo, const uint8_t* bytes, size_t byteCount);
size_t BuildIspLength(uint8_t* out, size_t capacity, const LoaderFrameHeader& header, uint8_t target,
                      uint32_t size);
size_t BuildIspMode(uint8_t* out, size_t capacity, const LoaderFrameHeader& header);

// The next block of a file of `size` bytes of which `offset` are confirmed: a
// full block while blockNo < fullBlocks, else the last block with the rest (no
// bytes at all when size is a multiple of the block size; it is sent anyway,
// since it tells the loader that the transfer is complete).
struct LoaderBlock {
    bool full = false;
    uint32_t bytes = 0;
};
LoaderBlock NextLoaderBlock(uint32_t size, uint32_t offset, uint32_t blockNo, uint32_t fullBlocks);

// File lengths as the transfer counts them.
uint32_t CapLoaderFileSize(int64_t length);
uint32_t CapLoaderImageSize(int64_t length);

// Whole percent of done in total, truncated; 0 when total is 0.
uint32_t LoaderProgressPercent(uint32_t done, uint32_t total);
