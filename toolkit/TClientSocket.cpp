#include "toolkit/TClientSocket.h"

#include <QTcpSocket>

TClientSocket::TClientSocket(QObject* parent) : QObject(parent), socket_(new QTcpSocket(this)) {
    connect(socket_, &QTcpSocket::connected, this, [this] {
        if (OnConnect) OnConnect();
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        if (active_ && OnDisconnect) OnDisconnect();
        active_ = false;
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        if (OnRead) OnRead();
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // The peer closing is reported as a disconnect, not as an error.
        if (e == QAbstractSocket::RemoteHostClosedError) return;
        const bool wasActive = active_;
        if (wasActive && OnError) OnError(static_cast<int>(e));
        if (socket_->state() == QAbstractSocket::UnconnectedState) active_ = false;
    });
}

TClientSocket::~TClientSocket() { Close(); }

bool TClientSocket::Active() const { return active_; }

bool TClientSocket::Connected() const { return socket_->state() == QAbstractSocket::ConnectedState; }

void TClientSocket::Open() {
    Close();
    active_ = true;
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
    const qint64 n = socket_->write(static_cast<const char*>(bytes), count);
    socket_->flush();
    return static_cast<int>(n);
}

int TClientSocket::ReceiveBuf(void* buffer, int capacity) {
    if (!Connected() && socket_->bytesAvailable() == 0) return -1;
    return static_cast<int>(socket_->read(static_cast<char*>(buffer), capacity));
}

int TClientSocket::ReceiveLength() const { return static_cast<int>(socket_->bytesAvailable()); }
