#pragma once
// Shows a progress bar's value on standard error while a long operation runs: a
// bar redrawn in place on a terminal, else one "progress N%" line per new value.
#include <QMetaObject>

class QProgressBar;

class ProgressDisplay {
public:
    explicit ProgressDisplay(QProgressBar* bar);
    ~ProgressDisplay();  // ends the terminal's bar line
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

private:
    void Show(int percent);

    QMetaObject::Connection connection_;
    bool terminal_;
    bool drawn_ = false;
};
