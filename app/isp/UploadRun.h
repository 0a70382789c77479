#pragma once
// The working values of one command upload, shared by its parts.
#include <cstdint>

#include "app/TForm1.h"
#include "isp/UploadBlocks.h"
#include "isp/UploadEncoding.h"

struct TForm1::UploadRun {
    int model = -1;                      // the family selected when the run began
    UploadRouting routing = UploadRouting::Direct;
    int mode = 0;                        // command family, straight to the device only
    uint32_t blockSize = kSmallUploadBlock;
    uint16_t blockCount = 0;
    Result lastResult;                   // of the last step sent, with its carrier
    bool succeeded = false;              // every block and the end step went through
};
