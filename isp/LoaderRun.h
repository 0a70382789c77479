#pragma once
// The working values of one loader-based update, from arming to the end of its
// hand-over. The window holds one while a run is armed and drops it when the run
// has ended, so nothing of a run (its files above all) outlives it. What must
// outlast a run stays with the window: the frame sequence byte, the loader path a
// board variant without a loader goes on using, and the progress gauge.
#include <QFile>
#include <cstdint>
#include <memory>

struct LoaderRun {
    uint8_t LoaderState = 0;           // the next step; 0 once the run has ended
    uint8_t LoaderRetries = 0;         // failed attempts of the current exchange
    uint8_t LoaderArmed = 0;           // 3 while the steps run, 0 from the end state on
    uint32_t LoaderBlockSize = 0;      // 512 once armed
    uint32_t LoaderTotal = 0;          // ImageSize + LoaderFileSize: the progress base
    uint32_t ImageSize = 0;            // image file length, at most 262144
    uint32_t LoaderFileSize = 0;       // loader file length, at most 32752
    uint32_t LoaderOffset = 0;         // bytes of the file being sent the device confirmed
    uint32_t LoaderBlockNo = 0;        // number of the next block
    uint32_t LoaderFullBlocks = 0;     // full blocks of the file being sent
    // Open while the run may still read them; a step that is done with one closes it.
    std::unique_ptr<QFile> ImageFile;
    std::unique_ptr<QFile> LoaderFile;
    bool LoaderFileOpened = false;     // the open step opened the loader file
    // What arrived on ClientSocket1 since the last send step.
    uint8_t TcpReply[1026] = {};
    int32_t TcpReplyCount = 0;
    uint8_t TcpConnected = 0;
};
