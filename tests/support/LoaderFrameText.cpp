/*
 * Turns recorded requests into short text lines, choosing the form by the classified command and
 * reading multi-byte numbers low byte first.
 */
#include "support/LoaderFrameText.h"

std::string Describe(const sim::LoaderFrameRecord& f) {
    const sim::Request& r = f.request;
    switch (sim::ClassifyLoaderRequest(r)) {
    case sim::LoaderCommand::IspEnter:
        return r.data.size() > 1 ? "enter long" : "enter";
    case sim::LoaderCommand::IspBlock:
        // Data of 2, 1, 0 and 512 further bytes gives "block 2#1 512"; the three leading bytes are
        // left out of the count.
        return "block " + std::to_string(r.data[0]) + "#" + std::to_string(r.data[1] | (r.data[2] << 8)) + " " +
               std::to_string(r.data.size() - 3);
    case sim::LoaderCommand::IspLength:
        // Data 2, 0x58, 2, 0, 0 gives "length 2=600", as 0x58 + 2 * 256 is 600.
        return "length " + std::to_string(r.data[0]) + "=" +
               std::to_string(r.data[1] | (r.data[2] << 8) | (r.data[3] << 16) | (r.data[4] << 24));
    case sim::LoaderCommand::IspMode:
        return "mode";
    default:
        return "other";
    }
}

std::vector<std::string> Describe(const std::vector<sim::LoaderFrameRecord>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(Describe(f));
    return out;
}
