#pragma once
// The network update's transfer as one operation: the image goes to the device
// over a datagram channel, one acknowledged datagram at a time - start (device
// family and the image's information item), the device's pause to reorganise its
// flash, size, 256-byte blocks, end (the confirmation code the device wants). Each
// datagram is tried three times. The transfer holds everything it works on and
// reaches the network only through its channel, so several can run at once.
//
// What belongs to the surroundings comes through NetworkTransferHost: showing the
// progress bar, and the link-state text a repeated block leaves.
#include <QString>
#include <cstdint>
#include <vector>

#include "isp/DatagramChannel.h"
#include "isp/UpdateDatagrams.h"
#include "route/OperationHost.h"

class NetworkTransferHost : public virtual op::Host {
public:
    // The start is over: the transfer's progress becomes visible.
    virtual void BeginProgress() {}
    // The link-state text: a block whose acknowledgement failed shows "waiting error".
    virtual void LinkState(const QString&) {}
};

struct NetworkTransferRequest {
    std::vector<uint8_t> infoItem;      // the start datagram's information item
    std::vector<uint8_t> image;         // the bytes to send (ISP area and erased tail cut)
    ConfirmationCode confirmationCode{};  // what the end datagram carries
    QString caption;                    // caption of the failure and success boxes (the file)
};

// Sends nothing; waits up to `ticks` ticks on `channel` for the acknowledgement of
// `sent`: its length (6 or more) when good, -1 on time-out, stop or a datagram
// shorter than 6 bytes, -2 when its status is not 0. A late or repeated answer to
// an earlier datagram is no answer to `sent` and is passed over.
int AwaitAcknowledgement(DatagramChannel& channel, const std::vector<uint8_t>& sent, int ticks);

class NetworkTransfer {
public:
    // Each datagram is tried this often; an acknowledgement is awaited 50 ticks (5 s).
    static constexpr int kAttempts = 3;
    static constexpr int kAcknowledgementTicks = 50;
    // The device reorganises its flash after the start datagram before it takes the size.
    static constexpr int kAfterStartMs = 2000;
    static constexpr int kStartRetryMs = 100;

    NetworkTransfer(DatagramChannel& channel, NetworkTransferHost& host, NetworkTransferRequest request);

    enum class Outcome {
        ChannelUnavailable,  // the channel did not open (said in a box)
        Stopped,             // a stop ended it; nothing more was sent or said
        HeaderFailed,        // the size went unacknowledged three times
        BlockFailed,         // a block went unacknowledged three times
        EndFailed,           // every block went, the end was not acknowledged
        Succeeded,           // the device acknowledged the end
    };
    Outcome Run();
    // Whether the device acknowledged some datagram with a status other than 0: it
    // said no, where a failure without it means it stayed silent.
    bool Refused() const { return refused_; }

private:
    // Awaits the acknowledgement of `sent` and notes a refusal.
    int Acknowledgement(const std::vector<uint8_t>& sent);

    void Start();
    // Sends `datagram` up to kAttempts times until it is acknowledged.
    bool Deliver(const std::vector<uint8_t>& datagram, bool noteFailures);

    DatagramChannel& channel_;
    NetworkTransferHost& host_;
    NetworkTransferRequest request_;
    bool refused_ = false;
};
