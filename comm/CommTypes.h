#pragma once
// The vocabulary of the serial port component: line settings, options, event types,
// the port status record, the handler types and the exception every failure throws.
// Ordinals of the enumerations are fixed: settings are kept and compared by them.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>

class QObject;

enum TBaudRate : uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
    br38400, br56000, br57600, br115200, br128000, br256000
};
enum TParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits : uint8_t { sb10, sb15, sb20 };
enum TDataBits : uint8_t { da4, da5, da6, da7, da8 };
enum TFlowControl : uint8_t { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };
enum TCommOption : uint8_t { coParityCheck, coDsrSensitivity, coIgnoreXOff, coErrorChar, coNullStrip };
enum TCommEventType : uint8_t {
    evBreak, evCts, evDsr, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty
};

// Bits per second of each TBaudRate.
uint32_t BaudRateBitsPerSecond(TBaudRate rate);

// A set of enumeration values, as the component's set-valued properties hold them.
template <typename E, unsigned N>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> items) {
        for (E e : items) bits_ |= Bit(e);
    }
    static constexpr TEnumSet All() {
        TEnumSet s;
        s.bits_ = (1u << N) - 1;
        return s;
    }
    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr TEnumSet& operator<<(E e) { bits_ |= Bit(e); return *this; }
    constexpr TEnumSet& operator>>(E e) { bits_ &= ~Bit(e); return *this; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint32_t Bits() const { return bits_; }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    static constexpr uint32_t Bit(E e) { return 1u << static_cast<unsigned>(e); }
    uint32_t bits_ = 0;
};
using TCommEventTypes = TEnumSet<TCommEventType, 9>;
using TCommOptions = TEnumSet<TCommOption, 5>;

// Bits of an event mask, as the event thread reports it and OnComStatEvent receives it.
enum CommEventBits : unsigned long {
    EvMaskRxChar = 0x01, EvMaskRxFlag = 0x02, EvMaskTxEmpty = 0x04, EvMaskCts = 0x08,
    EvMaskDsr = 0x10, EvMaskRlsd = 0x20, EvMaskBreak = 0x40, EvMaskError = 0x80,
    EvMaskRing = 0x100,
};
unsigned long CommEventMaskBit(TCommEventType event);
unsigned long CommEventMask(TCommEventTypes events);

// Error flags read and cleared with the port status (OnError's Errors).
enum CommErrorFlags : int {
    CeRxOver = 0x01,    // input lost because the driver's buffer was full
    CeOverrun = 0x02,   // the receiver overran
    CeRxParity = 0x04,  // parity error
    CeFrame = 0x08,     // framing error
    CeBreak = 0x10,     // break received
};

// Extended line functions of EscapeComm.
enum CommEscapeFunction : int {
    EscSetXOff = 1, EscSetXOn = 2, EscSetRts = 3, EscClrRts = 4, EscSetDtr = 5,
    EscClrDtr = 6, EscResetDev = 7, EscSetBreak = 8, EscClrBreak = 9,
};

// The port status read together with the error flags: why output is held, and the
// two queue counts.
struct COMSTAT {
    bool fCtsHold = false;   // output waits for CTS
    bool fDsrHold = false;   // output waits for DSR
    bool fRlsdHold = false;  // output waits for carrier detect
    bool fXoffHold = false;  // output waits because XOFF was received
    bool fXoffSent = false;  // output waits because XOFF was sent
    bool fEof = false;
    bool fTxim = false;
    unsigned long cbInQue = 0;
    unsigned long cbOutQue = 0;
};

// Event handlers. Sender is always the component.
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TCommErrorEvent = std::function<void(QObject* Sender, int Errors)>;
using TCommRxCharEvent = std::function<void(QObject* Sender, unsigned long Count)>;
using TCommComStatEvent = std::function<void(QObject* Sender, unsigned long Status, COMSTAT ComStat)>;

// Texts of the component's failures; "%d" takes the error number.
inline constexpr const char* kCommPortAlreadyOpen = "Port already assigned (open) (Error: %d)";
inline constexpr const char* kCommBuffersFailed = "Error initializing Read/Write Buffers (Error: %d)";
inline constexpr const char* kCommTimeoutsFailed = "Error updating CommTimeouts (Error: %d)";
inline constexpr const char* kCommSettingsFailed = "Error updating DataControlBlock (Error: %d)";
inline constexpr const char* kCommEscapeFailed = "EscapeCommFunction failure (Error: %d)";
inline constexpr const char* kCommPortNotOpen = "Port not open (Error: %d)";

// What every failure of the component throws: the operation's text with the error
// number (-1 for the component's own errors, else the system's errno) in place of "%d".
class ECommError : public std::runtime_error {
public:
    ECommError(const char* text, int errorNumber);
    int ErrorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};
