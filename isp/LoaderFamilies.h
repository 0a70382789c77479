#pragma once
// The model families (indexes of rgModelSelect) whose devices are updated through
// a device-side loader: the loader is sent first, then the image over the
// boot-loader protocol. Their images are larger and end-marked differently.
#include <array>

inline constexpr std::array<int, 10> kLoaderFamilies = {10, 11, 12, 21, 23, 29, 30, 31, 35, 38};

bool IsLoaderFamily(int model);
