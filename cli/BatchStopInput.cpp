#include "cli/BatchStopInput.h"

#include <QSocketNotifier>
#include <cerrno>
#include <unistd.h>

BatchStopInput::BatchStopInput(bool listen) {
    if (!listen) return;
    notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &BatchStopInput::OnReadable);
}

BatchStopInput::~BatchStopInput() = default;

void BatchStopInput::OnReadable() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Anything written is read and passed over; the end of the input is the request.
    if (n > 0) return;
    asked_ = true;
    notifier_->setEnabled(false);
}
