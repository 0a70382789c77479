#include "app/isp/WindowDatagramChannel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

#include "app/TForm1.h"
#include "platform/Interruption.h"
#include "toolkit/TLabeledEdit.h"
#include "toolkit/TNMUDP.h"

WindowDatagramChannel::WindowDatagramChannel(TForm1& form) : form_(form) {
    form_.NMUDP1->OnDataReceived = [this](int, const QHostAddress& from, uint16_t port) { DataReceived(from, port); };
}

WindowDatagramChannel::~WindowDatagramChannel() { form_.NMUDP1->OnDataReceived = nullptr; }

bool WindowDatagramChannel::Open(QString* error) {
    form_.NMUDP1->RemoteHost = form_.IP->currentText();
    form_.PORT->SetText(QString::number(form_.UdpDevicePort));
    form_.NMUDP1->RemotePort = form_.PORT->Text().toUShort();
    if (!form_.NMUDP1->Open()) {
        *error = form_.NMUDP1->ErrorText();
        return false;
    }
    // The device is held on its update port now: the connect row says so.
    form_.ShowConnectRow();
    return true;
}

void WindowDatagramChannel::Send(const std::vector<uint8_t>& datagram, TraceMask secret) {
    // A datagram the system refuses is simply not acknowledged; the wait decides.
    form_.NMUDP1->SendBuffer(datagram.data(), static_cast<int>(datagram.size()), secret);
}

std::optional<std::vector<uint8_t>> WindowDatagramChannel::Receive(int ticks, const Answers& answers) {
    received_.reset();
    answers_ = &answers;
    form_.UdpWaitTicks = std::max(ticks, 0);
    // Timer5 counts the wait down; it always runs, and a wait must never outlive it.
    if (!form_.Timer5->isActive()) form_.Timer5->start();
    // Sleeps in the event loop until a datagram, a tick or a close arrives; the
    // receive event and Timer5 run in here.
    while (form_.UdpWaitTicks != 0 && !received_ && !form_.UdpTransferStopped && !interruption::Requested())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    answers_ = nullptr;
    // A datagram that came with the last tick is too late.
    if (form_.UdpWaitTicks == 0 || form_.UdpTransferStopped || interruption::Requested()) return std::nullopt;
    return std::move(received_);
}

void WindowDatagramChannel::DataReceived(const QHostAddress& from, uint16_t port) {
    // Only the device being updated may answer, from its address and update port,
    // and only a wait takes an answer; anything else is dropped unread (the
    // component discards what its handler does not take).
    if (!answers_ || !form_.NMUDP1->IsRemoteHost(from) || port != form_.NMUDP1->RemotePort) return;
    // Only the first answer of a wait counts, also when several arrive at once.
    if (received_) return;
    std::vector<uint8_t> datagram(kReceiveLimit);
    const int n = form_.NMUDP1->ReadBuffer(datagram.data(), static_cast<int>(datagram.size()));
    datagram.resize(static_cast<size_t>(std::max(n, 0)));
    if ((*answers_)(datagram)) received_ = std::move(datagram);
}
