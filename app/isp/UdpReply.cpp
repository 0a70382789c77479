// The network update's datagram exchange: sending one datagram to the device and
// waiting, with the window live, for its acknowledgement.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "isp/UpdateDatagrams.h"
#include "platform/Interruption.h"
#include "toolkit/TNMUDP.h"

void TForm1::SendUdpDatagram(const std::vector<uint8_t>& datagram, TraceMask secret) {
    UdpTxLength = static_cast<int32_t>(std::min(datagram.size(), sizeof UdpTx));
    std::memcpy(UdpTx, datagram.data(), static_cast<size_t>(UdpTxLength));
    // A datagram the system refuses is simply not acknowledged; the wait decides.
    NMUDP1->SendBuffer(UdpTx, UdpTxLength, secret);
}

int TForm1::WaitUdpReply(int ticks) {
    UdpRxLength = 0;
    UdpWaitTicks = std::max(ticks, 0);
    // Timer5 counts the wait down; it always runs, and a wait must never outlive it.
    if (!Timer5->isActive()) Timer5->start();
    // Sleeps in the event loop until a datagram, a tick or a close arrives; the
    // receive event and Timer5 run in here.
    while (UdpWaitTicks != 0 && UdpRxLength == 0 && !UdpTransferStopped && !interruption::Requested())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A datagram that came with the last tick is too late.
    if (UdpWaitTicks == 0 || UdpTransferStopped || interruption::Requested()) return -1;
    return CheckAcknowledgement(UdpRx, UdpRxLength, UdpTx, static_cast<size_t>(UdpTxLength));
}

void TForm1::NMUDP1DataReceived(int NumberBytes, const QHostAddress& FromIP, uint16_t Port) {
    (void)NumberBytes;
    (void)Port;
    // Only the device being updated may acknowledge; anything else is dropped
    // unread (the component discards what its handler does not take).
    if (!NMUDP1->IsRemoteHost(FromIP)) return;
    // Only the first answer of a wait counts, also when several arrive at once.
    if (UdpRxLength != 0) return;
    uint8_t datagram[sizeof UdpRx];
    const int n = NMUDP1->ReadBuffer(datagram, static_cast<int>(sizeof datagram));
    // A late or duplicated acknowledgement of an earlier datagram is no answer to the
    // one sent: counted, it would fail that one, each repeat would then meet the
    // previous one's answer in turn, and the end would report "Upload error" for an
    // image the device took whole. The wait goes on for the answer.
    if (AnswersOtherDatagram(datagram, n, UdpTx, static_cast<size_t>(UdpTxLength))) return;
    std::memcpy(UdpRx, datagram, static_cast<size_t>(n));
    UdpRxLength = n;
}
