#pragma once
// What an update stopped or failed after its first bytes reached the device leaves
// there: the device's loader may have erased the old image and taken only part of
// the new one.
inline constexpr char kPartialImageAdvice[] =
    "the device may hold a partial image and may not start: run the update again";
