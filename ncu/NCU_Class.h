#pragma once
// Client of a network control unit: a gateway on the LAN through which the devices
// behind it are reached. One TCP connection at a time, opened with a login, used for
// relayed device commands and long chunked writes, closed explicitly.
//
// The access code is handed in by the caller (it is a setting) and never printed.
// Every wait except the login's keeps the window live: it processes pending window
// messages at least every 10 ms while it blocks in poll.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ncu/NcuMessage.h"
#include "platform/ByteSource.h"
#include "platform/UniqueFd.h"
#include "platform/WireTrace.h"

// NCU_Class::Connect results.
namespace ncu_connect {
constexpr int OK = 0;
constexpr int Refused = -12;            // the unit refused the login
constexpr int BadAddress = -13;         // not a dotted IPv4 address
constexpr int NoSocket = -14;
constexpr int NonBlockingFailed = -15;
constexpr int Timeout = -16;            // the connection did not complete in time
constexpr int Failed = -17;             // the connection failed
constexpr int NotWritable = -18;
constexpr int SendFailed = -19;
constexpr int Closed = -20;             // the unit closed the connection during the wait
constexpr int NoReply = -21;            // no complete reply in time
constexpr int ReceiveError = -22;
constexpr int BadReply = -23;           // malformed reply, or a status other than 0 and 1
}  // namespace ncu_connect

// NCU_Class::Transfer results (a reply's data length, 0 or more, on success).
namespace ncu_transfer {
constexpr int DeviceError = -1;         // status 1: the error number is returned
constexpr int ReadinessFailed = -2;
constexpr int Closed = -3;              // the unit closed the connection
constexpr int ReceiveError = -4;
constexpr int SendFailed = -6;
constexpr int BadReply = -7;            // malformed, or carrying data where none belongs
constexpr int Timeout = -8;
// Status s of 2 or more gives -7 - s (-9 and below).
}  // namespace ncu_transfer

// Sends every byte; 0 when all went out, -1 on a socket error.
int NcuSendAll(int socket, const uint8_t* bytes, size_t length, TraceMask secret = {});

class NCU_Class {
public:
    NCU_Class();
    ~NCU_Class();  // closes an open connection (no wait)
    NCU_Class(const NCU_Class&) = delete;
    NCU_Class& operator=(const NCU_Class&) = delete;

    // Runs inside the waits that keep the window live (the request waits and the
    // half second after a disconnect): the window sets it to message processing;
    // tests and tools may leave it empty.
    std::function<void()> idle;

    // Connects to the unit at ipAddress (dotted IPv4) on `port` and logs in with
    // accessCode, waiting at most timeoutSeconds for the connection and again for
    // the login's answer (this wait processes no window messages). 0: logged in, the
    // socket is stored here and in *socketOut. Otherwise a negative ncu_connect code
    // and *socketOut is -1. A connection still open from before is closed first.
    int Connect(int* socketOut, const char* ipAddress, const char* accessCode, uint32_t timeoutSeconds);

    // Sends one request and waits for its reply. The reply's data are copied to
    // reply, at most replyCapacity bytes; the result is the number of bytes copied
    // (replyLength keeps the length the unit sent, so a cut reply can be told) and
    // *errorNumber is 0. Status 1: *errorNumber gets the unit's error number and the
    // result is -1. Request codes 0x0205 and 0x0210 run the chunked write of the
    // data instead (result 0 on success; reply is not used).
    int Transfer(int socket, int requestCode, uint32_t dataLength, const uint8_t* data, uint8_t* reply,
                 uint32_t replyCapacity, uint32_t timeoutSeconds, int32_t* errorNumber);

    // Closes this object's connection (the unit sees a reset), if it has one, and
    // then keeps the window live for half a second, the pause the unit needs before
    // it takes a new connection. Only the object's own descriptor is ever closed: a
    // number a caller kept from an earlier connection may belong to another file by
    // now.
    void Disconnect();

    // Waits for the reply that carries `sequence`, skipping replies to other
    // requests; the time-out runs from the start or from the last bytes received.
    // Result: the reply's data length (its data are in buffer behind the header) or
    // a negative ncu_transfer code; *errorNumber as for Transfer.
    int NcuWaitReply(int socket, uint8_t sequence, uint32_t timeoutSeconds, int32_t* errorNumber);
    // The same wait, reading from any byte source (the unit's socket, or pieces fed
    // by a test): the unit's messages are one stream, and the result does not
    // depend on how the transport cut it.
    int NcuWaitReply(ByteSource& source, uint8_t sequence, uint32_t timeoutSeconds, int32_t* errorNumber);

    // The wait for the login's answer (sequence loginSequence) in a small buffer of
    // its own; 0 or a negative ncu_connect code. It processes no window messages.
    static int WaitLoginReply(ByteSource& source, uint8_t loginSequence, uint32_t timeoutSeconds);

    int32_t connected = 0;          // 1 while a logged-in connection is open
    UniqueFd socket;                // the connection; none while not connected
    uint8_t buffer[kNcuBufferSize] = {};
    uint8_t sequence = 0;           // next message's sequence number; wraps, never reset
    uint16_t port = kNcuPort;       // the unit's TCP port
    uint32_t replyLength = 0;       // data length of the last reply taken by Transfer

private:
    int Drain(int socket);
    int SendRequest(int socket, int requestCode, uint32_t dataLength, const uint8_t* data, uint8_t seq);
    int ChunkedWrite(int socket, uint32_t dataLength, const uint8_t* data, uint32_t timeoutSeconds,
                     int32_t* errorNumber);
    void CloseOwnSocket();
};
