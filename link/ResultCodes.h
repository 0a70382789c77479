#pragma once
// Result codes of the device link. 0 is success; an exchange returns the reply's
// data length (1..1024) on success and one of these negative codes otherwise.
#include <QString>
#include <QStringList>

namespace rc {
constexpr int OK = 0;
constexpr int OpenFailed = -1;           // the serial port cannot be opened
constexpr int LineSettingsFailed = -2;   // applying the port's line settings failed
constexpr int BadAddress = -3;           // not a dotted IPv4 address
constexpr int NoSocket = -4;
constexpr int NonBlockingFailed = -5;
constexpr int ConnectTimeout = -6;       // also: more than 64 bytes waiting at the serial port
constexpr int SerialBacklog = -6;
constexpr int ConnectRefused = -7;
constexpr int ConnectError = -8;
constexpr int BadMode = -9;
constexpr int ReplyTimeout = -10;
constexpr int WrongAddress = -11;
constexpr int WrongPacket = -12;
constexpr int BadLength = -13;
constexpr int TooLong = -14;
constexpr int BadCrc = -15;
constexpr int BadEndByte = -16;
constexpr int SerialReadError = -17;
constexpr int PeerClosed = -18;
constexpr int SocketError = -19;
constexpr int DeviceError = -20;
constexpr int DeviceCrcError = -21;
constexpr int DeviceCommandError = -22;
constexpr int DeviceTableUnsupported = -23;
constexpr int DeviceUnknownStatus = -24;
constexpr int WrongCommand = -25;
constexpr int PortNotOpen = -26;
constexpr int PortFailure = -27;
}  // namespace rc

// The 27 lines of the result-code table shown on the ErrorCode_Description page,
// in order from -1 to -27, each beginning with a blank.
const QStringList& ResultCodeLines();
