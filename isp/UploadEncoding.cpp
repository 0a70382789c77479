/*
 * Turns one step of a command upload (start, size, block or end) into an UploadWire: the carrier,
 * addressing, data and time limit for that message. EncodeUploadStep picks the route. Straight to
 * the device, the mode and the family's way of naming images shape the message; both relay routes
 * instead wrap the plain step data in the same relay block and take no notice of the mode. Nothing
 * is sent or remembered here, so block number, offset and length must come from the caller with
 * each step.
 */
#include "isp/UploadEncoding.h"

#include <algorithm>

#include "ident/ModelFamilies.h"
#include "ncu/RelayBlock.h"

namespace {

// How long a relay waits for the device's answer to each step (relay block field).
constexpr uint16_t kRelayWaitStart = 3000;
constexpr uint16_t kRelayWaitSize = 10000;
constexpr uint16_t kRelayWaitBlock = 300;
constexpr uint16_t kRelayWaitEnd = 3000;

// How long the tool waits for the answer: straight to the device, ...
constexpr uint32_t kDirectNarrowStartMs = 3000;
constexpr uint32_t kDirectWideStartMs = 2000;
constexpr uint32_t kDirectStepMs = 5000;
// ... through a controller, ...
constexpr uint32_t kControllerStartMs = 3000;
constexpr uint32_t kControllerStartWithItemMs = 2000;
constexpr uint32_t kControllerSizeMs = 7000;
constexpr uint32_t kControllerBlockMs = 8000;
constexpr uint32_t kControllerEndMs = 5000;
// ... and through a unit.
constexpr uint32_t kNcuStartSeconds = 3;
constexpr uint32_t kNcuSizeSeconds = 14;
constexpr uint32_t kNcuBlockSeconds = 10;
constexpr uint32_t kNcuEndSeconds = 5;

constexpr uint8_t kModel14FrameStart = 0xF0;

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits, low byte first: 0x1234 goes out as 34 12. Higher bits are dropped, so a
// wider value needs a second call.
void AppendLe16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Without a mark block the device gets a single 0x00 for an information item.
Bytes StartData(const UploadContext& c) { return c.markFound ? c.fileInfo : Bytes{0x00}; }

// The two halves, low one first, make a 32-bit little-endian length: 0x00012345 becomes 45 23 01
// 00.
Bytes SizeData(uint32_t imageLength) {
    Bytes d;
    AppendLe16(d, imageLength);
    AppendLe16(d, imageLength >> 16);
    return d;
}

// The offset field is 16 bits wide; the device tracks the high part itself.
Bytes BlockData(const UploadStepArgs& a) {
    // Block 1025 of 64-byte blocks starts at 0x10040, so its header is 01 04, 40 00, 40 00:
    // number, offset without its high part, length. With length 0 the bytes pointer is not
    // touched.
    Bytes d;
    AppendLe16(d, a.blockNumber);
    AppendLe16(d, a.offset & 0xFFFF);
    AppendLe16(d, a.length);
    if (a.length > 0) d.insert(d.end(), a.bytes, a.bytes + a.length);
    return d;
}

// The name follows its own length in a single byte, so it must not exceed 255 bytes or the prefix
// no longer matches.
Bytes NameField(const UploadContext& c) {
    Bytes d;
    d.push_back(static_cast<uint8_t>(c.uploadName.size()));
    d.insert(d.end(), c.uploadName.begin(), c.uploadName.end());
    return d;
}

// Model 42 numbers its blocks from 1.
Bytes NamedBlockData(const UploadContext& c, const UploadStepArgs& a) {
    // Unlike BlockData this carries no offset or length: only the name, the number and the image
    // bytes.
    Bytes d = NameField(c);
    AppendLe16(d, static_cast<uint16_t>(a.blockNumber + 1));
    if (a.length > 0) d.insert(d.end(), a.bytes, a.bytes + a.length);
    return d;
}

// Without a mark block the key goes out alone; the 0x00 placeholder of StartData is not used here.
Bytes Model22Start(const UploadContext& c) {
    Bytes d(kModel22Start.begin(), kModel22Start.end());
    if (c.markFound) d.insert(d.end(), c.fileInfo.begin(), c.fileInfo.end());
    return d;
}

// Only the low byte of the device ID fits the frame. The byte after it is its complement to 256,
// so the two add up to 0 in 8 bits: ID 5 gives 05 FB, ID 0 gives 00 00.
Bytes Model14Start(uint32_t deviceId) {
    const uint8_t id = static_cast<uint8_t>(deviceId);
    Bytes d = {0x00, 0x00, kModel14FrameStart, id, static_cast<uint8_t>(256 - id), 0x03, 0xFD, 0xCC};
    d.insert(d.end(), kModel14StartKey.begin(), kModel14StartKey.end());
    d.push_back(0x00);
    return d;
}

// The two raw modes differ from Narrow only in the start step; their size, block and end steps go
// out on the narrow carrier. The forms with a name apply only when the carrier is not wide, so a
// wide mode wins over namedUpload.
UploadWire Direct(UploadStep step, int mode, const UploadContext& c, const UploadStepArgs& a) {
    const bool wide = mode == upload_mode::Wide || mode == upload_mode::LoaderPrepared;
    const bool named = families::Of(c.model).namedUpload;
    UploadWire w;
    w.carrier = wide ? UploadWire::Wide : UploadWire::Narrow;
    w.address = c.deviceId;
    w.command = kUploadCommand;
    w.timeoutMs = kDirectStepMs;
    switch (step) {
    case UploadStep::Start:
        switch (mode) {
        // This mode has no start message: the caller gets a default UploadWire, without the
        // address and command filled in above.
        case upload_mode::LoaderPrepared: return UploadWire{};
        case upload_mode::RawPairStart:
            w.carrier = UploadWire::RawSend;
            w.data = Model22Start(c);
            return w;
        case upload_mode::RawFrameStart:
            w.carrier = UploadWire::RawWrite;
            w.data = Model14Start(c.deviceId);
            return w;
        default: break;
        }
        // The raw starts have returned by now, with kDirectStepMs as their limit; only a framed
        // start gets a sub-command and the shorter start limits.
        w.sub = kUploadStartSub;
        w.data = StartData(c);
        w.timeoutMs = wide ? kDirectWideStartMs : kDirectNarrowStartMs;
        return w;
    case UploadStep::Size:
        if (named && !wide) {
            w.sub = kNamedSizeSub;
            // The record comes ready-made in the context; args.imageLength is not used for this
            // form.
            w.data = c.nameRecord;
        } else {
            w.sub = kUploadSizeSub;
            w.data = SizeData(a.imageLength);
        }
        return w;
    case UploadStep::Block:
        if (named && !wide) {
            w.sub = kNamedBlockSub;
            w.data = NamedBlockData(c, a);
        } else {
            w.sub = kUploadBlockSub;
            w.data = BlockData(a);
        }
        return w;
    case UploadStep::End:
        if (named && !wide) {
            w.sub = kNamedEndSub;
            w.data = NameField(c);
        } else {
            w.sub = kUploadEndSub;
            if (!wide) w.data = {0x00};  // a WideFrame end carries no data
        }
        return w;
    }
    return UploadWire{};
}

// The relay block of a step, the same for both relays.
Bytes RelayBlockOf(UploadStep step, const UploadContext& c, const UploadStepArgs& a) {
    // Neither the mode nor namedUpload is looked at, so a relayed step always has the plain
    // sub-commands and data. The device ID and the step's sub-command travel inside the block.
    switch (step) {
    case UploadStep::Start: {
        const Bytes data = StartData(c);
        Bytes block = BuildRelayBlock(c.deviceId, kRelayWaitStart, kUploadStartSub, data.data(), data.size());
        // With an information item the relays have always been handed one byte more
        // than the block holds.
        if (c.markFound) block.push_back(0x00);
        return block;
    }
    case UploadStep::Size: {
        const Bytes data = SizeData(a.imageLength);
        return BuildRelayBlock(c.deviceId, kRelayWaitSize, kUploadSizeSub, data.data(), data.size());
    }
    case UploadStep::Block: {
        const Bytes data = BlockData(a);
        return BuildRelayBlock(c.deviceId, kRelayWaitBlock, kUploadBlockSub, data.data(), data.size());
    }
    case UploadStep::End: {
        // The relayed end always carries one 0x00, as the narrow one does.
        const uint8_t data[] = {0x00};
        return BuildRelayBlock(c.deviceId, kRelayWaitEnd, kUploadEndSub, data, sizeof data);
    }
    }
    return {};
}

uint32_t ControllerTimeoutMs(UploadStep step, uint8_t markFound) {
    switch (step) {
    case UploadStep::Start: return markFound ? kControllerStartWithItemMs : kControllerStartMs;
    case UploadStep::Size: return kControllerSizeMs;
    case UploadStep::Block: return kControllerBlockMs;
    case UploadStep::End: return kControllerEndMs;
    }
    // Reached only by a value outside the enumerators.
    return kControllerEndMs;
}

// Whole seconds, unlike the millisecond limits of the other two routes; the result belongs in
// timeoutSeconds.
uint32_t NcuTimeoutSeconds(UploadStep step) {
    switch (step) {
    case UploadStep::Start: return kNcuStartSeconds;
    case UploadStep::Size: return kNcuSizeSeconds;
    case UploadStep::Block: return kNcuBlockSeconds;
    case UploadStep::End: return kNcuEndSeconds;
    }
    return kNcuEndSeconds;
}

}  // namespace

int UploadModeFor(int model) {
    switch (families::Of(model).upload) {
    case families::UploadForm::Narrow: return upload_mode::Narrow;
    case families::UploadForm::Wide: return upload_mode::Wide;
    case families::UploadForm::LoaderPrepared: return upload_mode::LoaderPrepared;
    case families::UploadForm::RawPairStart: return upload_mode::RawPairStart;
    case families::UploadForm::RawFrameStart: return upload_mode::RawFrameStart;
    }
    // A form not listed above falls back to the narrow carrier.
    return upload_mode::Narrow;
}

UploadRouting UploadRoutingOf(route::Kind kind) {
    switch (kind) {
    case route::Kind::Controller: return UploadRouting::ControllerRelay;
    case route::Kind::Unit: return UploadRouting::NcuRelay;
    // Leaves the switch for the shared return, so an unlisted kind is treated as direct too.
    case route::Kind::Direct: break;
    }
    return UploadRouting::Direct;
}

UploadWire EncodeUploadStep(UploadStep step, UploadRouting routing, int mode, const UploadContext& context,
                            const UploadStepArgs& args) {
    switch (routing) {
    case UploadRouting::Direct: return Direct(step, mode, context, args);
    case UploadRouting::ControllerRelay: {
        UploadWire w;
        w.carrier = UploadWire::Controller;
        w.address = context.controllerAddress;
        w.command = route::kControllerCommand;
        // The outer sub-command selects the kind of relay, not the upload step; the step's own
        // code is in the block.
        w.sub = context.mtz2000 ? route::kMtz2000Relay : route::kRizRelay;
        w.data = RelayBlockOf(step, context, args);
        w.timeoutMs = ControllerTimeoutMs(step, context.markFound);
        return w;
    }
    case UploadRouting::NcuRelay: {
        // Address, command, sub and timeoutMs keep their defaults on this route: the device is
        // named only inside the relay block.
        UploadWire w;
        w.carrier = UploadWire::Ncu;
        w.data = RelayBlockOf(step, context, args);
        w.timeoutSeconds = NcuTimeoutSeconds(step);
        return w;
    }
    }
    return UploadWire{};
}
