#include "toolkit/TClientSocket.h"

#include <QTcpSocket>

#include "platform/Interruption.h"
#include "platform/WireTrace.h"

#include "platform/MessageBoxes.h"

TClientSocket::TClientSocket(QObject* parent) : QObject(parent), socket_(new QTcpSocket(this)) {
    connect(socket_, &QTcpSocket::connected, this, [this] {
        if (OnConnect) OnConnect();
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        if (active_ && OnDisconnect) OnDisconnect();
        active_ = false;
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { FireRead(); });
    connect(socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { ReportError(e, socket_->errorString()); });
}

void TClientSocket::ReportError(QAbstractSocket::SocketError e, const QString& text) {
    // The peer closing is reported as a disconnect, not as an error.
    if (e == QAbstractSocket::RemoteHostClosedError) return;
    if (!active_) return;
    int code = kSocketErrorBase + static_cast<int>(e);
    if (OnError) OnError(code);
    if (socket_->state() == QAbstractSocket::UnconnectedState) active_ = false;
    // Shown once Qt has finished with the socket, not from inside its signal.
    if (code != 0) {
        const QString report = QString("Socket error: %1 (%2)").arg(text).arg(code);
        QMetaObject::invokeMethod(
            this, [this, report] { ShowMessage(report, ErrorCaption, MsgIcon::Error); }, Qt::QueuedConnection);
    }
}

void TClientSocket::FireRead() {
    if (!OnRead) return;
    const qint64 before = socket_->bytesAvailable();
    OnRead();
    // Qt announces only new bytes; what a handler left behind after taking a part
    // gets an event of its own, as the bytes waiting on a socket would.
    const qint64 after = socket_->bytesAvailable();
    if (after > 0 && after < before && !readAgainPosted_) {
        readAgainPosted_ = true;
        QMetaObject::invokeMethod(this, [this] {
            readAgainPosted_ = false;
            if (socket_->bytesAvailable() > 0) FireRead();
        }, Qt::QueuedConnection);
    }
}

TClientSocket::~TClientSocket() { Close(); }

bool TClientSocket::Active() const { return active_; }

bool TClientSocket::Connected() const { return socket_->state() == QAbstractSocket::ConnectedState; }

void TClientSocket::Open() {
    Close();
    active_ = true;
    if (ErrorInsideOpen) {
        ReportError(*ErrorInsideOpen, "refused at once");
        return;
    }
    socket_->connectToHost(Host, Port);
}

void TClientSocket::Close() {
    active_ = false;
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        QSignalBlocker quiet(socket_);
        socket_->abort();
    }
}

int TClientSocket::SendBuf(const void* bytes, int count) {
    if (!Connected()) return -1;
    // After a stop was asked for, no further byte goes to the device.
    if (interruption::Requested()) return -1;
    const qint64 n = socket_->write(static_cast<const char*>(bytes), count);
    socket_->flush();
    if (n > 0) wire_trace::Sent(TraceChannel::Socket, bytes, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int TClientSocket::ReceiveBuf(void* buffer, int capacity) {
    if (!Connected() && socket_->bytesAvailable() == 0) return -1;
    const qint64 n = socket_->read(static_cast<char*>(buffer), capacity);
    if (n > 0) wire_trace::Received(TraceChannel::Socket, buffer, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int TClientSocket::ReceiveLength() const { return static_cast<int>(socket_->bytesAvailable()); }
