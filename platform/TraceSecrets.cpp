#include "platform/TraceSecrets.h"

#include <algorithm>
#include <cstring>

namespace {

// Zeroes memory that held a secret; the compiler may not drop it as a dead store.
void Wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

void TraceSecrets::Remember(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    const std::vector<uint8_t> secret(bytes, bytes + count);
    const auto known = std::find(secrets_.begin(), secrets_.end(), secret);
    if (known != secrets_.end()) {
        // The newest last, so a code in use is the last to go.
        std::rotate(known, known + 1, secrets_.end());
        return;
    }
    if (secrets_.size() == kMostSecrets) {
        Wipe(secrets_.front());
        secrets_.erase(secrets_.begin());
    }
    secrets_.push_back(secret);
}

void TraceSecrets::MarkEchoes(bool sent, TraceChannel channel, const uint8_t* bytes, size_t count,
                              std::vector<bool>& masked) {
    if (secrets_.empty() || count == 0) return;
    std::vector<uint8_t>& tail = tails_[(sent ? kTraceChannelCount : 0) + static_cast<size_t>(channel)];
    // The stream's kept bytes, then the record: positions below `kept` were written.
    const size_t kept = tail.size();
    const size_t total = kept + count;
    auto at = [&](size_t i) { return i < kept ? tail[i] : bytes[i - kept]; };

    for (const std::vector<uint8_t>& secret : secrets_) {
        const size_t length = secret.size();
        const size_t shortest = std::min(kShortestEcho, length);
        for (size_t i = 0; i < total; ++i) {
            for (size_t j = 0; j < length; ++j) {
                // A run from i that can reach no byte of this record was dealt with before.
                if (i + (length - j) <= kept) continue;
                size_t run = 0;
                while (i + run < total && j + run < length && at(i + run) == secret[j + run]) ++run;
                if (run < shortest || i + run <= kept) continue;
                for (size_t p = std::max(i, kept); p < i + run; ++p) masked[p - kept] = true;
            }
        }
    }
    KeepTail(tail, bytes, count);
}

void TraceSecrets::KeepTail(std::vector<uint8_t>& tail, const uint8_t* bytes, size_t count) const {
    size_t longest = 0;
    for (const std::vector<uint8_t>& secret : secrets_) longest = std::max(longest, secret.size());
    const size_t keep = longest > 0 ? longest - 1 : 0;
    if (count >= keep) {
        tail.assign(bytes + (count - keep), bytes + count);
        return;
    }
    tail.insert(tail.end(), bytes, bytes + count);
    if (tail.size() > keep) tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() - keep));
}

void TraceSecrets::Forget() {
    for (std::vector<uint8_t>& secret : secrets_) Wipe(secret);
    secrets_.clear();
    for (std::vector<uint8_t>& tail : tails_) Wipe(tail);
}
