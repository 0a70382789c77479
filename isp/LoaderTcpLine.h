#pragma once
// The loader's TCP line: a connection to the device's address and port, opened
// without blocking so the run can give the device its time to accept.
#include <QString>
#include <cstdint>

#include "isp/LoaderLine.h"

class LoaderTcpLine : public LoaderLine {
public:
    LoaderTcpLine(QString address, uint16_t port, const StopEvent* stop)
        : address_(std::move(address)), port_(port), stop_(stop) {}
    ~LoaderTcpLine() override { Close(); }
    LoaderTcpLine(const LoaderTcpLine&) = delete;
    LoaderTcpLine& operator=(const LoaderTcpLine&) = delete;

    LoaderLineKind Kind() const override { return LoaderLineKind::Tcp; }
    LoaderConnect Connect(int waitMs) override;
    void Write(const uint8_t* frame, size_t length) override;
    LoaderReceipt Await(int waitMs, int settleMs) override;
    void Close() override;

private:
    // Takes what waits on the socket; false once the connection is gone (lost_ says how).
    bool Receive(LoaderReceipt* into);

    QString address_;
    uint16_t port_;
    const StopEvent* stop_;
    int fd_ = -1;
    // The connection went since the last look: Dropped or Failed, with its report.
    LoaderReceipt::Line lost_ = LoaderReceipt::Line::Open;
    QString lostReport_;
};

// The socket component's report of a failed connection: "Socket error: <what> (<code>)".
QString LoaderSocketErrorReport(int error);
