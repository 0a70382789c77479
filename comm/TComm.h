#pragma once
// The serial port component as the window holds it (Comm1): the behaviour of
// TThreadComm with its properties and events in view.
#include "comm/TThreadComm.h"

class TComm : public TThreadComm {
    Q_OBJECT
public:
    explicit TComm(QObject* Owner = nullptr);
    ~TComm() override;
};
