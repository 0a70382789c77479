#pragma once
// One local UDP port shared by several network updates in one program. The devices
// answer to the tool's update port, so every update running at once sends from that
// one port and one socket receives every acknowledgement; each update gets a channel
// of its own, which sees only the datagrams of its device's address and port.
//
// The socket is bound when the first channel opens: on the loopback address when
// that channel's device is on this machine (no port opens to the network for a
// local device), else on every address. A receiving thread waits in poll() for
// datagrams and hands each one to the channel waiting for its sender; a datagram
// from any other sender is dropped and counted. A channel's wait takes what its
// device sent since the channel's last send, so an answer quicker than the start
// of the wait still counts. The channels may be used from different threads at once.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "isp/DatagramChannel.h"

// A channel of a SharedDatagramSocket can also be stopped from another thread: its
// current wait ends at once and it sends nothing more.
class StoppableDatagramChannel : public DatagramChannel {
public:
    virtual void Stop() = 0;
};

class SharedDatagramSocket {
public:
    // `localPort` 0 binds a free port. A wait counts ticks of `tickMs` (tests
    // shorten them; the devices' time-outs are DatagramChannel::kTickMs ticks).
    explicit SharedDatagramSocket(uint16_t localPort, int tickMs = DatagramChannel::kTickMs);
    // Ends every wait, stops the receiving thread and closes the socket. Channels
    // that outlive it open no more and receive nothing.
    ~SharedDatagramSocket();
    SharedDatagramSocket(const SharedDatagramSocket&) = delete;
    SharedDatagramSocket& operator=(const SharedDatagramSocket&) = delete;

    // A channel to the device at `address` (a dotted IPv4 address or a name,
    // resolved when it opens) and `port`. One device has one open channel at a time.
    std::unique_ptr<StoppableDatagramChannel> ChannelTo(QString address, uint16_t port);

    // The port bound (0 until the first channel opened).
    uint16_t LocalPort() const;
    // Datagrams dropped because no open channel belongs to their sender.
    size_t StrayDatagrams() const;

    struct Core;   // what the channels share with the socket; they may outlive it
    struct Inbox;  // what one channel's wait receives

private:
    std::shared_ptr<Core> core_;
};

