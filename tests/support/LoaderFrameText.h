#pragma once
// The boot-loader frames a simulated device took, one line each: "enter",
// "enter long", "block 2#1 512", "length 2=600", "mode".
#include <string>
#include <vector>

#include "sim/BootLoaderDevice.h"

std::string Describe(const sim::LoaderFrameRecord& frame);
std::vector<std::string> Describe(const std::vector<sim::LoaderFrameRecord>& frames);
