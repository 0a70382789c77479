/*
 * Sends card-store requests over the session's link and gathers the counts from two reads into one
 * result. Replies arrive in the link's own buffer, so each is parsed before the next request goes
 * out. The two reads stand apart: one can fail and the other still deliver.
 */
#include "maint/ControllerCards.h"

#include "link/COM_Class.h"
#include "link/ResultCodes.h"

namespace {
// The controller shows new counts a moment after it answered.
constexpr int kBeforeShowingMs = 500;
}  // namespace

int ControllerCards::Send(const CardRequest& request) {
    int32_t deviceError = 0;  // a WideFrame's own error number is not shown
    lastResult_ =
        link_.TransactWide(controller_, kCardCommand, request.sub, static_cast<uint32_t>(request.data.size()),
                           request.data.empty() ? nullptr : request.data.data(), request.timeoutMs, &deviceError);
    return lastResult_;
}

CardCountsRead ControllerCards::ReadCounts() {
    CardCountsRead read;
    auto takeCounts = [&](int replyLength) {
        read.counts = ParseCardCounts(link_.replyData, static_cast<size_t>(replyLength));
        if (read.counts) host_.Pause(kBeforeShowingMs);
    };

    Result r = LinkResult(Send(ReadCountsRequest()));
    if (!r.Failed()) {
        takeCounts(r.code);
    } else if (r.IsLink(rc::SocketError)) {
        // With no attempt possible the read ends here: the fingerprint request is not sent and
        // both results stay empty.
        if (!host_.ReopenLink()) return read;
        host_.Pause(kCardReconnectGapMs);
        r = LinkResult(Send(ReadCountsRequest()));
        if (!r.Failed()) {
            takeCounts(r.code);
        } else {
            host_.NumberedFailure(r, "Read Data Error !", MsgIcon::Error);
        }
    }

    // Also sent after the counts failed, for instance on a time-out. From here LastResult() tells
    // of this request, no longer of the counts.
    r = LinkResult(Send(ReadFingerprintPersonsRequest()));
    if (r.Failed()) return read;
    read.fingerprintPersons = ParseFingerprintPersons(link_.replyData, static_cast<size_t>(r.code));
    if (read.fingerprintPersons) host_.Pause(kBeforeShowingMs);
    return read;
}
