#pragma once
// The pauses of the command upload. The device needs them: it leaves its application
// and switches its line to 19200 baud after the start command, prepares its flash
// after the size command, and writes each block before it takes the next. They are
// plain sleeps (platform/Pause.h); the steps' own reply waits come on top.
namespace upload_timing {

// Model 41 gave no version text: its loader is already running.
inline constexpr int kModel41NoVersionMs = 500;
// Model 41 restarts into its loader after the start command.
inline constexpr int kModel41RestartMs = 4000;
// Between closing the link and opening it again at another rate.
inline constexpr int kReopenMs = 1000;
// After the start command, except for the loader families.
inline constexpr int kAfterStartMs = 200;
// Before every attempt of the size command.
inline constexpr int kBeforeSizeMs = 1500;
// After the size command, and once more when it went through.
inline constexpr int kAfterSizeMs = 200;
inline constexpr int kAfterGoodSizeMs = 200;
// Before each block, and after a failed attempt straight to the device.
inline constexpr int kBeforeBlockMs = 10;
inline constexpr int kAfterFailedBlockMs = 100;
// Before the end command.
inline constexpr int kBeforeEndMs = 20;
// Between a successful upload and initializing the device.
inline constexpr int kBeforeInitializeMs = 4000;

// The size command is repeated up to three times after a failure (four sends).
inline constexpr int kSizeRepeats = 3;
// Each block is sent up to three times.
inline constexpr int kBlockAttempts = 3;

}  // namespace upload_timing

// The item of the baud list the devices take an image at ("19200").
inline constexpr int kUploadBaudItem = 4;
