#pragma once
// Reading back a wire trace file in tests.
#include <QString>
#include <map>
#include <string>
#include <vector>

inline constexpr int kMaskedByte = -1;
using TracedBytes = std::vector<int>;  // a byte, or kMaskedByte

// The bytes of a trace file per "<TX|RX> <channel>" in order; every line is checked
// against the trace's line format (a test failure names a line that is not).
std::map<std::string, TracedBytes> ReadTraceFile(const QString& path);

// Whether the traced bytes show `shortest` or more bytes in a row of `secret` in clear.
bool ShowsPartOf(const TracedBytes& traced, const std::string& secret, size_t shortest = 3);

template <typename Bytes>
TracedBytes Traced(const Bytes& bytes) {
    return TracedBytes(bytes.begin(), bytes.end());
}
