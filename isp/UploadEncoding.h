#pragma once
// How each step of the command upload goes on the wire. The upload is four steps:
// start (the file's information item), size, one step per block of the image, and
// end. A step goes straight to the device, or is wrapped in a relay block for a RIZ
// or MTZ2000 controller or a network control unit to hand on. Straight to the
// device, the command family depends on the model family (its upload form in the
// family table):
//   mode 0  NarrowFrame commands
//   mode 1  WideFrame commands
//   mode 2  the device's loader has prepared it: no start, WideFrame otherwise
//   mode 3  (model 22) a raw two-byte start, NarrowFrame otherwise
//   mode 4  (model 14) a raw twelve-byte start frame, NarrowFrame otherwise
// The family with named uploads (model 42) files the image under its name and takes
// named size, block and end steps.
#include <array>
#include <cstdint>
#include <vector>

#include "route/Route.h"

enum class UploadStep { Start, Size, Block, End };
enum class UploadRouting { Direct, ControllerRelay, NcuRelay };

namespace upload_mode {
constexpr int Narrow = 0;
constexpr int Wide = 1;
constexpr int LoaderPrepared = 2;
constexpr int RawPairStart = 3;
constexpr int RawFrameStart = 4;
}  // namespace upload_mode

// Command and sub-commands of the steps (sent with command 1 straight to the device,
// inside the relay block when relayed).
inline constexpr uint8_t kUploadCommand = 1;
inline constexpr uint8_t kUploadStartSub = 0x65;
inline constexpr uint8_t kUploadSizeSub = 0x66;
inline constexpr uint8_t kUploadBlockSub = 0x67;
inline constexpr uint8_t kUploadEndSub = 0x68;
inline constexpr uint8_t kNamedSizeSub = 0x03;
inline constexpr uint8_t kNamedBlockSub = 0x04;
inline constexpr uint8_t kNamedEndSub = 0x63;

// The raw start of model 22.
inline constexpr std::array<uint8_t, 2> kModel22Start = {0xCE, 0xEC};
// Bytes 8 to 10 of model 14's start frame: the constant the model-14 firmware checks
// before it gives up its application and waits for the image.
inline constexpr std::array<uint8_t, 3> kModel14StartKey = {0x4B, 0x56, 0x4E};

// The command family of the direct routing for a model family (0..42).
int UploadModeFor(int model);
// The steps' wrapping on a route of `kind`.
UploadRouting UploadRoutingOf(route::Kind kind);

// The arguments of one step: the image length for the size step, the block's number,
// image offset and bytes for a block step.
struct UploadStepArgs {
    uint32_t imageLength = 0;
    uint16_t blockNumber = 0;
    uint32_t offset = 0;
    const uint8_t* bytes = nullptr;
    uint16_t length = 0;
};

// What the steps read from the window besides their arguments.
struct UploadContext {
    int model = 0;
    uint32_t deviceId = 0;
    uint32_t controllerAddress = 0;     // index of the controller in RIZ_ID
    bool mtz2000 = false;               // the controller is an MTZ2000
    uint8_t markFound = 0;
    std::vector<uint8_t> fileInfo;      // the start step's information item
    std::vector<uint8_t> nameRecord;    // model 42: the size step's data
    std::vector<uint8_t> uploadName;    // model 42: the name its blocks and end carry
};

// One step as it goes out: the carrier, its addressing, the bytes it carries (frame
// data, raw bytes or the relay block) and how long it waits for the answer.
struct UploadWire {
    enum Carrier { Nothing, Narrow, Wide, RawSend, RawWrite, Controller, Ncu };
    Carrier carrier = Nothing;
    uint32_t address = 0;               // Narrow, Wide: the device; Controller: the controller
    uint8_t command = 0;
    uint8_t sub = 0;
    std::vector<uint8_t> data;
    uint32_t timeoutMs = 0;             // link carriers
    uint32_t timeoutSeconds = 0;        // Ncu
};

UploadWire EncodeUploadStep(UploadStep step, UploadRouting routing, int mode, const UploadContext& context,
                            const UploadStepArgs& args);
