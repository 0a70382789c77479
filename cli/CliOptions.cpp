/*
 * Turns the command-line words into a CliOptions and holds the version and usage texts that go
 * with it. The parser walks the list once, left to right: a known option sets its field, taking
 * the following word when it needs a value, and the remaining words become the command and then
 * its arguments. The first bad word ends the walk with a message for the user, while the fields
 * set before it keep their new values. No port is opened and no command is run here;
 * RunCardsCommand, for one, later reads its own words from the resulting args.
 */
#include "cli/CliOptions.h"

#include <QRegularExpression>

namespace {
// In each min/max pair below both ends are allowed, since a value is refused only when it lies
// below the minimum or above the maximum: 1 and 600000 pass, 0 and 600001 do not. The error
// messages are built from these constants and follow a change by themselves; the usage text does
// not.
constexpr int kMinFrameTimeoutMs = 1;
constexpr int kMaxFrameTimeoutMs = 600000;
// The silence a bus scan allows after each request.
constexpr int kMinScanTimeoutMs = 1;
// The wait counts per address, so it multiplies over a scan: by the usage text's default of
// addresses 1 to 254, a bus where nothing answers would take 254 minutes at this upper end.
constexpr int kMaxScanTimeoutMs = 60000;
// How long a restarting device may stay silent after its update.
constexpr int kMinVerifyTimeoutS = 1;
// In seconds, unlike the two limits above, which are in milliseconds; the S and Ms endings are all
// that tells them apart, as each is a plain int. 600 s is the same ten minutes as 600000 ms.
constexpr int kMaxVerifyTimeoutS = 600;
// Links served at once: each holds a connection and a worker of its own.
constexpr int kMaxParallelLinks = 64;
// Further attempts at a device that failed transiently.
constexpr int kMaxRetries = 10;

// Base 10 is given explicitly, so "010" is ten and "0x10" is refused. Empty text, trailing letters
// and values beyond the range of int fail as well. QString::toInt returns 0 on failure, so *v is
// overwritten even then and counts only when the result is true.
bool ToInt(const QString& s, int* v) {
    bool ok = false;
    *v = s.toInt(&ok, 10);
    return ok;
}
}  // namespace

// Fills *o from argv and returns true, or returns false with *error set; each failing path writes
// the message first, and success leaves *error alone. The three pointers are used without a test,
// so none may be null. *o has to be freshly constructed: flags are only ever raised, and maps and
// args only appended to, so a second run on the same object would mix both command lines. After a
// false return *o is partly filled and should not be acted on.
bool ParseCliOptions(const QStringList& argv, CliOptions* o, QString* error) {
    // Fetches the word after an option. The index comes in by reference and is left on the value,
    // so the loop's own ++i then steps past it. With "--baud 38400 version" the option is at 1,
    // the value is read at 2 and the loop goes on with "version" at 3. Taken by value, the index
    // would stay at 1 and "38400" would be parsed again as the command.
    auto need = [&](int& i, const QString& opt, QString* value) {
        // Only the presence of a next word is tested, not its look. That lets "-" through for
        // --trace, an empty text for --end-code and a negative number to the range checks, but it
        // also means that an option name standing there is taken as the value.
        if (i + 1 >= argv.size()) {
            *error = opt + " needs a value";
            return false;
        }
        *value = argv[++i];
        return true;
    };
    // Builds on need() for numeric options. It judges only whether the text is a number; a range,
    // where there is one, is up to the branch that calls it. For "--baud 96x" the message reads:
    // --baud: '96x' is not a number.
    auto needInt = [&](int& i, const QString& opt, int* value) {
        QString v;
        // need() has already written its "needs a value" message, so this path must return without
        // touching *error.
        if (!need(i, opt, &v)) return false;
        // *value is 0 after a failure here. The callers pass the loop's scratch variable n and
        // return at once, so that 0 never reaches the options.
        if (!ToInt(v, value)) {
            *error = opt + ": '" + v + "' is not a number";
            return false;
        }
        return true;
    };
    // Starts at 1 because argv[0] is the program's own name. Since every word goes through the
    // same chain, options may stand before, between or after the command and its arguments:
    // "--json update FILE --yes" and "update --yes FILE --json" give the same result.
    for (int i = 1; i < argv.size(); ++i) {
        const QString a = argv[i];
        // Scratch values, new for each word. A branch reads into them first and copies to the
        // options only once its own checks have passed, so a refused value never replaces a field.
        QString v;
        int n = 0;
        // The order of this chain matters at its end: the test for unknown options has to follow
        // all known ones, and the free words come last. --help and --version do not end the walk,
        // so a bad option after them is still an error. When an option is repeated the last value
        // wins, except for --map, which collects. --port also raises portGiven, so that a port
        // typed the same as the default can still be told from one not typed.
        if (a == "--help" || a == "-h") o->help = true;
        else if (a == "--version") o->version = true;
        else if (a == "--trace") { if (!need(i, a, &v)) return false; o->trace = v; }
        else if (a == "--json") o->json = true;
        else if (a == "--com") { if (!need(i, a, &o->com)) return false; }
        else if (a == "--map") {
            if (!need(i, a, &v)) return false;
            // Static, so the pattern is compiled once however often --map is given. COM is taken
            // in any mix of case, followed by one or two digits, the first "=" and at least one
            // further character. "COM123=/dev/x" fails because the "=" must come after at most two
            // digits, and "COM1=" fails for lack of a path.
            static const QRegularExpression re("^[Cc][Oo][Mm]([0-9]{1,2})=(.+)$");
            auto m = re.match(v);
            if (!m.hasMatch()) { *error = "--map wants COMn=PATH"; return false; }
            // The conversion cannot fail, as the pattern admits only one or two digits here.
            // "com3=/dev/ttyUSB0" is stored as 3 and "/dev/ttyUSB0". Any further "=" belongs to
            // the path. Entries keep the order of the command line, and a COM number given twice
            // is stored twice.
            o->maps.emplace_back(m.captured(1).toInt(), m.captured(2));
        }
        else if (a == "--baud") { if (!needInt(i, a, &n)) return false; o->baud = n; }
        else if (a == "--tcp") { if (!need(i, a, &v)) return false; o->tcp = v; }
        else if (a == "--port") { if (!need(i, a, &o->port)) return false; o->portGiven = true; }
        else if (a == "--family") {
            if (!need(i, a, &v)) return false;
            // Upper-cased before the test, so "r" and "a" are accepted and later code has to
            // compare with "R" and "A" only.
            v = v.toUpper();
            if (v != "R" && v != "A") { *error = "--family is R or A"; return false; }
            o->family = v;
        }
        else if (a == "--type") { if (!needInt(i, a, &n)) return false; o->type = n; }
        else if (a == "--model") { if (!needInt(i, a, &n)) return false; o->model = n; }
        else if (a == "--device-id") { if (!need(i, a, &o->deviceId)) return false; }
        else if (a == "--converter") o->converter = true;
        else if (a == "--wifi") o->wifi = true;
        else if (a == "--via") {
            if (!need(i, a, &v)) return false;
            // Lower-cased before the test for the same reason as the family, so "NCU" is stored as
            // "ncu". A new routing box needs its name in the condition, in the message beside it
            // and in the usage text.
            v = v.toLower();
            if (v != "riz" && v != "mtz2000" && v != "ncu") { *error = "--via is riz, mtz2000 or ncu"; return false; }
            o->via = v;
        }
        else if (a == "--controller") { if (!needInt(i, a, &n)) return false; o->controller = n; }
        else if (a == "--pcb") { if (!needInt(i, a, &n)) return false; o->pcb = n; }
        else if (a == "--response-ms") { if (!needInt(i, a, &n)) return false; o->responseMs = n; }
        else if (a == "--mark-pass") o->markPass = true;
        else if (a == "--no-init") o->noInit = true;
        else if (a == "--yes") o->yes = true;
        else if (a == "--no-connect") o->noConnect = true;
        else if (a == "--timeout") {
            // needInt() runs first because the range test below is meaningful only for a converted
            // number; after a failed conversion n would be 0 and the user would see the range
            // message instead of "is not a number".
            if (!needInt(i, a, &n)) return false;
            // A reply wait of at least a millisecond and at most ten minutes.
            if (n < kMinFrameTimeoutMs || n > kMaxFrameTimeoutMs) {
                *error = QString("--timeout is %1..%2 ms").arg(kMinFrameTimeoutMs).arg(kMaxFrameTimeoutMs);
                return false;
            }
            // Reached only with a value inside the limits, so code that reads this field after a
            // successful parse need not test the range again.
            o->timeoutMs = n;
        }
        else if (a == "--hex") o->hex = true;
        else if (a == "--time") o->time = true;
        else if (a == "--end-code") { if (!need(i, a, &v)) return false; o->endCode = v; }
        else if (a == "--listen") { if (!needInt(i, a, &n)) return false; o->listenSeconds = n; }
        else if (a == "--light") { if (!need(i, a, &o->light)) return false; }
        else if (a == "--keys") { if (!need(i, a, &o->keys)) return false; }
        else if (a == "--ids") { if (!need(i, a, &v)) return false; o->ids = v; }
        else if (a == "--links") { if (!need(i, a, &v)) return false; o->links = v; }
        else if (a == "--parallel") {
            if (!needInt(i, a, &n)) return false;
            // Zero is refused rather than read as "no limit": by the usage text, serving all links
            // at once is what leaving the option out means. 64 passes and 65 does not.
            if (n < 1 || n > kMaxParallelLinks) { *error = QString("--parallel is 1..%1").arg(kMaxParallelLinks); return false; }
            o->parallel = n;
        }
        // Not for people: how `update --links` starts a link's worker.
        else if (a == "--batch-control-stdin") o->batchControlStdin = true;
        else if (a == "--image-sha256") { if (!need(i, a, &v)) return false; o->imageSha256 = v.toLower(); }
        else if (a == "--link-name") { if (!need(i, a, &v)) return false; o->linkName = v; }
        else if (a == "--retries") {
            if (!needInt(i, a, &n)) return false;
            // Unlike --parallel, zero is a valid value: it counts further attempts, not attempts
            // in all, so 0 means that each device is tried once and 10 allows up to eleven tries.
            if (n < 0 || n > kMaxRetries) { *error = QString("--retries is 0..%1").arg(kMaxRetries); return false; }
            o->retries = n;
        }
        else if (a == "--max-failures") {
            if (!needInt(i, a, &n)) return false;
            // One is the smallest count that makes sense, as it stops the batch after the first
            // failed device. There is no upper limit besides that of int; a number larger than the
            // batch simply never takes effect.
            if (n < 1) { *error = "--max-failures is at least 1"; return false; }
            o->maxFailures = n;
        }
        else if (a == "--scan-timeout") {
            if (!needInt(i, a, &n)) return false;
            // The same inclusive test as for --timeout but with its own, lower maximum: 60000 ms
            // passes here, while 600000 ms is valid only for a frame exchange.
            if (n < kMinScanTimeoutMs || n > kMaxScanTimeoutMs) {
                *error = QString("--scan-timeout is %1..%2 ms").arg(kMinScanTimeoutMs).arg(kMaxScanTimeoutMs);
                return false;
            }
            o->scanTimeoutMs = n;
        }
        else if (a == "--no-verify") o->noVerify = true;
        else if (a == "--verify-timeout") {
            if (!needInt(i, a, &n)) return false;
            // The number is in seconds. Someone who types milliseconds, such as 10000 for ten
            // seconds, is stopped by the upper limit; a small figure such as 500 passes and means
            // more than eight minutes.
            if (n < kMinVerifyTimeoutS || n > kMaxVerifyTimeoutS) {
                *error = QString("--verify-timeout is %1..%2 s").arg(kMinVerifyTimeoutS).arg(kMaxVerifyTimeoutS);
                return false;
            }
            o->verifyTimeoutS = n;
        }
        else if (a == "--expect-version") {
            if (!need(i, a, &v)) return false;
            // Trimming serves this test only, so a text of nothing but blanks is refused along
            // with an empty one. What is stored below is the text as typed, with its blanks and
            // its case.
            if (v.trimmed().isEmpty()) { *error = "--expect-version needs a version, such as \"V 1.05\""; return false; }
            o->expectVersion = v;
        }
        else if (a == "--force") o->force = true;
        else if (a == "--no-log") o->noLog = true;
        else if (a == "--log-db") { if (!need(i, a, &v)) return false; o->logDb = v; }
        else if (a == "--device") { if (!need(i, a, &v)) return false; o->logDevice = v; }
        else if (a == "--since") { if (!need(i, a, &v)) return false; o->logSince = v; }
        else if (a == "--operation") { if (!need(i, a, &v)) return false; o->logOperation = v; }
        else if (a == "--limit") {
            if (!needInt(i, a, &n)) return false;
            // Zero and negative numbers are refused, so later code never has to decide what the
            // newest 0 records would be. To see all records the option is left out.
            if (n < 1) { *error = "--limit is at least 1"; return false; }
            o->logLimit = n;
        }
        else if (a == "--csv") o->csv = true;
        else if (a.startsWith("--")) { *error = "unknown option " + a; return false; }
        else if (o->command.isEmpty()) o->command = a;
        else o->args << a;
    }
    // Help and version are complete requests without a command; any other command line needs one,
    // so "--json" alone fails here. This can be judged only after the loop, because the command
    // may be the last word. An empty argument does not count as a command: the command is still
    // empty after it, and the next free word takes its place.
    if (!o->help && !o->version && o->command.isEmpty()) {
        *error = "no command given";
        return false;
    }
    // The command may still be empty at this point when help or version was asked for, so a caller
    // has to look at those two flags before it chooses a command. The command's name is not
    // checked either: any free word is accepted, and args holds only the words after it. "cards
    // add-cards 5" gives the command "cards" and the two args "add-cards" and "5", the count that
    // RunCardsCommand expects.
    return true;
}

// The text carries its own line break, as the usage text does, so it can be written out unchanged.
QString CliVersion() { return QStringLiteral("zentrup-cli 1.0\n"); }

// The limits in this text are typed by hand and do not follow the constants at the top: a change
// to a timeout range, to the 64 links or to the 10 retries has to be made in both places. The
// defaults it names, such as 1000 ms for --timeout, are not set by the parser, which leaves a
// field alone when its option is absent, so they have to agree with the initial values in
// CliOptions.
QString CliUsage() {
    // One raw string literal: blanks, line breaks and backslashes come out as typed, so \t and
    // \xNN in the text show as those characters and not as a tab or a byte. The text starts right
    // after the opening parenthesis to avoid an empty first line. A closing parenthesis directly
    // followed by a double quote would end the literal early, so the text must not contain that
    // pair, and a C++ comment placed inside would be printed to the user.
    return QStringLiteral(
R"(zentrup-cli: the Zentrup Tool's operations from a shell, without showing the window.

Usage: zentrup-cli [OPTIONS] COMMAND [ARGS]

Window options (each sets the control a person would set before pressing a button):
  --com NAME          "COM" mode; NAME is COM1..COM22 or a device path      (default COM1)
  --map COMn=PATH     resolve COMn to PATH for this run (repeatable)
  --baud RATE         baud rate, 1200..115200 (after the family layout has set its default)
  --tcp ADDRESS       "TCP/IP" mode with this IPv4 address
  --port N            PORT text                                             (default 4660)
  --family R|A        "QJ-Rxxxx" (default) or "QJ-Axxxx"
  --type N, --model N service: select device type group N and model family N directly
  --device-id TEXT    Device ID text                                        (default 1)
  --converter         tick TCPIP_Converter        --wifi        tick WiFi(TCP)
  --via riz|mtz2000|ncu  tick that routing box    --controller N  controller index (default 1)
  --pcb N             board variant index         --response-ms N response time value
  --mark-pass         show and tick ISP File Mark Pass
  --no-init           untick "Initialize Device after ISP"
  --yes               answer every question with Yes / OK (without it: No / Cancel)
  --no-connect        do not press Connect before the command

Other options:
  --no-log            keep no service record of this run (as log/enabled=false)
  --log-db URL        keep the service record in URL: a SQLite file path, or
                      postgresql://user@host:port/dbname (the password from
                      PGPASSWORD or ~/.pgpass, never from the command line);
                      default: the settings key log/database, else
                      $XDG_DATA_HOME/zentrup-tool/service.db
  --trace FILE        write every byte sent to and received from the device to FILE
                      ("-": standard error), one line per write or read:
                      <seconds> <TX|RX> <serial|tcp|comm|socket|ncu|udp> <hex bytes>;
                      the unit's access code and the update's confirmation code as **
  --json              standard output as JSON Lines: one object per line, each with
                      an "event": found, device, port, rx (listed items), progress,
                      box (each message box: caption, text, icon, answer), and last
                      end, with "exit" and the results as lower-case fields (see
                      README.md); standard error stays as without it. --help and
                      --version stay plain text.
  -h, --help          show this text and exit
  --version           show the program's version and exit

Commands:
  frame narrow|wide CMD SUB [HEXBYTE...] [--timeout MS]   one framed exchange
      CMD, SUB and the data bytes are hexadecimal, with or without 0x.
      Prints RESULT=<code or data length> and DATA=<reply bytes>. --timeout is the
      longest silence the reply may keep, 1..600000 ms (default 1000).
  version                                     Read Version
      Prints DEVICE=, FWVER=, TEXT= (a text device's answer, when shown) and
      TYPE=<device type byte, decimal>.
  terminal read CMD | write CMD [TEXT] | data TEXT  [--hex] [--end-code HEX] [--listen SECONDS] [--time]
      The HyperTerminal page (its page presets 38400 baud; --baud wins): an AT
      command from the read or write list, with TEXT as data ("data" sends TEXT
      alone). --hex: TEXT is hexadecimal text such as "41 42 43"; --end-code: the end
      code as hexadecimal text (default "0D 0A", "" for none); --listen: keep the
      receive display running and print each line as RX=<line> (control characters
      as \r, \n, \xNN); --time: "Time Record".
  rom FILE                                    ROM image conversion
      FILE (.BIN: 65536 bytes, else Intel HEX) becomes a 64 KiB .ROM file beside it;
      prints ROM=<the written path>. Needs no link.
  params [--light green|red] [--keys open|close]   system parameters
      Sets the standby light (not for model 16) and the key control; unset choices
      stay as the page has them (green, close).
  cards read | add-cards N | add-records N | clear-cards | clear-records
      The controller chosen by --controller. read prints LEGAL=, RECORDS= and
      FINGERPRINT=; the others print RESULT=<result code>.
  update FILE [--no-verify] [--verify-timeout S] [--expect-version TEXT] [--force]
                                              the update button
      FILE goes into the file box as given; every route the window has: command
      upload, network update (UDP), loader-based update over the serial port or
      TCP/IP (reach the loader families with --type/--model). As in the window, a
      loader family on TCP/IP takes the network update while nothing is connected
      (use --no-connect) and its boot loader when connected. Progress goes to
      standard error. With "Initialize Device after ISP" ticked
      (the layouts tick it; --no-init unticks it) the device is initialized after a
      successful upload, which asks first (--yes answers OK). Prints STATUS=<the
      status bar's text> and INITIAL=<the Initialize Device page's result>.
      Verification ("Verify after update", on unless --no-verify): the device is
      asked for its version before the update (nothing else is sent to it before;
      the network update asks at the IP address and command port, --tcp and
      --port), and after the update and its Initialize it is asked about every
      250 ms while it restarts, up to --verify-timeout seconds (1..600, default
      10); a TCP connection the device drops as it restarts is connected again.
      An answer with the version from before counts only once the device has
      been silent, or when it is still the answer at the end of the wait. Then
      prints VERIFY=<verdict>, FWVER_BEFORE= and FWVER_AFTER= (as F/W VER shows
      them). Verdicts: OK (it answers as the same device), UNCHANGED (the same
      version as before: no failure), NO-ANSWER, WRONG-DEVICE (another name or
      type answers, in the same kind of answer as before), MISMATCH (not the
      --expect-version), SKIPPED, OFF (not verified: --no-verify, or no version
      could be read before the update and none is expected, as with a family
      that answers in text), STOPPED (Ctrl-C during the wait: not judged).
      VERIFY= stays empty when the update itself failed. NO-ANSWER, WRONG-DEVICE
      and MISMATCH give exit status 1. --expect-version TEXT: a device that
      already runs TEXT is not updated (SKIPPED, a success) unless --force, and
      after the update the device is judged by TEXT, also when it did not answer
      before. TEXT matches a whole version, or a version up to a blank: "V 1.05"
      matches "V 1.05" and "V 1.05 b01", never "V 1.050"; "V 1.0" matches neither.
  update FILE --ids IDS                       the update button, device by device
      IDS: numbers and ranges separated by commas, such as 1,3,10-20. Over the
      one connection, in address order: Device ID := the ID, then the whole
      update as above; after a failure the next device follows. The image is
      read and checked once first: a file the update refuses stops the batch
      before the first device. Prints per device, in order, UPDATED=<id><TAB>
      OK|FAILED|SKIPPED|NOT-TRIED<TAB><the status bar's text, or the last box as
      "<caption>: <text>"><TAB><version before><TAB><version after><TAB><verdict>
      <TAB><link, empty here>, then SUMMARY=<succeeded>/<total> (SKIPPED counts
      as succeeded; NOT-TRIED: the batch stopped before the device). Exit status
      0 only when every device succeeded. Each box line of a device's update
      names the device before its caption, device <id>: <caption>: <text>, and
      its --json box event has "device"; a question that is the same for every
      device (the file's, Initialize's) is asked once for the whole batch and
      says how many devices it covers, as in <text> (3 devices).
      --retries N (0..10, default 0): a device that failed for a transient
      reason (no answer in time, the link lost or not connected) is tried again
      up to N times, the link connected afresh first; each attempt is told on
      standard error as zentrup-cli: device <id>: attempt <n> after: <why>. A
      refusal (a file the device does not take, a status the device gave,
      another device or version answering) is never tried again.
      --max-failures N: after N failed devices no further one is started
      (zentrup-cli: <n> devices failed: no further device is started on
      standard error); the rest are NOT-TRIED and the exit status is 1.
  update FILE --links LINKS [--parallel N] [--retries N] [--max-failures N]
                                              several links at once
      LINKS: a text file, one link per line: the window options that reach the
      link and its --ids, such as --com /dev/ttyUSB0 --ids 1-8, or
      --tcp 127.0.0.9 --no-connect for a network update of the one device at
      that address (no --ids); # starts a comment. Each link is served by a
      worker with a connection of its own, its devices one after another; up to
      N links at once (--parallel, 1..64, default all). Network updates run at
      once over the one local update port, each device's acknowledgements told
      apart by its address and port. A bad line is a usage error naming its
      line number, before anything is sent; the image is read and checked once
      for each family first. Prints the UPDATED= lines as each device ends, the
      link column L<n> (the line number), then SUMMARY=; progress on standard
      error as L<n> device <id>: progress N%, each box line of a device as
      device <id> (L<n>): <caption>: <text> (its --json box event has "device"
      and "link"), and each worker's other messages behind L<n>: . --retries as above for every link; --max-failures counts the
      failures of all links: the devices in progress end whole, then nothing
      further starts. --yes, --no-init, --map and the verification options hold
      for every link; --trace FILE gives each serial or TCP link FILE.L<n>.
      Ctrl-C: every link finishes or abandons its exchange, no further device
      starts, the summary follows and the exit status is 130.
  scan [IDS] [--scan-timeout MS]              which Device IDs answer
      Asks each address of IDS (default 1-254), in address order, with the
      first request of "Read Version" on the chosen route (direct, or --via).
      A valid reply from the address counts, whatever its status. The time-out
      is the silence allowed after each request has left the port, 1..60000 ms
      (default 150, through a controller 1500, longer than the controller's own
      wait for a silent device; through a unit in whole seconds). Prints per device found
      FOUND=<id><TAB><device><TAB><firmware version><TAB><type> (as version
      prints them; a device that refuses every request is named by what it
      said, such as answers, refuses Read Version (status 3)), then
      SCANNED=<addresses asked>. Progress goes to standard error. A lost link
      (port failure, closed connection, read error) ends the scan: the devices
      found so far, SCANNED=, then on standard error
      zentrup-cli: <target>: link lost during the scan after address N (<why>),
      and exit status 1. Exit status 0 when a device answered, else 1.
  init                                        Initialize Device
      Asks first (--yes answers OK). Prints STATUS= and INITIAL= as update does.
  ports                                       the serial ports present
      One line per port: PORT=<name>, a tab, a description. <name> is what --com
      accepts: COMn for a COM name mapped to a device (--map, $ZENTRUP_COMn or the
      settings key ports/COMn), else the device path (/dev/serial/by-id/ links,
      USB adapters, built-in ports with a UART). Needs no link.
  inspect FILE                                what the update would do with FILE
      For the family chosen by --family, --type/--model, without a device or a
      link, with the update's own readers and in its order. Prints
      KIND=BIN|HEX|ROM, SIZE=<file bytes>, IMAGE=<image bytes> (a HEX file's image
      is 64 KiB), SHA256=<64 lower-case hex digits of the file>, MARK=yes|no and,
      with a mark, HWVER=<n>, INFO=<information item as hex bytes "AA BB">,
      ISP_ADDR=0x<8 hex digits>, ISP_SIZE=<bytes>; then CUT_LENGTH=<bytes left
      after the end-mark cut>, FIRMWARE_CODE=yes|no, LIMIT=<the family's largest
      file in bytes>, FITS=yes|no and, for model 42, NAME_RECORD=<the name record
      as hex bytes>. A file without a mark goes on whole, as the update does
      when its question is answered Yes. A file that is plainly no firmware
      (text, or a PNG, JPEG, PDF, ZIP or gzip file; Intel HEX is taken) is
      refused; the update asks about it. After a refusal the later values stay
      0, no or empty; a file that cannot be read prints none. Exit status 0 when
      the update would take the file, 1 when it would refuse it (its box line on
      standard error), 2 for a usage error.

  log [--device ID] [--since YYYY-MM-DD] [--operation NAME] [--limit N] [--csv]
      The service record, oldest first: every Read Version, scan (and each device
      it found), update (with its verdict), Initialize, system parameter and cards
      action of the tool, window and shell alike. Prints per record
      RECORD=<time><TAB><operation><TAB><user><TAB><host><TAB><route><TAB><target>
      <TAB><controller><TAB><device id><TAB><device><TAB><type><TAB><version
      before><TAB><version after><TAB><image><TAB><image size><TAB><image sha256>
      <TAB><result><TAB><verdict><TAB><detail><TAB><duration ms>, then
      RECORDS=<how many>; --json gives a "record" event each; --csv prints the
      same as RFC 4180 CSV with a header row. --limit N: the newest N. Operations:
      version, scan, scan-device, update, init, params, cards. Results: OK,
      FAILED, SKIPPED, STOPPED (Ctrl-C), INTERRUPTED (the operation never ended:
      the program was killed, crashed or stopped by a second Ctrl-C; after an
      update the device may hold a partial image). Device IDs are kept as
      numbers: --device 03 is device 3. Needs no link.
  inventory [--csv]                           the newest known state of each device
      One per route, target, controller and Device ID: INVENTORY=<route><TAB>
      <target><TAB><controller><TAB><device id><TAB><device><TAB><type><TAB>
      <version><TAB><last seen><TAB><last operation><TAB><last result>, then
      DEVICES=<how many>; --json gives an "inventory" event each; --csv as
      RFC 4180 CSV with a header row. Version ? : nobody read it after the
      device's last update (not verified, or never ended). Needs no link.
      In --csv a cell that begins with =, +, -, @, a tab or a carriage return
      gets a leading ' so that a spreadsheet shows it as text.

Output: every message box the window would show becomes one line on standard
error, "<caption>: <text>" (a question adds " -> <answer>"); results go to
standard output as KEY=VALUE lines (with --json: JSON Lines). In the columns of a
listed item (FOUND=, UPDATED=, RECORD=, ...) a tab, a line break or another
control character is written as \t, \r, \n, \xNN, and a backslash as \\, so each
item stays one line.
Exit status: 0 without an error or warning box and no declined question (No to
Initialize after a good update is no failure: INITIAL=Initialize declined);
1 otherwise; 2 for a usage error; 130 after Ctrl-C (SIGINT), SIGTERM or SIGHUP.
A standard output that closes (its reader ended, as with | head) stops nothing:
the command goes on to its end and keeps its record, standard error says once
that the rest of the output was lost, and the exit status is the command's own.

Ctrl-C stops the command at its next wait, sends nothing more, closes the port and
the connections and says what the device may now hold; a second Ctrl-C ends the
program at once.

Serial ports: COMn resolves to $ZENTRUP_COMn, else the settings key ports/COMn,
else /dev/ttyS(n-1). Try it with the simulator:  kelvarn-sim --pty  then
  zentrup-cli --map COM1=/dev/pts/N frame narrow 0 65
)");
}
