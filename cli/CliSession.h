#pragma once
// Runs one command of zentrup-cli on a hidden window: sets the controls a person
// would set, presses Connect, runs the command, presses Disconnect.
#include <QString>

#include "cli/CliInterruption.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "record/ServiceRecord.h"
#include "platform/MessageBoxes.h"

class TForm1;
struct BatchDeviceResult;

class CliSession {
public:
    explicit CliSession(const CliOptions& options);
    // The exit status: 0 success, 1 failure, 2 usage error.
    int Run();

private:
    bool ApplyWindowOptions(TForm1& form);
    bool PressConnect(TForm1& form);
    void PressDisconnect(TForm1& form);
    int RunCommand(TForm1& form);
    bool NeedsLink() const;
    int UsageError(const QString& text);
    int Interrupted(CliInterruption& interruption, int status);

    const CliOptions& o_;
    CliMessageBoxes boxes_;
};

// Sets the controls the window options of `o` stand for, as a person would; false
// with *usageError set when an option has no such control value.
bool ApplyWindowOptions(TForm1& form, const CliOptions& o, QString* usageError);

// Commands: each returns 0 or 1 (2 for a usage error) and prints its results
// through cli/CliOutput.h.
int RunFrameCommand(TForm1& form, const CliOptions& o);
int RunVersionCommand(TForm1& form, const CliOptions& o);
int RunTerminalCommand(TForm1& form, const CliOptions& o);
int RunRomCommand(TForm1& form, const CliOptions& o);
int RunParamsCommand(TForm1& form, const CliOptions& o);
int RunCardsCommand(TForm1& form, const CliOptions& o);
int RunUpdateCommand(TForm1& form, const CliOptions& o);
// update FILE --links LINKS: each link by a worker of its own, up to --parallel at once.
int RunLinksUpdate(const CliOptions& o);
// The Model page that --type and --model stand for shows the Firmware page's update
// and version controls.
void ShowModelPageControls(TForm1& form);
int RunInitCommand(TForm1& form, const CliOptions& o);
// scan [IDS]: the Bus page's scan; FOUND= per device and SCANNED=.
int RunScanCommand(TForm1& form, const CliOptions& o);
// inspect FILE: what the update would make of FILE; needs no link.
int RunImageReportCommand(TForm1& form, const CliOptions& o);
// ports: the serial ports present; needs neither the window nor a link.
int RunPortsCommand(const CliOptions& o);
// log and inventory: the service record, without a window or a link.
int RunRecordCommand(const CliOptions& o);
// Where this run keeps its records: the settings, then --no-log and --log-db.
record::Location RecordLocation(const CliOptions& o);
// One device's line of a batch: UPDATED=<id> TAB result TAB text TAB version before
// TAB version after TAB verdict TAB link (L<n>, or empty on one connection).
void PrintDeviceResult(const BatchDeviceResult& result, const QString& link);
// STATUS=<the status bar's text> (when it has one) and INITIAL=<la_Initial's text>.
void PrintStatusAndInitial(const TForm1& form);
// The terminal's choices that come before Connect (its page sets the baud rate);
// 0, or 2 after a usage error.
int PrepareTerminalCommand(TForm1& form, const CliOptions& o);
// A received line with its control characters written as \r, \n, \t, \xNN.
QString EscapeControlCharacters(const QString& text);

// "AA BB CC": bytes as upper-case hex, blank-separated.
QString HexBytes(const uint8_t* bytes, size_t count);
