#pragma once
// A UDP component on Qt's event loop: a local port to receive on, one remote host
// and port to send to, a buffer sent as one datagram, and a receive event with the
// sender's address on the user-interface thread.
//
// Open resolves the remote host once and binds the local port on the address
// family that host needs (on the loopback address when the host is a loopback
// address, so a local device never opens a port to the network). Datagrams only
// ever go to the resolved remote host. Close releases the port.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/WireTrace.h"

class QUdpSocket;

class TNMUDP : public QObject {
    Q_OBJECT
public:
    explicit TNMUDP(QObject* parent = nullptr);
    ~TNMUDP() override;

    // 0 binds any free port.
    uint16_t LocalPort = 0;
    // An address, or a name resolved when the component opens.
    QString RemoteHost;
    uint16_t RemotePort = 0;

    // Resolves RemoteHost and binds LocalPort (closing first if open); false with
    // ErrorText set when either fails.
    bool Open();
    void Close();
    bool IsOpen() const;
    // The port actually bound (LocalPort, or the free one chosen for 0); 0 when closed.
    uint16_t BoundPort() const;
    // The address Open resolved RemoteHost to.
    QHostAddress RemoteAddress() const { return remote_; }
    // True when `from` is the remote host (an IPv4 address also in its mapped form).
    bool IsRemoteHost(const QHostAddress& from) const;
    QString ErrorText() const { return error_; }

    // Sends count bytes as one datagram to the remote host; the number sent, or -1
    // when the component is not open or the system refused the datagram.
    // `secret`: bytes the wire trace shows masked.
    int SendBuffer(const void* bytes, int count, TraceMask secret = {});
    // Inside OnDataReceived: copies up to capacity bytes of the datagram being
    // reported and returns how many. What the handler does not read is dropped
    // when the event returns, so a datagram never blocks the next one.
    int ReadBuffer(void* buffer, int capacity);

    // One call per datagram received, on the user-interface thread.
    std::function<void(int NumberBytes, const QHostAddress& FromIP, uint16_t Port)> OnDataReceived;

private:
    void ReadPending();

    QUdpSocket* socket_;
    QHostAddress remote_;
    QString error_;
    QByteArray current_;      // the datagram being reported
    bool reporting_ = false;
};
