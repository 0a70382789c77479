#pragma once
// Shows an update's progress on standard error while it runs: a bar redrawn in
// place on a terminal, else one "progress N%" line per new value. Both stages of a
// loader-based update show, the loader's and then the image's. Each new value is
// also a progress event of the JSON output (cli/CliOutput.h).
#include <QMetaObject>

class TForm1;

class ProgressDisplay {
public:
    explicit ProgressDisplay(TForm1& form);
    // Shows what the caller reports with Show (a bus scan's progress).
    ProgressDisplay();
    ~ProgressDisplay();  // ends the terminal's bar line
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void Show(int percent);

private:
    QMetaObject::Connection connection_;
    bool terminal_;
    bool drawn_ = false;
    int last_ = 0;  // a bar starts at 0: nothing to show until it moves
};
