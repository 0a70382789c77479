// frame narrow|wide CMD SUB [HEXBYTE...] [--timeout MS]: one framed exchange with
// the device whose address is in the Device ID box.
#include <QLineEdit>
#include <vector>

#include "app/TForm1.h"
#include "cli/CliSession.h"

namespace {
// Accepts one or two significant hex digits with an optional 0x prefix in either case; on failure
// *out is left untouched.
bool HexByte(QString text, uint8_t* out) {
    if (text.startsWith("0x", Qt::CaseInsensitive)) text = text.mid(2);
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // The range check refuses values wider than a byte: "1FF" parses as 511 and fails.
    if (!ok || text.isEmpty() || v > 0xFF) return false;
    *out = static_cast<uint8_t>(v);
    return true;
}
}  // namespace

int RunFrameCommand(TForm1& form, const CliOptions& o) {
    // Requiring three arguments guarantees that bytes holds at least CMD and SUB, so the indexing
    // and the size() - 2 below cannot run past the start.
    if (o.args.size() < 3 || (o.args[0] != "narrow" && o.args[0] != "wide")) {
        return PrintUsageError("frame narrow|wide CMD SUB [HEXBYTE...]");
    }
    const bool wide = o.args[0] == "wide";
    std::vector<uint8_t> bytes;
    for (int i = 1; i < o.args.size(); ++i) {
        uint8_t b = 0;
        if (!HexByte(o.args[i], &b)) {
            return PrintUsageError("'" + o.args[i] + "' is not a hexadecimal byte", false);
        }
        bytes.push_back(b);
    }
    const uint32_t timeout = o.timeoutMs ? static_cast<uint32_t>(*o.timeoutMs) : 1000;
    uint32_t address = 0;
    if (!form.DeviceIdValue(&address)) return 1;
    const uint8_t cmd = bytes[0], sub = bytes[1];
    // For "narrow 10 02 AA BB", bytes has 4 entries, so n is 2 and data points at AA; without
    // payload, data is null.
    const uint32_t n = static_cast<uint32_t>(bytes.size() - 2);
    const uint8_t* data = n ? bytes.data() + 2 : nullptr;
    int32_t deviceError = 0;
    const int r = wide ? form.link.TransactWide(address, cmd, sub, n, data, timeout, &deviceError)
                       : form.link.TransactNarrow(address, cmd, sub, n, data, timeout);
    PrintNumber("RESULT", r);
    // A positive r is used as the reply's byte count; otherwise DATA is still printed, but empty.
    PrintResult("DATA", r > 0 ? HexBytes(form.link.replyData, static_cast<size_t>(r)) : QString());
    if (r == -20 && wide) PrintNumber("DEVICE_ERROR", deviceError);
    return r < 0 ? 1 : 0;
}
