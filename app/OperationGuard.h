#pragma once
// "A device operation is running": one owner for the whole window.
//
// Many waits of the device operations let the window process its messages (TCP
// exchanges, the unit's waits, live pauses, the network update's acknowledgement
// wait, the loader run's boxes). A click handled inside such a wait must
// not start a second operation or change the link under the first one: an erase
// sent to a device in upload mode, or the unit's socket closed under a waiting
// request. So every operation holds an OperationScope from the press to its last
// message box (the loader-based update from arming to the end of its hand-over).
// While one is held:
//   - every covered control is disabled, and each gets back its own state at the end;
//   - a handler reached anyway (a queued click, a timer, a shell command) finds the
//     guard taken and does nothing.
// Flows that change a covered control's enabled state go through SetEnabled, so a
// change made while an operation runs is the state the control gets afterwards.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <vector>

class OperationGuard : public QObject {
    Q_OBJECT
public:
    // The controls that would start another device operation or change the link.
    void Cover(std::initializer_list<QWidget*> controls);

    bool Running() const { return depth_ > 0; }
    // A step of a timer-driven operation (or a socket event showing its box) is in
    // progress: timer ticks delivered inside it wait for the next tick.
    bool StepRunning() const { return steps_ > 0; }

    // Sets a control enabled or disabled; a covered control keeps the wish for the
    // end of the running operation instead.
    void SetEnabled(QWidget* control, bool enabled);
    // The state a control has, or gets back when the running operation ends.
    bool EnabledState(const QWidget* control) const;

signals:
    // An operation begins (no other was running).
    void Started();
    // The last operation is ending: its listeners may still finish their part (an
    // update's verification) inside it, the controls still disabled.
    void Ending();
    // The last operation has ended and the controls have their states back.
    void Ended();

private:
    friend class OperationScope;
    friend class OperationStep;
    friend class OperationTurn;
    // Exclusive: only when no operation runs (a handler's press). Otherwise also
    // inside the running operation (a part of it that outlives its handler).
    bool Enter(bool exclusive);
    void Leave();

    struct Covered {
        QPointer<QWidget> control;
        bool wanted = true;  // its own state, given back at the end
    };
    Covered* Find(const QWidget* control);
    const Covered* Find(const QWidget* control) const;

    std::vector<Covered> covered_;
    int depth_ = 0;
    // The depth an operation begins at and ends at: 0, or inside a batch's turn
    // the batch's own hold.
    int base_ = 0;
    // A turn lets one press in although the batch holds the guard.
    bool admitOne_ = false;
    int steps_ = 0;
    bool ending_ = false;
};

// Holds the guard for one operation. Movable, so an operation that goes on after
// its handler returns (the loader-based update) can keep it until it ends.
class OperationScope {
public:
    OperationScope() = default;
    // A handler's press: empty (false) when another operation is already running;
    // the handler then returns at once and shows nothing.
    static OperationScope Start(OperationGuard& guard) { return OperationScope(guard, true); }
    // A part of the running operation that outlives its handler, or an operation
    // started from code: holds the guard whether or not it is held already.
    static OperationScope Hold(OperationGuard& guard) { return OperationScope(guard, false); }
    ~OperationScope() { Release(); }
    OperationScope(OperationScope&& other) noexcept : guard_(other.guard_) { other.guard_ = nullptr; }
    OperationScope& operator=(OperationScope&& other) noexcept;
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    explicit operator bool() const { return guard_ != nullptr; }
    // Ends the operation now (the controls get their states back).
    void Release();

private:
    OperationScope(OperationGuard& guard, bool exclusive) : guard_(guard.Enter(exclusive) ? &guard : nullptr) {}
    OperationGuard* guard_ = nullptr;
};

// One step of a timer-driven operation. Empty when a step is already in progress.
class OperationStep {
public:
    explicit OperationStep(OperationGuard& guard);
    ~OperationStep();
    OperationStep(const OperationStep&) = delete;
    OperationStep& operator=(const OperationStep&) = delete;
    explicit operator bool() const { return guard_ != nullptr; }

private:
    OperationGuard* guard_ = nullptr;
};

// A batch of operations under one hold (the update of many devices): the batch
// holds the guard from its press to its end, so nothing else starts between its
// devices and the covered controls stay disabled throughout. Each device's turn is
// an operation of its own inside that hold: it begins and ends with its own
// Started, Ending and Ended, so its verdict, its end and its service record are
// its own and never merge with the next device's.
class OperationTurn {
public:
    // Opens a turn inside the hold the batch has taken.
    explicit OperationTurn(OperationGuard& guard);
    ~OperationTurn();
    OperationTurn(const OperationTurn&) = delete;
    OperationTurn& operator=(const OperationTurn&) = delete;

    // Runs a handler whose press (OperationScope::Start) is let in once although
    // the batch holds the guard. A press anywhere else, before or during the
    // handler, still finds the guard taken.
    void Press(const std::function<void()>& handler);

private:
    OperationGuard& guard_;
    int outerBase_;
};
