#include "isp/NetworkTransfer.h"

#include <utility>

int AwaitAcknowledgement(DatagramChannel& channel, const std::vector<uint8_t>& sent, int ticks) {
    // An empty datagram says nothing. A late or duplicated acknowledgement of an
    // earlier datagram is no answer to the one sent: counted, it would fail that one,
    // each repeat would then meet the previous one's answer in turn, and the end
    // would report "Upload error" for an image the device took whole. The wait goes
    // on for the answer.
    const auto answers = [&sent](const std::vector<uint8_t>& d) {
        return !d.empty() && !AnswersOtherDatagram(d.data(), static_cast<int>(d.size()), sent.data(), sent.size());
    };
    const std::optional<std::vector<uint8_t>> ack = channel.Receive(ticks, answers);
    if (!ack) return -1;
    return CheckAcknowledgement(ack->data(), static_cast<int>(ack->size()), sent.data(), sent.size());
}

NetworkTransfer::NetworkTransfer(DatagramChannel& channel, NetworkTransferHost& host, NetworkTransferRequest request)
    : channel_(channel), host_(host), request_(std::move(request)) {}

NetworkTransfer::Outcome NetworkTransfer::Run() {
    QString why;
    if (!channel_.Open(&why)) {
        host_.Box("UDP error: " + why, "ERROR", MsgIcon::Error);
        return Outcome::ChannelUnavailable;
    }
    Start();

    host_.BeginProgress();
    host_.Progress(0);
    const uint32_t imageLength = static_cast<uint32_t>(request_.image.size());
    const uint16_t blocks = UpdateBlockCount(imageLength);

    const bool sized = Deliver(BuildSizeDatagram(imageLength), false);
    if (host_.StopRequested()) return Outcome::Stopped;
    if (!sized) {
        host_.Box("upload file header error", request_.caption, MsgIcon::Error);
        return Outcome::HeaderFailed;
    }

    for (uint32_t i = 0; i < blocks; ++i) {
        const bool taken =
            Deliver(BuildBlockDatagram(static_cast<uint16_t>(i), request_.image.data(), imageLength), true);
        if (host_.StopRequested()) return Outcome::Stopped;
        if (!taken) {
            host_.Box("upload file data error", request_.caption, MsgIcon::Error);
            return Outcome::BlockFailed;
        }
        host_.Progress(static_cast<int>((i + 1) * 100 / blocks));
        host_.Idle();
    }

    host_.Progress(100);
    // The trace shows the confirmation code (bytes 1-5) as "**".
    const std::vector<uint8_t> end = BuildEndDatagram(request_.confirmationCode);
    channel_.Send(end, TraceMask{1, kConfirmationCodeLength});
    const int ended = Acknowledgement(end);
    if (host_.StopRequested()) return Outcome::Stopped;
    if (ended > 0) {
        host_.Box("ROM Updata OK", request_.caption, MsgIcon::None);
        return Outcome::Succeeded;
    }
    host_.Box("Upload error", request_.caption, MsgIcon::Error);
    return Outcome::EndFailed;
}

int NetworkTransfer::Acknowledgement(const std::vector<uint8_t>& sent) {
    const int r = AwaitAcknowledgement(channel_, sent, kAcknowledgementTicks);
    if (r == -2) refused_ = true;
    return r;
}

void NetworkTransfer::Start() {
    // The size datagram decides whether the device is there, so an unacknowledged
    // start goes on all the same.
    const std::vector<uint8_t> start = BuildStartDatagram(request_.infoItem.data(), request_.infoItem.size());
    for (int attempt = 0; attempt < kAttempts && !host_.StopRequested(); ++attempt) {
        if (attempt > 0) host_.Pause(kStartRetryMs);
        channel_.Send(start, {});
        if (Acknowledgement(start) > 0) {
            host_.Pause(kAfterStartMs);
            return;
        }
    }
}

bool NetworkTransfer::Deliver(const std::vector<uint8_t>& datagram, bool noteFailures) {
    for (int attempt = 0; attempt < kAttempts && !host_.StopRequested(); ++attempt) {
        channel_.Send(datagram, {});
        if (Acknowledgement(datagram) > 0) return true;
        if (noteFailures) host_.LinkState("waiting error");
    }
    return false;
}
