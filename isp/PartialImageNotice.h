#pragma once
// What a device may hold once an update that stopped or failed had begun to send
// it the image: its flash was being written, so the old firmware may be gone and
// the new one incomplete. Said wherever such an update ends (the status bar, the
// record, the shell's interruption line), in the same words.
inline constexpr char kPartialImageNotice[] =
    "the device may hold a partial image and may not start: run the update again";
