#pragma once
// The network update's channel in the window: NMUDP1 carries the datagrams to the
// device at IP, and a wait sleeps in the event loop while Timer5 counts its ticks
// down, so the window stays live and a close ends the wait at once.
#include <QHostAddress>
#include <cstdint>
#include <optional>
#include <vector>

#include "isp/DatagramChannel.h"

class TForm1;

class WindowDatagramChannel : public DatagramChannel {
public:
    // Takes NMUDP1's receive event for its lifetime; without a channel, whatever
    // arrives is dropped unread.
    explicit WindowDatagramChannel(TForm1& form);
    ~WindowDatagramChannel() override;
    WindowDatagramChannel(const WindowDatagramChannel&) = delete;
    WindowDatagramChannel& operator=(const WindowDatagramChannel&) = delete;

    // Aims NMUDP1 at the device's update port (PORT shows it meanwhile) and binds
    // its local port; the connect row then shows the device held.
    bool Open(QString* error) override;
    void Send(const std::vector<uint8_t>& datagram, TraceMask secret) override;
    std::optional<std::vector<uint8_t>> Receive(int ticks, const Answers& answers) override;

private:
    void DataReceived(const QHostAddress& from, uint16_t port);

    TForm1& form_;
    const Answers* answers_ = nullptr;  // set while a wait runs
    std::optional<std::vector<uint8_t>> received_;
};
