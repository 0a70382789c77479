#pragma once
// A non-blocking TCP client socket component on Qt's event loop: host and port,
// Open starts the connect and returns at once, the four events fire on the
// user-interface thread. Closing it from code fires no event; only the peer's
// close fires OnDisconnect and only a failure fires OnError.
#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QTcpSocket;

inline constexpr int kSocketErrorBase = 1000;

class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    QString Host;
    uint16_t Port = 0;

    // True from Open until the connection is closed or has failed.
    bool Active() const;
    bool Connected() const;
    void Open();
    void Close();

    // The connection's send and receive; -1 when not connected.
    int SendBuf(const void* bytes, int count);
    int ReceiveBuf(void* buffer, int capacity);
    int ReceiveLength() const;

    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    // Fires when bytes arrive, and again while bytes that a handler left after
    // reading some are still waiting.
    std::function<void()> OnRead;
    // The error code is kSocketErrorBase plus the socket's error as Qt numbers it
    // (QAbstractSocket::SocketError, which starts at 0), so no error is 0. A handler
    // that sets it to 0 has dealt with the error; otherwise the component reports it
    // in an error box captioned ErrorCaption once the handler returns.
    std::function<void(int& ErrorCode)> OnError;
    QString ErrorCaption;

    // An error Open reports from inside itself before it returns, as a platform may
    // for an address it refuses at once (loopback never does; tests set it).
    std::optional<QAbstractSocket::SocketError> ErrorInsideOpen;

private:
    void FireRead();
    void ReportError(QAbstractSocket::SocketError e, const QString& text);

    QTcpSocket* socket_;
    bool active_ = false;
    bool readAgainPosted_ = false;
};
