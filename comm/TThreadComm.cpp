#include "comm/TThreadComm.h"

#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "comm/LineSettings.h"
#include "comm/OutputDrainWatch.h"
#include "comm/TCommEventThread.h"
#include "platform/Interruption.h"
#include "platform/PortNames.h"
#include "platform/SerialDevice.h"
#include "platform/WireTrace.h"
#include "platform/MessageBoxes.h"

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int PollTimeout(int64_t deadlineMs) {
    return static_cast<int>(std::clamp<int64_t>(deadlineMs - NowMs(), 0, 60000));
}

bool DeviceTrouble(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Raises or clears one modem line. A device without modem lines (a pseudo-terminal)
// refuses with ENOTTY or EINVAL: there is no wire to drive, as on a port whose cable
// lacks the line, so that is no failure.
int SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return 0;
    return (errno == ENOTTY || errno == EINVAL) ? 0 : errno;
}

}  // namespace

TThreadComm::TThreadComm(QObject* Owner)
    : QObject(Owner),
      settingsRecord_(std::make_unique<termios>()),
      eventChars_(std::make_unique<TCommEventChars>(this)) {}

TThreadComm::~TThreadComm() { Close(); }

void TThreadComm::Lock() { lock_.lock(); }

void TThreadComm::Unlock() { lock_.unlock(); }

void TThreadComm::CheckOpen() {
    if (enabled_) throw ECommError(kCommPortAlreadyOpen, -1);
}

void TThreadComm::CreateHandle() {
    const std::string path = ResolveSerialPortName(deviceName_.toStdString());
    // Not shared with another holder; a device that is no terminal is refused by its
    // settings below.
    const int fd = OpenSerialDeviceExclusive(path);
    if (fd < 0) {
        // Named as the link names a port it could not open.
        openFailure_ = {path.empty() ? deviceName_ : QString::fromStdString(path),
                        QString::fromStdString(SerialOpenFailureReason(errno))};
        enabled_ = false;
        return;
    }
    handle_ = fd;
    enabled_ = true;
    // A terminal opens in cooked mode; the driver state a serial port starts in is
    // raw. A device that is no terminal fails here and again, reported, in Open.
    PrepareRawLine(fd);
}

void TThreadComm::DestroyHandle() {
    if (handle_ >= 0) {
        // Closing waits for unsent output (up to the driver's closing wait, 30 s on a
        // serial port): what the write time-outs left behind is dropped instead.
        tcflush(handle_, TCOFLUSH);
        interruption::ReleaseExclusivePort(handle_);
        ioctl(handle_, TIOCNXCL);
        ::close(handle_);
    }
    enabled_ = false;
    handle_ = -1;
}

void TThreadComm::Open() {
    const char* errorText = nullptr;
    int errorNumber = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (enabled_) {
            errorText = kCommPortAlreadyOpen;
            errorNumber = -1;
        } else {
            openFailure_ = {};
            CreateHandle();
            if (enabled_) {
                input_.Clear();
                haveErrorCounters_ = ReadLineCounters(handle_, &errorCounters_);
                xoffHold_ = false;
                UpdateCommTimeouts();
                UpdateDataControlBlock();
                if (const int error = ApplyQueueSizes(); error != 0) {
                    errorText = kCommBuffersFailed;
                    errorNumber = error;
                }
                auto thread = std::make_unique<TCommEventThread>(handle_, suspendTime_, monitorEvents_,
                                                                 input_, this);
                thread->SetCallback([this](TCommEventThread* Sender, unsigned long Mask) {
                    HandleCommEvent(Sender, Mask);
                });
                eventThread_ = std::move(thread);
                eventThread_->Start();
            }
        }
    }
    if (errorText) throw ECommError(errorText, errorNumber);
}

void TThreadComm::Close() {
    if (!enabled_) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++session_;
    if (eventThread_) {
        // The thread may be waiting for this thread to run a handler: detaching wakes
        // that wait too, so the join below never waits for the user-interface thread.
        eventThread_->Detach();
        eventThread_->WaitFor();
        eventThread_.reset();
    }
    DestroyHandle();
    input_.Clear();
}

int TThreadComm::Write(const void* Buffer, unsigned long Count) {
    if (!enabled_) return -1;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (Count > 0 && !Buffer) return 0;
    // After a stop was asked for, no further byte goes to the device.
    if (interruption::Requested()) return 0;
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    const int64_t deadline = NowMs() + timeouts_.writeTotalConstant +
                             static_cast<int64_t>(timeouts_.writeTotalPerByte) * static_cast<int64_t>(Count);
    unsigned long written = 0;
    bool failed = false;
    while (written < Count) {
        const ssize_t n = ::write(handle_, bytes + written, Count - written);
        if (n > 0) {
            wire_trace::Sent(TraceChannel::Comm, bytes + written, static_cast<size_t>(n));
            written += static_cast<unsigned long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            failed = true;
            break;
        }
        // The output queue is full: wait for room until the write time-out.
        if (NowMs() >= deadline || interruption::Requested()) break;
        pollfd pfd{handle_, POLLOUT, 0};
        if (interruption::Poll(pfd, PollTimeout(deadline)) > 0 && DeviceTrouble(pfd.revents) &&
            !(pfd.revents & POLLOUT)) {
            failed = true;
            break;
        }
    }
    if (failed)
        ClearCommError(nullptr, nullptr);
    else
        WaitOutputDrained(deadline);
    if (written > 0 && eventThread_) eventThread_->NotifyWritten(ByteTimeUs(baudRate_));
    return static_cast<int>(written);
}

void TThreadComm::WaitOutputDrained(int64_t deadlineMs) {
    // A write completes when its bytes have left the line; nothing reports an empty
    // output queue, so look again when the queued bytes should have been sent (and
    // seldom while the other side holds them).
    OutputDrainWatch watch;
    watch.Restart(ByteTimeUs(baudRate_));
    for (;;) {
        const int queued = DeviceOutputCount(handle_);
        if (queued <= 0) return;
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0 || interruption::Requested()) return;
        pollfd none{-1, 0, 0};
        interruption::Poll(none, static_cast<int>(std::min<int64_t>(watch.NextLookMs(queued), left)));
    }
}

int TThreadComm::Read(void* Buffer, unsigned long Count) {
    if (!enabled_) return -1;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ClearCommError(nullptr, nullptr);
    if (Count == 0 || !Buffer) {
        ClearCommError(nullptr, nullptr);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(Buffer);
    const int64_t deadline = NowMs() + timeouts_.readTotalConstant +
                             static_cast<int64_t>(timeouts_.readTotalPerByte) * static_cast<int64_t>(Count);
    unsigned long got = 0;
    bool failed = false;
    for (;;) {
        // Cleared before taking: bytes the event thread queues from here on wake the poll.
        input_.ClearArrivalSignal();
        SerialInputQueue::DrainResult result;
        got += static_cast<unsigned long>(input_.Take(handle_, out + got, Count - got, &result));
        if (result == SerialInputQueue::DrainResult::DeviceFailed) failed = true;
        if (got == Count || failed || NowMs() >= deadline || interruption::Requested()) break;
        pollfd fds[2] = {{handle_, POLLIN, 0}, {input_.ArrivalFd(), POLLIN, 0}};
        if (::poll(fds, 2, PollTimeout(deadline)) > 0 && DeviceTrouble(fds[0].revents)) {
            // Hung up or failed: take what it still delivers, then give up.
            got += static_cast<unsigned long>(input_.Take(handle_, out + got, Count - got, &result));
            failed = true;
            break;
        }
    }
    if (failed) ClearCommError(nullptr, nullptr);
    if (eventThread_) eventThread_->NotifyInputTaken();
    return static_cast<int>(got);
}

bool TThreadComm::ClearCommError(int* errors, COMSTAT* status) {
    if (!enabled_) return false;
    int flags = 0;
    LineCounters now;
    if (haveErrorCounters_ && ReadLineCounters(handle_, &now)) {
        flags = ErrorFlagsBetween(errorCounters_, now);
        errorCounters_ = now;
    }
    if (errors) *errors = flags;
    if (status) {
        COMSTAT s;
        int lines = 0;
        termios t{};
        // Hardware flow control holds output while CTS is off. Terminals have no DSR or
        // carrier flow control, and do not tell whether an XOFF was received or sent:
        // the XOFF hold is the one SetXONState(false) set.
        if (tcgetattr(handle_, &t) == 0 && (t.c_cflag & CRTSCTS) && ReadModemLines(handle_, &lines))
            s.fCtsHold = (lines & TIOCM_CTS) == 0;
        s.fXoffHold = xoffHold_;
        s.cbInQue = static_cast<unsigned long>(input_.Count(handle_));
        const int queued = DeviceOutputCount(handle_);
        s.cbOutQue = queued > 0 ? static_cast<unsigned long>(queued) : 0;
        *status = s;
    }
    return true;
}

int TThreadComm::InQueCount() {
    if (!enabled_) return -1;
    COMSTAT s;
    ClearCommError(nullptr, &s);
    return static_cast<int>(s.cbInQue);
}

int TThreadComm::OutQueCount() {
    if (!enabled_) return -1;
    COMSTAT s;
    ClearCommError(nullptr, &s);
    return static_cast<int>(s.cbOutQue);
}

void TThreadComm::PurgeComm(bool input, bool output) {
    if (input && output)
        tcflush(handle_, TCIOFLUSH);
    else if (input)
        tcflush(handle_, TCIFLUSH);
    else if (output)
        tcflush(handle_, TCOFLUSH);
    if (input) input_.Clear();
}

void TThreadComm::PurgeIn() {
    if (enabled_) PurgeComm(true, false);
}

void TThreadComm::PurgeOut() {
    if (enabled_) PurgeComm(false, true);
}

bool TThreadComm::GetModemState(int Line) {
    if (!enabled_) return false;
    int lines = 0;
    // A device without modem lines answers as a port whose lines are all off.
    if (!ReadModemLines(handle_, &lines)) return false;
    switch (Line) {
        case 1: return (lines & TIOCM_CTS) != 0;
        case 2: return (lines & TIOCM_DSR) != 0;
        case 3: return (lines & TIOCM_RNG) != 0;
        case 4: return (lines & TIOCM_CD) != 0;
        default: return false;
    }
}

bool TThreadComm::GetComState(int Flag) {
    if (!enabled_) return false;
    COMSTAT s;
    ClearCommError(nullptr, &s);
    switch (Flag) {
        case 2: return s.fDsrHold;
        case 3: return s.fRlsdHold;
        case 4: return s.fXoffHold;
        case 5: return s.fXoffSent;
        default: return s.fCtsHold;
    }
}

void TThreadComm::EscapeComm(int Function) {
    if (!enabled_) throw ECommError(kCommPortNotOpen, -1);
    int error = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        switch (Function) {
            case EscSetXOff:
                // As if XOFF had been received: output stops until XON.
                if (tcflow(handle_, TCOOFF) != 0) error = errno; else xoffHold_ = true;
                break;
            case EscSetXOn:
                if (tcflow(handle_, TCOON) != 0) error = errno; else xoffHold_ = false;
                break;
            case EscSetRts: error = SetModemLine(handle_, TIOCM_RTS, true); break;
            case EscClrRts: error = SetModemLine(handle_, TIOCM_RTS, false); break;
            case EscSetDtr: error = SetModemLine(handle_, TIOCM_DTR, true); break;
            case EscClrDtr: error = SetModemLine(handle_, TIOCM_DTR, false); break;
            case EscSetBreak: if (ioctl(handle_, TIOCSBRK) != 0) error = errno; break;
            case EscClrBreak: if (ioctl(handle_, TIOCCBRK) != 0) error = errno; break;
            default: error = EINVAL; break;  // resetting the device is no serial function
        }
    }
    if (error != 0) throw ECommError(kCommEscapeFailed, error);
}

void TThreadComm::SetDTRState(bool State) { EscapeComm(State ? EscSetDtr : EscClrDtr); }

void TThreadComm::SetRTSState(bool State) { EscapeComm(State ? EscSetRts : EscClrRts); }

void TThreadComm::SetBREAKState(bool State) {
    EscapeComm(State ? EscSetBreak : EscClrBreak);
    if (enabled_) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        PurgeComm(true, true);
    }
}

void TThreadComm::SetXONState(bool State) { EscapeComm(State ? EscSetXOn : EscSetXOff); }

int TThreadComm::ApplyQueueSizes() {
    if (!enabled_) return EBADF;
    // A terminal's own buffers have a fixed size: the read size bounds what the
    // component takes from the device ahead of a read; the write size has no
    // equivalent.
    input_.Configure(readBufSize_, options_.Contains(coNullStrip), eventChars_->EvtChar());
    return 0;
}

void TThreadComm::UpdateCommTimeouts() {
    if (!enabled_) throw ECommError(kCommTimeoutsFailed, EBADF);
    timeouts_.readIntervalDisabled = true;
    timeouts_.readTotalPerByte = 0;
    timeouts_.readTotalConstant = 1000;
    timeouts_.writeTotalConstant = 0;
    timeouts_.writeTotalPerByte = WriteTimeoutPerByteMs(baudRate_);
}

void TThreadComm::UpdateDataControlBlock() {
    if (!enabled_) return;
    ApplyQueueSizes();
    LineSettings s;
    s.baudRate = baudRate_;
    s.parity = parity_;
    s.stopBits = stopBits_;
    s.dataBits = dataBits_;
    s.xonChar = eventChars_->XOnChar();
    s.xoffChar = eventChars_->XOffChar();
    s.options = options_;
    // FlowControl selects nothing here: the flow-control fields keep what the device holds.
    if (const int error = ApplyLineSettings(handle_, s, settingsRecord_.get()); error != 0)
        throw ECommError(kCommSettingsFailed, error);
    // The write time-out follows the rate, so a write at a new rate is not cut short.
    timeouts_.writeTotalPerByte = WriteTimeoutPerByteMs(baudRate_);
}

void TThreadComm::UpdateDataControlBlockLock() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    UpdateDataControlBlock();
}

void TThreadComm::HandleCommEvent(TCommEventThread* /*Sender*/, unsigned long Mask) {
    if (!enabled_) return;
    int errors = 0;
    COMSTAT status;
    ClearCommError(&errors, &status);

    // A handler may close the port or delete the component: nothing more fires then.
    const QPointer<TThreadComm> self(this);
    const uint64_t session = session_;
    auto stillOpen = [&] { return !self.isNull() && session_ == session; };
    try {
        if ((Mask & EvMaskBreak) && OnBreak) {
            const TNotifyEvent handler = OnBreak;
            handler(this);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskCts) && OnCts) {
            const TNotifyEvent handler = OnCts;
            handler(this);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskDsr) && OnDsr) {
            const TNotifyEvent handler = OnDsr;
            handler(this);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskError) && OnError) {
            const TCommErrorEvent handler = OnError;
            handler(this, errors);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskRing) && OnRing) {
            const TNotifyEvent handler = OnRing;
            handler(this);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskRlsd) && OnRlsd) {
            const TNotifyEvent handler = OnRlsd;
            handler(this);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskRxChar) && OnRxChar && status.cbInQue > 0) {
            const TCommRxCharEvent handler = OnRxChar;
            handler(this, status.cbInQue);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskRxFlag) && OnRxFlag) {
            const TNotifyEvent handler = OnRxFlag;
            handler(this);
            if (!stillOpen()) return;
        }
        if ((Mask & EvMaskTxEmpty) && OnTxEmpty) {
            const TNotifyEvent handler = OnTxEmpty;
            handler(this);
            if (!stillOpen()) return;
        }
        if (OnComStatEvent) {
            const TCommComStatEvent handler = OnComStatEvent;
            handler(this, Mask, status);
        }
    } catch (const std::exception& e) {
        // A failing handler ends this event's dispatch with its message shown, as the
        // window shows any failure; the event thread goes on.
        ShowMessage(QString::fromUtf8(e.what()), QStringLiteral("Error"), MsgIcon::Error);
    }
}

void TThreadComm::SetDeviceName(const QString& Value) {
    if (enabled_) return;
    if (Value != deviceName_) deviceName_ = Value;
}

void TThreadComm::SetReadBufSize(unsigned short Value) {
    if (enabled_) return;
    if (Value != readBufSize_) readBufSize_ = Value;
}

void TThreadComm::SetWriteBufSize(unsigned short Value) {
    if (enabled_) return;
    if (Value != writeBufSize_) writeBufSize_ = Value;
}

void TThreadComm::SetSuspendTime(unsigned long Value) {
    if (enabled_) return;
    if (Value != suspendTime_) suspendTime_ = Value;
}

void TThreadComm::SetMonitorEvents(TCommEventTypes Value) {
    if (enabled_) return;
    if (!(Value == monitorEvents_)) monitorEvents_ = Value;
}

void TThreadComm::SetBaudRate(TBaudRate Value) {
    if (Value == baudRate_) return;
    baudRate_ = Value;
    UpdateDataControlBlockLock();
}

void TThreadComm::SetParity(TParity Value) {
    if (Value == parity_) return;
    parity_ = Value;
    UpdateDataControlBlockLock();
}

void TThreadComm::SetStopBits(TStopBits Value) {
    if (Value == stopBits_) return;
    stopBits_ = Value;
    UpdateDataControlBlockLock();
}

void TThreadComm::SetDataBits(TDataBits Value) {
    if (Value == dataBits_) return;
    dataBits_ = Value;
    UpdateDataControlBlockLock();
}

void TThreadComm::SetOptions(TCommOptions Value) {
    if (Value == options_) return;
    options_ = Value;
    UpdateDataControlBlockLock();
}

void TThreadComm::SetFlowControl(TFlowControl Value) {
    if (Value == flowControl_) return;
    flowControl_ = Value;
    UpdateDataControlBlockLock();
}
