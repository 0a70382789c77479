#pragma once
// Result codes of the device link. 0 is success; an exchange returns the reply's
// data length (1..1024) on success and one of these negative codes otherwise.
#include <QString>
#include <QStringList>
#include <cstdint>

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

// Where a result came from. The device link and the network control unit's client
// number their failures each in their own way, and the numbers overlap: -3 is an
// address that is no IPv4 address on the link and a connection the unit closed at
// the unit; -12 a reply with another packet number on the link and a unit status of
// 5 (or, at login, a refused access code). A number means something only together
// with its source.
enum class ResultSource : uint8_t { Link, Unit, UnitLogin };

// One command's outcome as a flow keeps it: the carrier's number, shown in the
// failure boxes as it is ("ERROR No. -12"), and the carrier that gave it.
struct Result {
    ResultSource source = ResultSource::Link;
    int code = 0;  // 0 or the answer's data length on success, else a negative code

    bool Failed() const { return code < 0; }
    // True only for the link's own code linkCode, never for a unit's equal number.
    bool IsLink(int linkCode) const { return source == ResultSource::Link && code == linkCode; }
};
inline constexpr Result LinkResult(int code) { return {ResultSource::Link, code}; }
// NCU_Class::Transfer's results, and NCU_Class::Connect's.
inline constexpr Result UnitResult(int code) { return {ResultSource::Unit, code}; }
inline constexpr Result UnitLoginResult(int code) { return {ResultSource::UnitLogin, code}; }

// The line of the result-code table that explains `result`: only a link code has
// one; a unit's number, success and a code outside the table give an empty text.
QString ResultCodeLine(Result result);

// Why the link is gone, for the link's failures after which no reply can come (the
// port or the connection went away); "" for every other result.
QString LinkLossReason(int linkCode);
