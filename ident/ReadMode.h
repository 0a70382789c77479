#pragma once
// How a device read directly (not through a controller or a network control unit) is
// asked for its version, by model family:
//   0  NarrowFrame (0) 0x65, then (0) 0x78 and (0) 0x64
//   1  WideFrame (0) 0x65 with data 00, then (1) 0x29 with 01 04 00 00
//   2  WideFrame (2) 0x04, (0) 0x65, then (2) 0x04 again (the loader families)
//   3  the text command "v" CR on the serial line (text-answering terminals)
namespace ident {

enum ReadMode : int { ReadNarrow = 0, ReadWide = 1, ReadLoader = 2, ReadText = 3 };

struct ReadModeInputs {
    int model = -1;          // rgModelSelect index, -1 when none
    int typeGroup = -1;      // rgTypeSelect index
    bool forUpdate = false;  // the update runs it, not the Read Version button
    bool tcpLink = false;    // the link is a TCP connection
    bool converter = false;  // ... that ends in a serial-to-TCP converter
};

ReadMode ReadModeFor(const ReadModeInputs& in);

}  // namespace ident
