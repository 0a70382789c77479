#pragma once
// Reading Intel HEX image files into a 64 KiB image area.
//
// The file is a sequence of records separated by white space (blanks, tabs, line
// ends), one record per token:
//   ':' | count N | address (4 digits, high byte first) | type | N data bytes | checksum
// every field in hexadecimal digits of either case; the checksum is the two's
// complement of the sum of count, address bytes, type and data. Addresses are 16
// bits: extended-address records are not supported and the image is the 64 KiB from
// address 0. Data that would lie beyond 0xFFFF are dropped.
#include <cstddef>
#include <cstdint>

class QIODevice;

inline constexpr size_t kHexImageSize = 65536;
// The longest record token the devices' HEX files use: 34 data bytes.
inline constexpr size_t kHexMaxTokenLength = 79;

// What ends the reading besides the end of the file.
enum class HexEndRule {
    // The upload: an end-of-file record (type 01, no data) ends it; any other type
    // than data and that end record makes the file malformed.
    Upload,
    // The ROM conversion: any record other than a data record ends it, so only the
    // records in front of it count.
    Conversion,
};

// Each character '0'-'9', 'A'-'F', 'a'-'f' gives its value; any other gives 0.
uint8_t HexPairToByte(char high, char low);

// Reads the records of `file` (open for reading) into `image` (kHexImageSize bytes,
// which the caller has filled with 0xFF). False for a malformed record: a token that
// does not begin with ':', is longer than kHexMaxTokenLength or shorter than its
// record, carries a wrong checksum, or (upload rule) has a type the upload does not
// take. Records before the malformed one have been written to the image.
bool ReadIntelHex(QIODevice& file, uint8_t* image, HexEndRule rule);
