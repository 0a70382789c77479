#pragma once
// How `update --links` asks a link's worker to start no further device while the
// one in progress ends whole (the failure limit was reached elsewhere): it closes
// the worker's standard input. A signal could reach the worker before it is ready
// for it; the end of its input cannot be missed. Only a worker started with
// --batch-control-stdin listens, so a batch run from a shell with its input closed
// goes on as always.
#include <QObject>

class QSocketNotifier;

class BatchStopInput : public QObject {
public:
    // Watches standard input when `listen`; else Asked() stays false.
    explicit BatchStopInput(bool listen);
    ~BatchStopInput() override;
    bool Asked() const { return asked_; }

private:
    void OnReadable();

    QSocketNotifier* notifier_ = nullptr;
    bool asked_ = false;
};
