#include "isp/LoaderUpdate.h"

#include <QFile>

#include "isp/LoaderFiles.h"
#include "isp/LoaderFrames.h"

namespace {
constexpr int kAttempts = 3;
// The direct stage's IspEnter is sent twice at most before the boot loader is given up.
constexpr int kDirectEnterAttempts = 2;
constexpr int kFirstEnterExtraMs = 1000;
// The boot loader erases its flash before it answers the direct stage's IspEnter.
constexpr int kDirectEnterExtraMs = 5000;
// A block over TCP/IP crosses the device's network module as well.
constexpr int kTcpBlockExtraMs = 2000;
// The device starts its loader after IspMode before the link may talk to it; over
// TCP/IP it also restarts its network module.
constexpr int kSerialLoaderStartMs = 3000;
constexpr int kTcpLoaderStartMs = 4000;

// The boxes' captions of the serial and of the TCP/IP run.
struct Captions {
    const char* fileName;
    const char* loaderMissing;
    const char* fullLoaderBlock;
    const char* lastLoaderBlock;
    const char* loaderLength;
    const char* mode;
};
constexpr Captions kSerialCaptions{"Update Warning No.1", "Update Warning No.2", "Update Warning No.3",
                                   "Update Warning No.4", "Update Warning No.5", "Update Warning No.6"};
constexpr Captions kTcpCaptions{"Update TCP/IP Error No.3", "Update TCP/IP Error No.4", "TCP/IP Error No.5",
                                "TCP/IP Error No.6",        "TCP/IP Error No.7",        "TCP/IP Error No.8"};
// A refused loader length is reported under this caption on both lines, before the
// line's own last-attempt box.
constexpr char kLengthRefusedCaption[] = "Update Warning No.5";

// What became of one exchange.
enum class Heard { Good, Refused, None, Lost, Stopped };
// What became of a file's blocks.
enum class Sent { Done, FullBlockFailed, LastBlockFailed, Lost, Stopped };

class LoaderRun {
public:
    LoaderRun(LoaderLine& line, const LoaderUpdateRequest& request, LoaderLinkState& state, op::Host& host)
        : line_(line), request_(request), state_(state), host_(host), tcp_(line.Kind() == LoaderLineKind::Tcp),
          wide_(tcp_ || request.wideFrames), captions_(tcp_ ? kTcpCaptions : kSerialCaptions),
          r_(request.responseMs) {}

    LoaderOutcome Run() {
        if (tcp_) {
            // The device is given twice its response time to accept.
            const LoaderConnect connect = line_.Connect(2 * r_);
            if (host_.StopRequested()) return Stop();
            if (connect.failed) return LineLost(LoaderReceipt::Line::Failed, connect.report);
        }
        if (!OpenStep()) return outcome_;

        const Heard enter = Exchange(BuildEnter(), r_ + kFirstEnterExtraMs, kLoaderStatusFirstEnter);
        if (enter == Heard::Good) return LoaderStage();
        if (enter == Heard::Lost || enter == Heard::Stopped) return outcome_;
        // No loader answers. Over TCP/IP the device takes the image after the run all
        // the same; on the serial port its boot loader may take it here.
        Progress(LoaderProgressPercent(loaderSize_, total_));
        if (tcp_) return End(LoaderOutcome::End::HandOver);
        return DirectStage();
    }

private:
    // ---- The open step -----------------------------------------------------------

    bool OpenStep() {
        if (request_.fileNameError) return FailOpen("File Name Error !", captions_.fileName, MsgIcon::Warning);
        const QString name = LoaderFileName(request_.boardVariant);
        const QString found = FindLoaderFile(request_.loaderFolders, name);
        // A board variant without a loader keeps the path of the previous run.
        if (!name.isEmpty()) state_.loaderPath = found.isEmpty() ? request_.programDirectory + name : found;
        outcome_.loaderPath = state_.loaderPath;
        QFile file(state_.loaderPath);
        if (state_.loaderPath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            // The box only says the loader failed; the status text tells the technician
            // which file was looked for and where, or why it could not be read.
            if (!name.isEmpty() && found.isEmpty())
                host_.Status(LoaderNotFoundText(name, request_.loaderFolders));
            else if (!state_.loaderPath.isEmpty())
                host_.Status(LoaderUnreadableText(state_.loaderPath, file.errorString()));
            return FailOpen("ISP Code Check Error !", captions_.loaderMissing, MsgIcon::Warning);
        }
        // Read once: the run sends these bytes, whatever becomes of the file.
        const QByteArray bytes = file.read(CapLoaderFileSize(file.size()));
        loader_.assign(bytes.begin(), bytes.end());
        outcome_.loaderOpened = true;
        if (request_.clearLoaderNotice) host_.Status(QString());
        if (!request_.image) {
            // Nothing to program: the run ends as before its loader was there.
            outcome_.loaderOpened = false;
            return FailOpen("open file error", request_.imagePath, MsgIcon::Error);
        }
        image_ = request_.image->data();
        imageSize_ = CapLoaderImageSize(static_cast<int64_t>(request_.image->size()));
        loaderSize_ = static_cast<uint32_t>(loader_.size());
        total_ = imageSize_ + loaderSize_;
        host_.Progress(0);  // the bar starts; nothing has gone to the device yet
        return true;
    }

    bool FailOpen(const QString& text, const QString& caption, MsgIcon icon) {
        host_.Box(text, caption, icon);
        // Over TCP/IP the run ends in its end state, which only lets go of the line.
        End(tcp_ ? LoaderOutcome::End::ReleaseOnly : LoaderOutcome::End::Stopped);
        return false;
    }

    // ---- The loader stage ----------------------------------------------------------

    LoaderOutcome LoaderStage() {
        // Only full loader blocks move the gauge: the last one leaves it where it is.
        const Sent sent = SendBlocks(loader_.data(), loaderSize_, kLoaderTargetLoader,
                                     tcp_ ? r_ + kTcpBlockExtraMs : 2 * r_,
                                     [&](uint32_t offset) { Progress(LoaderProgressPercent(offset, total_)); });
        switch (sent) {
        case Sent::Done: break;
        case Sent::FullBlockFailed: return GiveUp("ISP Code Program Error !", captions_.fullLoaderBlock);
        case Sent::LastBlockFailed: return GiveUp("ISP Code Program Error !", captions_.lastLoaderBlock);
        case Sent::Lost:
        case Sent::Stopped: return outcome_;
        }

        for (int failures = 0;;) {
            const Heard heard = Exchange(BuildLength(kLoaderTargetLoader, loaderSize_), r_, kLoaderStatusAll);
            if (heard == Heard::Good) break;
            if (heard == Heard::Lost || heard == Heard::Stopped) return outcome_;
            if (heard == Heard::Refused) {
                // The loader refused its length: that is final, reported as the refusal
                // and as the last failed attempt.
                host_.Box("ISP Code Program Len Error !", kLengthRefusedCaption, MsgIcon::Warning);
                return GiveUp("ISP Code Program Len Error !", captions_.loaderLength);
            }
            if (++failures >= kAttempts) return GiveUp("ISP Code Program Len Error !", captions_.loaderLength);
            RetryPause();
        }

        for (int failures = 0;;) {
            const Heard heard = Exchange(BuildMode(), r_, kLoaderStatusAll);
            if (heard == Heard::Good) break;
            if (heard == Heard::Lost || heard == Heard::Stopped) return outcome_;
            if (++failures >= kAttempts) return GiveUp("ISP Mode Error !", captions_.mode);
            RetryPause();
        }
        // The device restarts into its loader: let it go until it is back.
        if (tcp_) line_.Close();
        host_.Pause(tcp_ ? kTcpLoaderStartMs : kSerialLoaderStartMs);
        if (host_.StopRequested()) return Stop();
        return End(LoaderOutcome::End::HandOver);
    }

    // ---- The direct stage (serial port) ---------------------------------------------

    LoaderOutcome DirectStage() {
        for (int failures = 0;;) {
            const Heard heard = Exchange(BuildEnter(), r_ + kDirectEnterExtraMs, kLoaderStatusAll);
            if (heard == Heard::Good) break;
            if (heard == Heard::Stopped) return outcome_;
            // No boot loader either: the command upload on the link is left.
            if (++failures >= kDirectEnterAttempts) return End(LoaderOutcome::End::HandOver);
        }
        const Sent sent = SendBlocks(image_, imageSize_, kLoaderTargetImage, 2 * r_, [&](uint32_t offset) {
            Progress(LoaderProgressPercent(loaderSize_ + offset, total_));
        });
        switch (sent) {
        case Sent::Done: Progress(100); break;
        case Sent::FullBlockFailed: return GiveUp("ISP Program Error !", "Update Warning No.8");
        case Sent::LastBlockFailed: return GiveUp("ISP Program Error !", "Update Warning No.9");
        case Sent::Lost:
        case Sent::Stopped: return outcome_;
        }
        // Either way the device takes the image by commands next.
        for (int failures = 0;;) {
            const Heard heard = Exchange(BuildLength(kLoaderTargetImage, imageSize_), r_, kLoaderStatusAll);
            if (heard == Heard::Stopped) return outcome_;
            if (heard == Heard::Good) {
                host_.Box("Update Complete !", "OK", MsgIcon::None);
                return End(LoaderOutcome::End::HandOver);
            }
            if (++failures >= kAttempts) {
                host_.Box("ISP Program Len Error !", "Update Warning No.10", MsgIcon::Warning);
                return End(LoaderOutcome::End::HandOver);
            }
        }
    }

    // ---- Blocks ------------------------------------------------------------------------

    // Sends a file of `size` bytes block by block. A block the device does not confirm
    // goes again, up to three attempts; a confirmed full block moves the gauge.
    template <typename OnFullBlock>
    Sent SendBlocks(const uint8_t* bytes, uint32_t size, uint8_t target, int waitMs, OnFullBlock onFullBlock) {
        const uint32_t fullBlocks = size / kLoaderBlockSize;
        uint32_t offset = 0, blockNo = 0;
        for (int failures = 0;;) {
            const LoaderBlock block = NextLoaderBlock(size, offset, blockNo, fullBlocks);
            const Frame frame = BuildBlock(target, blockNo, bytes + offset, block.bytes);
            const Heard heard = Exchange(frame, waitMs, kLoaderStatusAll);
            if (heard == Heard::Lost) return Sent::Lost;
            if (heard == Heard::Stopped) return Sent::Stopped;
            if (heard == Heard::Good) {
                failures = 0;
                if (!block.full) return Sent::Done;
                offset += kLoaderBlockSize;
                ++blockNo;
                onFullBlock(offset);
                continue;
            }
            if (++failures >= kAttempts) return block.full ? Sent::FullBlockFailed : Sent::LastBlockFailed;
            RetryPause();
        }
    }

    // ---- Frames and exchanges -------------------------------------------------------------

    struct Frame {
        uint8_t bytes[kLoaderFrameSize];
        size_t length = 0;
    };

    LoaderFrameHeader NextHeader() {
        LoaderFrameHeader header;
        header.kind = wide_ ? LoaderFrameKind::Wide : LoaderFrameKind::Narrow;
        header.address = request_.address;
        header.sequence = ++state_.sequence;
        return header;
    }
    Frame BuildEnter() {
        Frame f;
        // The long form, with the image's firmware code, exists only as a WideFrame.
        const uint8_t* code = wide_ && request_.firmwareCode ? request_.firmwareCode->data() : nullptr;
        f.length = BuildIspEnter(f.bytes, sizeof f.bytes, NextHeader(), code);
        return f;
    }
    Frame BuildBlock(uint8_t target, uint32_t blockNo, const uint8_t* bytes, uint32_t count) {
        Frame f;
        f.length = BuildIspBlock(f.bytes, sizeof f.bytes, NextHeader(), target, blockNo, bytes, count);
        return f;
    }
    Frame BuildLength(uint8_t target, uint32_t size) {
        Frame f;
        f.length = BuildIspLength(f.bytes, sizeof f.bytes, NextHeader(), target, size);
        return f;
    }
    Frame BuildMode() {
        Frame f;
        f.length = BuildIspMode(f.bytes, sizeof f.bytes, NextHeader());
        return f;
    }

    // Sends one frame and judges what comes back within waitMs. After a stop nothing
    // more goes to the device.
    Heard Exchange(const Frame& frame, int waitMs, uint8_t statusMask) {
        if (host_.StopRequested()) {
            Stop();
            return Heard::Stopped;
        }
        line_.Write(frame.bytes, frame.length);
        const LoaderReceipt receipt = line_.Await(waitMs, r_ / 10);
        switch (receipt.line) {
        case LoaderReceipt::Line::Stopped:
            Stop();
            return Heard::Stopped;
        case LoaderReceipt::Line::Dropped:
        case LoaderReceipt::Line::Failed:
            LineLost(receipt.line, receipt.report);
            return Heard::Lost;
        case LoaderReceipt::Line::Open:
            break;
        }
        // Anything but one whole answer (an answer and a late one, one cut short) is none.
        switch (CheckLoaderReply(receipt.bytes.data(), receipt.count, line_.Kind(), statusMask)) {
        case LoaderAnswer::Good: return Heard::Good;
        case LoaderAnswer::Refused: return Heard::Refused;
        case LoaderAnswer::None: return Heard::None;
        }
        return Heard::None;
    }

    // Over TCP/IP a failed attempt is sent again after the response time.
    void RetryPause() {
        if (tcp_) host_.Pause(r_);
    }

    void Progress(uint32_t percent) {
        outcome_.bytesSent = true;
        host_.Progress(static_cast<int>(percent));
    }

    // ---- Ends ------------------------------------------------------------------------------

    LoaderOutcome End(LoaderOutcome::End end) {
        outcome_.end = end;
        return outcome_;
    }
    LoaderOutcome Stop() { return End(LoaderOutcome::End::Stopped); }

    // A give-up: its box, then the serial run stops, the TCP/IP run hands over.
    LoaderOutcome GiveUp(const QString& text, const QString& caption) {
        host_.Box(text, caption, MsgIcon::Warning);
        return End(tcp_ ? LoaderOutcome::End::HandOver : LoaderOutcome::End::Stopped);
    }

    // The connection went: the device closed it, or it failed (the socket reports
    // that itself). The end follows after twice the response time, handing over when
    // the loader was there.
    LoaderOutcome LineLost(LoaderReceipt::Line how, const QString& report) {
        if (how == LoaderReceipt::Line::Dropped)
            host_.Box("Disconnect !", "TCP/IP Error No.14", MsgIcon::Error);
        else
            host_.Box(report, request_.socketErrorCaption, MsgIcon::Error);
        line_.Close();
        host_.Pause(2 * r_);
        if (host_.StopRequested()) return Stop();
        return End(outcome_.loaderOpened ? LoaderOutcome::End::HandOver : LoaderOutcome::End::ReleaseOnly);
    }

    LoaderLine& line_;
    const LoaderUpdateRequest& request_;
    LoaderLinkState& state_;
    op::Host& host_;
    const bool tcp_;
    const bool wide_;
    const Captions& captions_;
    const int r_;
    LoaderOutcome outcome_;
    std::vector<uint8_t> loader_;
    const uint8_t* image_ = nullptr;
    uint32_t loaderSize_ = 0;
    uint32_t imageSize_ = 0;
    uint32_t total_ = 0;
};
}  // namespace

LoaderOutcome RunLoaderUpdate(LoaderLine& line, const LoaderUpdateRequest& request, LoaderLinkState& state,
                              op::Host& host) {
    return LoaderRun(line, request, state, host).Run();
}
