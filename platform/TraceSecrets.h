#pragma once
// The secrets the wire trace was asked to hide on a send, and their echoes.
//
// A device may repeat what it was sent: the network update's acknowledgement echoes
// the first bytes of the end datagram, confirmation code included, and a unit may
// answer the login with its code. The trace hides those echoes too:
//
// - Every masked range of a send is remembered as a secret until the trace stops.
// - In every later record, of either direction and any channel, a run of bytes that
//   equals a part of a secret is masked when it is at least kShortestEcho bytes long,
//   or the whole secret when that is shorter. Shorter runs stay visible: two bytes in
//   common with a code are common in binary data and give too little away.
// - A run may begin in the previous records of the same direction and channel (a
//   reply read in pieces): its bytes in this record are masked once the run as a
//   whole is long enough. Bytes already written stay as they were, so a piece that
//   ends a read shows at most kShortestEcho - 1 bytes of a secret.
//
// Not thread-safe: the trace calls it under its own lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WireTrace.h"

class TraceSecrets {
public:
    static constexpr size_t kShortestEcho = 3;
    // Changed codes add secrets; the oldest go beyond this many.
    static constexpr size_t kMostSecrets = 8;

    TraceSecrets() = default;
    ~TraceSecrets() { Forget(); }
    TraceSecrets(const TraceSecrets&) = delete;
    TraceSecrets& operator=(const TraceSecrets&) = delete;

    void Remember(const uint8_t* bytes, size_t count);
    // Sets the flag in `masked` (one per byte of the record) of every byte that
    // belongs to an echo of a secret.
    void MarkEchoes(bool sent, TraceChannel channel, const uint8_t* bytes, size_t count, std::vector<bool>& masked);
    // Wipes the secrets and the bytes kept of each stream.
    void Forget();

private:
    void KeepTail(std::vector<uint8_t>& tail, const uint8_t* bytes, size_t count) const;

    std::vector<std::vector<uint8_t>> secrets_;  // the newest last
    // The last bytes of each direction and channel, as long as the longest secret
    // less one: the start of a run that may go on in the next record.
    std::array<std::vector<uint8_t>, 2 * kTraceChannelCount> tails_;
};
