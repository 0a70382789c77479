/*
 * Sends and receives datagrams through one QUdpSocket. Open must succeed before SendBuffer sends
 * anything. From then on readyRead drives ReadPending, which holds one datagram in current_ while
 * OnDataReceived runs, and ReadBuffer copies from it during that call only. Datagrams are reported
 * whoever sent them, so a handler that wants just the remote host's replies has to check the
 * sender with IsRemoteHost.
 */
#include "toolkit/TNMUDP.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>

#include "platform/Interruption.h"

namespace {
// A literal address as it is, else the first address the name resolves to,
// IPv4 preferred (the devices speak IPv4).
QHostAddress Resolve(const QString& host, QString* error) {
    const QString text = host.trimmed();
    if (text.isEmpty()) {
        *error = "no remote host";
        return {};
    }
    QHostAddress literal;
    if (literal.setAddress(text)) return literal;
    // The lookup blocks the calling thread until it ends; a literal address has already returned
    // above.
    const QHostInfo info = QHostInfo::fromName(text);
    const QList<QHostAddress> found = info.addresses();
    if (found.isEmpty()) {
        *error = QString("unknown host \"%1\"").arg(text);
        return {};
    }
    for (const QHostAddress& a : found)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    return found.first();
}
}  // namespace

TNMUDP::TNMUDP(QObject* parent) : QObject(parent), socket_(new QUdpSocket(this)) {
    connect(socket_, &QUdpSocket::readyRead, this, &TNMUDP::ReadPending);
}

TNMUDP::~TNMUDP() { Close(); }

bool TNMUDP::Open() {
    Close();
    error_.clear();
    // A failed lookup leaves remote_ null, so IsRemoteHost then matches no sender.
    remote_ = Resolve(RemoteHost, &error_);
    if (remote_.isNull()) return false;

    QHostAddress bindTo;
    if (remote_.isLoopback())
        bindTo = remote_.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                                     : QHostAddress(QHostAddress::LocalHost);
    else
        bindTo = remote_.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                     : QHostAddress(QHostAddress::AnyIPv4);
    // No address sharing: a second program on the same port would take our
    // acknowledgements.
    if (!socket_->bind(bindTo, LocalPort, QAbstractSocket::DontShareAddress)) {
        error_ = QString("local port %1: %2").arg(LocalPort).arg(socket_->errorString());
        socket_->abort();
        return false;
    }
    return true;
}

void TNMUDP::Close() {
    if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
}

bool TNMUDP::IsOpen() const { return socket_->state() == QAbstractSocket::BoundState; }

uint16_t TNMUDP::BoundPort() const { return IsOpen() ? socket_->localPort() : 0; }

bool TNMUDP::IsRemoteHost(const QHostAddress& from) const {
    return !remote_.isNull() && from.isEqual(remote_, QHostAddress::ConvertV4MappedToIPv4);
}

int TNMUDP::SendBuffer(const void* bytes, int count, TraceMask secret) {
    if (!IsOpen() || count < 0) return -1;
    // After a stop was asked for, no further datagram goes to the device.
    if (interruption::Requested()) return -1;
    const qint64 n = socket_->writeDatagram(static_cast<const char*>(bytes), count, remote_, RemotePort);
    // Traced only once the system has taken the datagram, so refused sends leave no entry; an
    // empty datagram returns 0 and is not traced either.
    if (n > 0) wire_trace::Sent(TraceChannel::Udp, bytes, static_cast<size_t>(n), secret);
    return n < 0 ? -1 : static_cast<int>(n);
}

int TNMUDP::ReadBuffer(void* buffer, int capacity) {
    if (!reporting_ || capacity <= 0) return 0;
    // Nothing is consumed: a 10-byte datagram read with capacity 4 gives its first 4 bytes, and a
    // second call in the same event starts at the first byte again.
    const int n = std::min(capacity, static_cast<int>(current_.size()));
    std::memcpy(buffer, current_.constData(), static_cast<size_t>(n));
    return n;
}

void TNMUDP::ReadPending() {
    // One readyRead can stand for several waiting datagrams, so the loop drains the queue instead
    // of expecting a signal for each.
    while (socket_->hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_->receiveDatagram();
        if (!d.isValid()) break;
        current_ = d.data();
        wire_trace::Received(TraceChannel::Udp, current_.constData(), static_cast<size_t>(current_.size()));
        // Opens ReadBuffer for the length of the handler call; with the flag off it returns 0.
        reporting_ = true;
        if (OnDataReceived)
            OnDataReceived(static_cast<int>(current_.size()), d.senderAddress(), static_cast<uint16_t>(d.senderPort()));
        reporting_ = false;
        current_.clear();
        // The handler may have closed the component.
        if (!IsOpen()) break;
    }
}
