#pragma once
// The loader's serial line: the port the link used, at the rate and frame the boot
// loaders speak (19200 baud, 8N1), whatever rate the link was set to.
#include <QString>

#include "isp/LoaderLine.h"
#include "platform/PosixSerialPort.h"

class LoaderSerialLine : public LoaderLine {
public:
    explicit LoaderSerialLine(const StopEvent* stop) : stop_(stop) {}
    // Opens the device path; false with FailureReason() set. A line that did not
    // open still runs: it finds no answers.
    bool Open(const std::string& devicePath);
    const QString& FailureReason() const { return failure_; }
    bool IsOpen() const { return port_.IsOpen(); }

    LoaderLineKind Kind() const override { return LoaderLineKind::Serial; }
    LoaderConnect Connect(int) override { return {}; }
    void Write(const uint8_t* frame, size_t length) override;
    LoaderReceipt Await(int waitMs, int settleMs) override;
    void Close() override { port_.Close(); }

private:
    const StopEvent* stop_;
    PosixSerialPort port_{TraceChannel::Comm};
    QString failure_;
};
