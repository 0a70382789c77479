#include "cli/ProgressDisplay.h"

#include <QProgressBar>
#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
constexpr int kBarWidth = 40;
}  // namespace

ProgressDisplay::ProgressDisplay(QProgressBar* bar) : terminal_(::isatty(STDERR_FILENO) == 1) {
    connection_ = QObject::connect(bar, &QProgressBar::valueChanged, [this](int value) { Show(value); });
}

ProgressDisplay::~ProgressDisplay() {
    QObject::disconnect(connection_);
    if (terminal_ && drawn_) std::fputc('\n', stderr);
}

void ProgressDisplay::Show(int percent) {
    percent = std::clamp(percent, 0, 100);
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
