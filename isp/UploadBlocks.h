#pragma once
// How the command upload cuts an image into numbered blocks, and what the progress
// bar shows while they go out.
#include <cstdint>

// Devices that take an image through their loader, the WiFi reader family on the
// network and the family that files images by name take 512 bytes per block; every
// other family has a 64-byte receive buffer for a block.
inline constexpr uint32_t kSmallUploadBlock = 64;
inline constexpr uint32_t kLargeUploadBlock = 512;
uint32_t UploadBlockSize(int model, bool wifiTicked);

// The number of blocks for an image (the last one may be short). An image of up to
// 1 MiB in 64-byte blocks stays within the 16 bits the device counts blocks in.
uint16_t UploadBlockCount(uint32_t imageLength, uint32_t blockSize);
// The length of the block that starts at `offset`.
uint16_t UploadBlockLength(uint32_t imageLength, uint32_t offset, uint32_t blockSize);
// The progress bar's value once `blocksSent` of `blockCount` blocks are through
// (whole percent, rounded down).
int UploadProgress(uint32_t blocksSent, uint32_t blockCount);

// Families whose firmware drops its application on the start command without
// answering it reliably: the upload goes on whatever the start step returned.
bool StartResultIgnored(int model);
