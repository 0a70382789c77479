#pragma once
// The device link: one serial port or one TCP socket carrying the command
// frames of the devices (NarrowFrame "$", WideFrame 0x19) and their replies.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/PosixSerialPort.h"
#include "platform/UniqueFd.h"

class ByteSource;
class SerialReplySource;

enum LinkModeValue : uint8_t { LinkSerial = 1, LinkTcp = 2 };

// How a reply is read. Single: the first frame that starts decides the exchange,
// as the command flows expect. PassForeign: the replies are read as a stream, as a
// bus scan needs them: a frame of another address is passed over and the bytes
// behind it are kept, the serial reader takes a backlog in 64-byte passes instead of
// giving up on it, and a serial line that hangs up ends the wait as a lost link.
enum class ReplyReading : uint8_t { Single, PassForeign };

// How long `bytes` take on a serial line at `baud` (start bit, 8 data bits, stop
// bit), in whole milliseconds rounded up.
uint32_t LineTimeMs(size_t bytes, uint32_t baud);

class COM_Class {
public:
    COM_Class();
    ~COM_Class();
    COM_Class(const COM_Class&) = delete;
    COM_Class& operator=(const COM_Class&) = delete;

    // Runs inside the WideFrame waits over TCP, which keep the window live: the
    // window sets it to message processing; tests and tools may leave it empty.
    std::function<void()> idle;

    // Opens the link of linkMode: the serial port portName at baudRate (raw 8N1),
    // or a TCP connection to ipAddress:tcpPort within connectTimeoutMs.
    int Open(uint32_t connectTimeoutMs);
    void Close();

    // Why the last Open failed, for the person connecting: the device path or
    // address:port it tried, and the reason. Both empty after an Open that succeeded.
    struct OpenFailure {
        std::string target;
        std::string reason;
    };
    OpenFailure openFailure;
    // What the link reaches, as a person names it: the serial device path (or the
    // name as given when it maps to none), or address:port.
    std::string Target();

    int TransactNarrow(uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                       const uint8_t* data, uint32_t timeoutMs);
    int TransactWide(uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                     const uint8_t* data, uint32_t timeoutMs, int32_t* deviceErrorNumber);

    // The framed exchange of a bus scan, its reply read as a stream (PassForeign).
    // `silenceMs` counts from the moment the request has left the port: on a serial
    // line the frame's time at baudRate is added (at 9600 baud an eleven-byte frame
    // is on the line for 11.5 ms), and every byte that arrives starts it again.
    int TransactStream(bool wide, uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                       const uint8_t* data, uint32_t silenceMs);

    static uint16_t Crc16(uint16_t start, const uint8_t* bytes, size_t count);

    int FlushSerialInput();
    int FlushSocketInput();
    int WriteRaw(const uint8_t* bytes, uint32_t count);
    int SendRaw(uint32_t count, const uint8_t* bytes);
    int ReadRaw(uint8_t* buffer, uint32_t capacity);

    // Reply readers, one per frame and transport.
    int ReadReplyNarrowSerial(uint32_t timeoutMs);
    int ReadReplyNarrowTcp(uint32_t timeoutMs);
    int ReadReplyWideSerial(uint32_t timeoutMs);
    int ReadReplyWideTcp(uint32_t timeoutMs);

    // The reply loops behind the readers, reading from any source: the serial line
    // (at most 64 bytes a pass, every byte is activity) and the socket (silence is
    // measured only when nothing is waiting; a WideFrame wait keeps the window live).
    // They check the reply against expectedAddress, command and packetNumber and
    // fill replyData, replyLength and replyStatus as the readers do.
    int ReadSerialReply(bool wide, SerialReplySource& line, uint32_t timeoutMs,
                        ReplyReading reading = ReplyReading::Single);
    int ReadSocketReply(bool wide, ByteSource& source, uint32_t timeoutMs,
                        ReplyReading reading = ReplyReading::Single);

    // Fields, in the order the device link keeps them.
    uint32_t serialOpen = 0;
    int32_t tcpOpen = 0;
    char portName[256] = "COM1";  // "COM1".."COM22" or a device path
    uint32_t baudRate = 19200;
    char ipAddress[20] = "";
    uint16_t tcpPort = 0;
    uint8_t replyData[1025] = {};
    uint8_t linkMode = LinkSerial;
    uint32_t replyLength = 0;
    UniqueFd socket;                // the TCP connection, while tcpOpen
    PosixSerialPort serialHandle;
    uint8_t txFrame[1028] = {};
    uint32_t expectedAddress = 0;
    uint32_t replyStatus = 0;
    uint8_t command = 0;
    uint8_t subCommand = 0;
    uint8_t packetNumber = 0;

    // Size in bytes of the last frame built in txFrame.
    size_t txLength = 0;

private:
    int OpenSerial();
    int OpenTcp(uint32_t connectTimeoutMs);
    // Records an Open failure and passes its result code on.
    int OpenFailed(int resultCode, std::string target, std::string reason);
    int Transact(bool wide, uint32_t address, uint8_t cmd, uint8_t sub, uint32_t dataLength,
                 const uint8_t* data, uint32_t timeoutMs, int32_t* deviceErrorNumber,
                 ReplyReading reading = ReplyReading::Single);
    int ReadReply(bool wide, bool tcp, uint32_t timeoutMs, ReplyReading reading = ReplyReading::Single);
};
