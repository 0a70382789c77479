#pragma once
// A serial port component: opens a serial device by name, applies line settings and
// fixed time-outs, reads and writes under a lock of its own, reports queue counts and
// line states, and runs one event thread whose events it fires on the thread that
// owns it (the user-interface thread). Failures throw ECommError.
//
// Every member is called on the user-interface thread. Events need that thread's
// event loop running (or processing its messages) to be delivered.
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "comm/CommTypes.h"
#include "comm/SerialInputQueue.h"
#include "comm/SerialLineState.h"
#include "comm/TCommEventChars.h"

class TCommEventThread;
struct termios;

class TThreadComm : public QObject {
    Q_OBJECT
public:
    // Owner becomes the QObject parent (it deletes the component with itself).
    explicit TThreadComm(QObject* Owner = nullptr);
    ~TThreadComm() override;

    bool Enabled() const { return enabled_; }
    void Lock();
    void Unlock();
    // Throws "Port already assigned (open)" when the port is open.
    void CheckOpen();

    // Opens DeviceName. A name that cannot be opened, or is no character device,
    // leaves the component closed without an exception (look at Enabled(), and at
    // OpenFailure() for why).
    void Open();
    // Why the last Open left the component closed, in the link's terms: the device
    // path (or the name, when it maps to none) and the reason a person reads. Empty
    // after an Open that opened.
    struct OpenFailureText {
        QString target;
        QString reason;
    };
    const OpenFailureText& OpenFailure() const { return openFailure_; }
    // Stops the event thread without waiting for the user-interface thread and closes
    // the port; no event is fired after it. Nothing when not open.
    void Close();

    // Bytes written, 0 on a failed write, -1 when not open. Returns once the bytes
    // have left the output queue or the write time-out has passed.
    int Write(const void* Buffer, unsigned long Count);
    // Bytes read, 0 on a failed read or a Count of 0, -1 when not open. Returns when
    // Count bytes have arrived or one second after it began, with what has arrived.
    int Read(void* Buffer, unsigned long Count);
    // Bytes waiting to be read (clears the error state), -1 when not open.
    int InQueCount();
    // Bytes waiting to be sent (clears the error state), -1 when not open.
    int OutQueCount();
    void PurgeIn();
    void PurgeOut();

    // 1 CTS, 2 DSR, 3 ring, 4 carrier detect; false for another Line, a closed port
    // or a device without modem lines.
    bool GetModemState(int Line);
    // 1 waiting for CTS, 2 for DSR, 3 for carrier detect, 4 XOFF received, 5 XOFF
    // sent; another Flag is taken as 1; false when not open.
    bool GetComState(int Flag);

    // One extended line function (CommEscapeFunction).
    void EscapeComm(int Function);
    void SetDTRState(bool State);
    void SetRTSState(bool State);
    void SetBREAKState(bool State);
    void SetXONState(bool State);

    void UpdateDataControlBlock();
    void UpdateDataControlBlockLock();
    void UpdateCommTimeouts();

    // The event dispatcher the event thread calls on the user-interface thread.
    void HandleCommEvent(TCommEventThread* Sender, unsigned long Mask);

    // Properties.
    QString DeviceName() const { return deviceName_; }
    void SetDeviceName(const QString& Value);
    int ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int Value) { readTimeout_ = Value; }
    int WriteTimeout() const { return writeTimeout_; }
    void SetWriteTimeout(int Value) { writeTimeout_ = Value; }
    unsigned short ReadBufSize() const { return readBufSize_; }
    void SetReadBufSize(unsigned short Value);
    unsigned short WriteBufSize() const { return writeBufSize_; }
    void SetWriteBufSize(unsigned short Value);
    unsigned long SuspendTime() const { return suspendTime_; }
    void SetSuspendTime(unsigned long Value);
    TCommEventTypes MonitorEvents() const { return monitorEvents_; }
    void SetMonitorEvents(TCommEventTypes Value);
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate Value);
    TParity Parity() const { return parity_; }
    void SetParity(TParity Value);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits Value);
    TDataBits DataBits() const { return dataBits_; }
    void SetDataBits(TDataBits Value);
    TCommEventChars& EventChars() { return *eventChars_; }
    TCommOptions Options() const { return options_; }
    void SetOptions(TCommOptions Value);
    TFlowControl FlowControl() const { return flowControl_; }
    void SetFlowControl(TFlowControl Value);

    // Events, fired on the user-interface thread with this component as Sender.
    TNotifyEvent OnBreak;
    TNotifyEvent OnCts;
    TNotifyEvent OnDsr;
    TCommErrorEvent OnError;
    TNotifyEvent OnRing;
    TNotifyEvent OnRlsd;
    TCommRxCharEvent OnRxChar;
    TNotifyEvent OnRxFlag;
    TNotifyEvent OnTxEmpty;
    TCommComStatEvent OnComStatEvent;

protected:
    // Opens the device named by DeviceName; sets the enabled flag when it opened.
    virtual void CreateHandle();
    void DestroyHandle();

private:
    // The read and write time-outs the port works with (milliseconds).
    struct CommTimeouts {
        bool readIntervalDisabled = true;
        unsigned readTotalPerByte = 0;
        unsigned readTotalConstant = 1000;
        unsigned writeTotalPerByte = 1;
        unsigned writeTotalConstant = 0;
    };

    // Reads and clears the error flags and the port status; false when not open.
    bool ClearCommError(int* errors, COMSTAT* status);
    int ApplyQueueSizes();
    void PurgeComm(bool input, bool output);
    // Waits until the output queue is empty or the deadline has passed.
    void WaitOutputDrained(int64_t deadlineMs);

    int handle_ = -1;
    std::unique_ptr<termios> settingsRecord_;  // as last read from and written to the device
    QString deviceName_ = QStringLiteral("Com2");
    std::recursive_mutex lock_;
    int readTimeout_ = 1000;
    int writeTimeout_ = 1000;
    unsigned short readBufSize_ = 4096;
    unsigned short writeBufSize_ = 2048;
    unsigned long suspendTime_ = 5;
    TCommEventTypes monitorEvents_ = TCommEventTypes::All();
    TBaudRate baudRate_ = br9600;
    TParity parity_ = paNone;
    TStopBits stopBits_ = sb10;
    TDataBits dataBits_ = da8;
    bool enabled_ = false;
    OpenFailureText openFailure_;
    CommTimeouts timeouts_;
    std::unique_ptr<TCommEventThread> eventThread_;
    std::unique_ptr<TCommEventChars> eventChars_;
    TCommOptions options_;
    TFlowControl flowControl_ = fcDefault;

    SerialInputQueue input_;
    LineCounters errorCounters_;   // counters at the last error-state read
    bool haveErrorCounters_ = false;
    bool xoffHold_ = false;        // output stopped by SetXONState(false)
    uint64_t session_ = 0;         // counts closes: a handler that closed ends a dispatch
};
