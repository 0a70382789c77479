#include "cli/ProgressDisplay.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/TForm1.h"
#include "cli/CliOutput.h"

namespace {
constexpr int kBarWidth = 40;
}  // namespace

ProgressDisplay::ProgressDisplay(TForm1& form) : terminal_(::isatty(STDERR_FILENO) == 1) {
    connection_ = QObject::connect(&form, &TForm1::UpdateProgress,
                                   [this](TForm1::UpdateStage, int percent) { Show(percent); });
}

ProgressDisplay::ProgressDisplay() : terminal_(::isatty(STDERR_FILENO) == 1) {}

ProgressDisplay::~ProgressDisplay() {
    QObject::disconnect(connection_);
    if (terminal_ && drawn_) std::fputc('\n', stderr);
}

void ProgressDisplay::Show(int percent) {
    percent = std::clamp(percent, 0, 100);
    // A value reported again is no news.
    if (percent == last_) return;
    last_ = percent;
    // A script reading --json gets the step on standard output too; a person at
    // the terminal keeps the bar.
    ReportProgress(percent);
    if (!terminal_) {
        std::fprintf(stderr, "progress %d%%\n", percent);
        return;
    }
    const int filled = percent * kBarWidth / 100;
    const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}
