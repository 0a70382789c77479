/*
 * Wraps the ioctl queries of a serial descriptor and compares pairs of readings. Nothing is
 * remembered here: the caller keeps the earlier reading and replaces it after each comparison.
 * Counters reveal a change that came and went between readings, which two line levels cannot show.
 */
#include "comm/SerialLineState.h"

#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include "comm/CommTypes.h"

bool ReadLineCounters(int fd, LineCounters* counters) {
#if defined(__linux__) && defined(TIOCGICOUNT)
    serial_icounter_struct ic{};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    counters->cts = static_cast<uint32_t>(ic.cts);
    counters->dsr = static_cast<uint32_t>(ic.dsr);
    counters->rng = static_cast<uint32_t>(ic.rng);
    counters->dcd = static_cast<uint32_t>(ic.dcd);
    counters->frame = static_cast<uint32_t>(ic.frame);
    counters->overrun = static_cast<uint32_t>(ic.overrun);
    counters->parity = static_cast<uint32_t>(ic.parity);
    counters->brk = static_cast<uint32_t>(ic.brk);
    counters->bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    return true;
#else
    (void)fd;
    (void)counters;
    return false;
#endif
}

int ErrorFlagsBetween(const LineCounters& before, const LineCounters& now) {
    int flags = 0;
    // Testing for inequality, not for growth, still works when a counter wraps round to a smaller
    // value.
    if (now.bufOverrun != before.bufOverrun) flags |= CeRxOver;
    if (now.overrun != before.overrun) flags |= CeOverrun;
    if (now.parity != before.parity) flags |= CeRxParity;
    if (now.frame != before.frame) flags |= CeFrame;
    if (now.brk != before.brk) flags |= CeBreak;
    return flags;
}

// However often a counter moved, its bit is set once. A buffer overrun alone gives no event, as
// the error test leaves CeRxOver out.
unsigned long LineEventsBetween(const LineCounters& before, const LineCounters& now) {
    unsigned long bits = 0;
    if (now.cts != before.cts) bits |= EvMaskCts;
    if (now.dsr != before.dsr) bits |= EvMaskDsr;
    if (now.rng != before.rng) bits |= EvMaskRing;
    if (now.dcd != before.dcd) bits |= EvMaskRlsd;
    if (now.brk != before.brk) bits |= EvMaskBreak;
    // A line-status error: the receiver overran, or a parity or framing error.
    if (ErrorFlagsBetween(before, now) & (CeOverrun | CeRxParity | CeFrame)) bits |= EvMaskError;
    return bits;
}

unsigned long ModemLineEventsBetween(int before, int now) {
    // XOR keeps the lines that differ: CTS and DSR on before, DSR alone now, leaves CTS.
    const int changed = before ^ now;
    unsigned long bits = 0;
    if (changed & TIOCM_CTS) bits |= EvMaskCts;
    if (changed & TIOCM_DSR) bits |= EvMaskDsr;
    if (changed & TIOCM_RNG) bits |= EvMaskRing;
    if (changed & TIOCM_CD) bits |= EvMaskRlsd;
    return bits;
}

bool ReadModemLines(int fd, int* lines) {
    int bits = 0;
    // On failure *lines stays untouched; ModemLineWatcher relies on this to keep its previous
    // reading.
    if (ioctl(fd, TIOCMGET, &bits) != 0) return false;
    *lines = bits;
    return true;
}

int DeviceInputCount(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

int DeviceOutputCount(int fd) {
    int n = 0;
    // The event thread takes -1 like an empty queue, so a failed query ends its drain watch.
    if (ioctl(fd, TIOCOUTQ, &n) != 0) return -1;
    return n;
}
