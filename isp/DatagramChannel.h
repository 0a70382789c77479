#pragma once
// The way a network update reaches its device: datagrams to one device, and the
// datagrams that device sends back. The window carries them over its UDP component;
// a program running several updates at once can give each update a channel of its
// own on one shared socket, which hands every datagram to the channel of the
// address and port it came from.
//
// Either way a datagram is the device's answer only when it comes from the address
// and the port the update sends to: the device answers from its update port, and
// several devices may share one address (behind a router's forwarded ports, or
// simulated on one machine). Anything else is read and dropped.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/WireTrace.h"

class DatagramChannel {
public:
    // Of a datagram from the device, this much is read; the rest is dropped.
    static constexpr size_t kReceiveLimit = 512;
    // A wait is counted in ticks of this length.
    static constexpr int kTickMs = 100;
    // Whether a datagram from the device answers the wait it arrives in. One it
    // refuses is dropped and the wait goes on.
    using Answers = std::function<bool(const std::vector<uint8_t>& datagram)>;

    virtual ~DatagramChannel() = default;

    // Makes the channel ready to carry datagrams to the device. False, with the
    // reason in `error`, when it cannot (its local port is taken, the device's
    // address does not resolve). The channel's owner closes it again.
    virtual bool Open(QString* error) = 0;
    // Sends one datagram to the device; the wire trace shows `secret` masked. A
    // datagram the system refuses is simply not answered: the wait decides.
    virtual void Send(const std::vector<uint8_t>& datagram, TraceMask secret) = 0;
    // Waits up to `ticks` ticks for the first datagram from the device that
    // `answers` takes, and returns it (at most kReceiveLimit bytes). Nothing when
    // the ticks ran out, also when the datagram came with the last tick, or when
    // the wait was stopped. Only datagrams that arrive during a wait count.
    virtual std::optional<std::vector<uint8_t>> Receive(int ticks, const Answers& answers) = 0;
};
