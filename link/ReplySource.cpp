/*
 * Adapts a serial port to the reply reader's interface, turning read results into the reader's
 * signals and a hang-up into either silence or a lost link.
 */
#include "link/ReplySource.h"

#include <poll.h>

#include "platform/Interruption.h"
#include "platform/PosixSerialPort.h"

int SerialPortReplySource::BytesWaiting() { return port_.BytesWaiting(); }

ssize_t SerialPortReplySource::Receive(uint8_t* into, size_t capacity) {
    const ssize_t n = port_.Read(into, capacity);
    if (n > 0) return n;
    return n == 0 ? kNothingYet : kFailed;
}

void SerialPortReplySource::WaitReadable(int timeoutMs) {
    pollfd pfd{port_.fd(), POLLIN, 0};
    const int ready = interruption::Poll(pfd, timeoutMs);
    if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR)) && port_.BytesWaiting() == 0) {
        if (hangupIsLoss_) {
            hungUp_ = true;
            return;
        }
        // poll reports a hang-up at once, so without this wait on no descriptor (-1 is ignored)
        // the reader would spin until its time-out.
        pollfd none{-1, 0, 0};
        interruption::Poll(none, timeoutMs);
    }
}
