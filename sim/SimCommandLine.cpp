/*
 * Turns the program's arguments into options or one error text, and supplies the version and help
 * texts. ParseSimCommandLine walks the arguments once from left to right: a device option changes
 * the last device in the list, --device appends another, and the rest set options shared by the
 * whole simulator. Conflicts are checked after the walk, so they are found whatever the order of
 * the options. Those checks also call SimDevice::Restart, which together with After derives from
 * the parsed settings what a device does and becomes once an upload has ended.
 */
#include "sim/SimCommandLine.h"

#include <cctype>
#include <string>

#include "sim/UdpUpdater.h"

namespace sim {
namespace {

// Decimal, or hexadecimal with a 0x prefix; false when not a number or above max.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  std::string digits = text;
  int base = 10;
  // Needs at least one character behind the prefix. A bare "0x" stays decimal and fails at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  // Ten digits cannot overflow the 64-bit value in either base: the largest results are 9999999999
  // and 0xFFFFFFFFFF. Leading zeros count towards the ten, so an eleven-digit 00000000001 is
  // refused.
  if (digits.empty() || digits.size() > 10) return false;
  // From here on value is overwritten even when the result is false, for example by a number above
  // max, so callers may use it only after true.
  value = 0;
  for (char c : digits) {
    // A sign, a space or a dot gives -1 like a stray letter, so "-1" and "1.5" are refused. In
    // base 16 both cases work: B becomes 'b' - 'a' + 10 = 11.
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) ? std::tolower(c) - 'a' + 10
                                                                                  : -1;
    if (d < 0) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value <= max;
}

// Reads the text as hexadecimal digits without a prefix, so the two digits of a version part land
// in the two halves of the byte: "15" gives 0x15, not 15. Both callers allow at most two digits,
// which is what keeps the result within a byte; a larger maxDigits would cut it off in the cast.
// On failure value keeps its old content.
bool ParseHexDigits(const std::string& text, size_t minDigits, size_t maxDigits, uint8_t& value) {
  if (text.size() < minDigits || text.size() > maxDigits) return false;
  unsigned v = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

// Builds the device that answers after the update as a copy of the present one with the given
// changes laid over it, so whatever was not named, such as the address, carries over. With
// --version-after 1.05 the copy gets major 0x01 and minor 0x05 and keeps its name and type.
// nullopt means that the update changes nothing.
std::optional<FrameDevice> SimDevice::After() const {
  // minorAfter needs no test of its own, because the parser sets it together with majorAfter.
  if (!majorAfter && !nameAfter && !typeAfter && !basicBeforeUpdate) return std::nullopt;
  FrameDevice next = device;
  // The counterpart of Refused, which the parser puts into the present device for
  // --basic-before-update.
  if (basicBeforeUpdate) next.information = FrameDevice::Support::Full;
  if (majorAfter) next.major = *majorAfter;
  if (minorAfter) next.minor = *minorAfter;
  if (nameAfter) next.name = *nameAfter;
  if (typeAfter) next.typeCode = *typeAfter;
  return next;
}

// Gathers what follows a finished upload, or gives nullopt when the settings ask for nothing
// special. A restartMs of -1 from --dead-after-update differs from 0 and so counts, whereas
// --restart-ms 0 is the same as leaving the option out. ParseSimCommandLine uses this result to
// find devices whose settings need --upload-to, so a new restart setting belongs in this condition
// too.
std::optional<UploadDevice::Restart> SimDevice::Restart() const {
  if (!After() && restartMs == 0 && answersBeforeRestartMs == 0 && !dropAtRestart) return std::nullopt;
  return UploadDevice::Restart{restartMs, After(), answersBeforeRestartMs, dropAtRestart};
}

ParsedCommandLine ParseSimCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  SimOptions& o = result.options;
  // Returns a copy of the result with the options read so far still in it, so a caller has to look
  // at error before using them.
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  // --version sets the simulated firmware version; given alone it asks for the
  // program's own, as a person (or help2man) typing it expects.
  if (args.size() == 1 && args[0] == "--version") {
    o.programVersion = true;
    return result;
  }
  bool udpAddressGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option. It
    // is taken as it stands, even with leading dashes: --name --pty names the device "--pty".
    // False when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    uint64_t n = 0;
    // Fetched anew for each argument, because --device changes which device is last and its
    // push_back can move the list in memory. The list must already hold one device when parsing
    // starts.
    SimDevice& dev = o.devices.back();
    if (a == "--help" || a == "-h") {
      // Parsing goes on, so a mistake elsewhere on the line still sets error.
      o.help = true;
    } else if (a == "--pty") {
      o.pty = true;
    } else if (a == "--transcript") {
      o.transcript = true;
    } else if (a == "--tcp") {
      // value has to run first, as it fills the text that ParseNumber reads; the options below
      // rely on the same order.
      if (!value(v) || !ParseNumber(v, 65535, n)) return fail("--tcp needs a port number 0 to 65535 (0: any free port)");
      o.tcpPort = static_cast<uint16_t>(n);
    } else if (a == "--print-path-file") {
      // An empty name is refused because an empty pathFile stands for "not given" in the check at
      // the end. The same holds for --upload-to and uploadFile.
      if (!value(v) || v.empty()) return fail("--print-path-file needs a file name");
      o.pathFile = v;
    } else if (a == "--address") {
      if (!value(v) || !ParseNumber(v, 0xFFFFFFFFu, n)) return fail("--address needs a number 0 to 4294967295");
      dev.device.address = static_cast<uint32_t>(n);
    } else if (a == "--type") {
      if (!value(v) || !ParseNumber(v, 255, n)) return fail("--type needs a number 0 to 255");
      dev.device.typeCode = static_cast<uint8_t>(n);
    } else if (a == "--build") {
      if (!value(v) || !ParseNumber(v, 255, n)) return fail("--build needs a number 0 to 255");
      dev.device.build = static_cast<uint8_t>(n);
    } else if (a == "--version") {
      // A missing argument and a missing dot both end as npos and share one message. The text is
      // split at the first dot: 2.15 gives 0x02 and 0x15, while 1.2.3 fails because "2.3" is not
      // two digits.
      const size_t dot = value(v) ? v.find('.') : std::string::npos;
      if (dot == std::string::npos || !ParseHexDigits(v.substr(0, dot), 1, 2, dev.device.major) ||
          !ParseHexDigits(v.substr(dot + 1), 2, 2, dev.device.minor))
        return fail("--version needs MAJOR.MINOR such as 1.00 or 2.15 (one or two digits, a dot, two digits)");
    } else if (a == "--name") {
      // The limit counts bytes, so a name with multi-byte UTF-8 characters reaches it with fewer
      // than 255 characters. An empty name is accepted.
      if (!value(v) || v.size() > 255) return fail("--name needs a text of at most 255 characters");
      dev.device.name = v;
    } else if (a == "--text") {
      if (!value(v)) return fail("--text needs a line of text");
      o.textLines.push_back(v);
    } else if (a == "--riz" || a == "--mtz2000") {
      if (!value(v) || !ParseNumber(v, 255, n)) return fail(a + " needs a controller number 0 to 255");
      // There is one controller at most: a later --riz or --mtz2000 replaces both the kind and the
      // number of an earlier one.
      o.controllerKind = a == "--riz" ? ControllerKind::Riz : ControllerKind::Mtz2000;
      o.controllerAddress = static_cast<uint32_t>(n);
    } else if (a == "--at-module") {
      o.atModule = true;
    } else if (a == "--upload-to") {
      if (!value(v) || v.empty()) return fail("--upload-to needs a file name");
      dev.uploadFile = v;
    } else if (a == "--version-after") {
      // Held in locals until both halves have been read, so majorAfter and minorAfter are set as a
      // pair, which After relies on.
      uint8_t major = 0, minor = 0;
      const size_t dot = value(v) ? v.find('.') : std::string::npos;
      if (dot == std::string::npos || !ParseHexDigits(v.substr(0, dot), 1, 2, major) ||
          !ParseHexDigits(v.substr(dot + 1), 2, 2, minor))
        return fail("--version-after needs MAJOR.MINOR such as 1.05 (one or two digits, a dot, two digits)");
      dev.majorAfter = major;
      dev.minorAfter = minor;
    } else if (a == "--name-after") {
      if (!value(v) || v.size() > 255) return fail("--name-after needs a text of at most 255 characters");
      dev.nameAfter = v;
    } else if (a == "--type-after") {
      if (!value(v) || !ParseNumber(v, 255, n)) return fail("--type-after needs a number 0 to 255");
      dev.typeAfter = static_cast<uint8_t>(n);
    } else if (a == "--restart-ms") {
      if (!value(v) || !ParseNumber(v, 600000, n)) return fail("--restart-ms needs a number 0 to 600000");
      dev.restartMs = static_cast<int>(n);
    } else if (a == "--block-ms") {
      if (!value(v) || !ParseNumber(v, 10000, n)) return fail("--block-ms needs a number 0 to 10000");
      dev.blockMs = static_cast<int>(n);
    } else if (a == "--silent-block") {
      if (!value(v) || !ParseNumber(v, 65535, n)) return fail("--silent-block needs a block number 0 to 65535");
      dev.silentBlock = static_cast<int>(n);
    } else if (a == "--dead-after-update") {
      // -1 lies outside the range --restart-ms accepts, so it cannot be mistaken for a time. Both
      // options write the same field, and the later one on the line wins.
      dev.restartMs = -1;
    } else if (a == "--basic-before-update") {
      dev.basicBeforeUpdate = true;
      // Changes the device as it is before the update; After switches the request back on in the
      // updated copy.
      dev.device.information = FrameDevice::Support::Refused;
    } else if (a == "--answers-before-restart") {
      if (!value(v) || !ParseNumber(v, 600000, n))
        return fail("--answers-before-restart needs a number 0 to 600000");
      dev.answersBeforeRestartMs = static_cast<int>(n);
    } else if (a == "--drop-at-restart") {
      dev.dropAtRestart = true;
    } else if (a == "--device") {
      // The next device on the same line, at the next address unless --address follows.
      SimDevice next;
      // Must be read before push_back, which may leave dev dangling. Just the address is derived
      // from the device before; other settings start from their defaults. It uses the address
      // known at this point, so --address 3 --device --device gives 3, 4 and 5.
      next.device.address = dev.device.address + 1;
      o.devices.push_back(next);
    } else if (a == "--status") {
      // Zero is refused because it is the status of an ordinary answer. The test for it comes
      // last, when n holds the parsed number.
      if (!value(v) || !ParseNumber(v, 127, n) || n == 0)
        return fail("--status needs a reply status 1 to 127");
      dev.status = static_cast<uint8_t>(n);
    } else if (a == "--cards") {
      o.cards = true;
    } else if (a == "--udp") {
      if (!value(v) || !ParseNumber(v, 65535, n)) return fail("--udp needs a port number 0 to 65535 (0: any free port)");
      o.udpPort = static_cast<uint16_t>(n);
    } else if (a == "--udp-address") {
      // Checked before it is stored, which keeps the updater on this machine.
      if (!value(v) || !IsLoopbackAddress(v))
        return fail("--udp-address needs a loopback address 127.0.0.0 to 127.255.255.255, such as 127.0.0.2");
      o.udpAddress = v;
      udpAddressGiven = true;
    } else if (a == "--boot-loader") {
      o.bootLoader = true;
    } else if (a == "--ncu") {
      if (!value(v) || !ParseNumber(v, 65535, n)) return fail("--ncu needs a port number 0 to 65535 (0: any free port)");
      o.ncuPort = static_cast<uint16_t>(n);
    } else {
      // Names are compared whole, so --tcp=4660 ends up here, as does a stray word without dashes.
      return fail("unknown option: " + a);
    }
  }
  // One line can speak just one protocol, so text, AT-command and controller modes exclude one
  // another. A single --text with an empty line already counts as text mode, since the list is
  // then no longer empty.
  if (!o.textLines.empty() && o.controllerKind) return fail("--text cannot be combined with --riz or --mtz2000");
  if (o.atModule && (!o.textLines.empty() || o.controllerKind || o.cards))
    return fail("--at-module cannot be combined with --text, --riz, --mtz2000 or --cards");
  const bool several = o.devices.size() > 1;
  bool uploads = false;
  // Compares each pair of devices once. A clash can also come from a derived address: --address 3
  // --device --address 2 --device gives 3, 2 and 3, and the third device is refused.
  for (size_t i = 0; i < o.devices.size(); ++i) {
    uploads = uploads || !o.devices[i].uploadFile.empty();
    for (size_t j = 0; j < i; ++j)
      if (o.devices[j].device.address == o.devices[i].device.address)
        return fail("two devices with address " + std::to_string(o.devices[i].device.address) +
                    " (give each --device its own --address)");
  }
  if (several && (!o.textLines.empty() || o.atModule || o.bootLoader))
    return fail("--device cannot be combined with --text, --at-module or --boot-loader (one device each)");
  if (udpAddressGiven && !o.udpPort) return fail("--udp-address needs --udp");
  // The network updater is the first device's: its --block-ms needs no --upload-to.
  for (const SimDevice& d : o.devices)
    if ((d.Restart() || (d.blockMs != 0 && !(o.udpPort && &d == &o.devices.front())) || d.silentBlock) &&
        d.uploadFile.empty())
      return fail("--version-after, --name-after, --type-after, --basic-before-update, --restart-ms, "
                  "--dead-after-update, --answers-before-restart, --drop-at-restart, --block-ms and "
                  "--silent-block need --upload-to");
  // One device with a file is enough to trip this.
  if (uploads && (!o.textLines.empty() || o.atModule))
    return fail("--upload-to cannot be combined with --text or --at-module");
  // --upload-to is left out on purpose: the command upload can follow the loader, as the help text
  // says.
  if (o.bootLoader && (!o.textLines.empty() || o.atModule || o.controllerKind || o.cards || o.ncuPort))
    return fail("--boot-loader cannot be combined with --text, --at-module, --riz, --mtz2000, --cards or --ncu");
  if (o.ncuPort && (!o.textLines.empty() || o.atModule))
    return fail("--ncu cannot be combined with --text or --at-module (the unit relays command frames)");
  // A serial line is the usual way in; only a simulator given no transport at all
  // opens one by itself.
  if (!o.pty && !o.tcpPort && !o.udpPort && !o.ncuPort) o.pty = true;
  // Has to come after the default above. Given alone, --print-path-file passes because a
  // pseudo-terminal has just been switched on; with --tcp 4660 and no --pty there is no path to
  // write, and it fails.
  if (!o.pathFile.empty() && !o.pty) return fail("--print-path-file needs --pty");
  return result;
}

// Ends with a newline, so it can be printed as it is.
std::string SimVersionText() { return "kelvarn-sim 1.0\n"; }

// The raw string is shown exactly as typed, line breaks and indentation included. Its ranges and
// defaults are plain text with no link to the parser: a changed limit, such as 600000 for
// --restart-ms, has to be changed here, in the check and in the error message.
std::string SimHelpText() {
  return R"(kelvarn-sim: a simulated Kelvarn device for trying Zentrup Tool without hardware.

It answers NarrowFrame and WideFrame commands as a device on a serial line or on the
network would: the identity requests of "Read Version" with the type, version, build
and name below, every other command with status 0 and one data byte 00. Requests for
another address get no answer, like a real bus device. Everything stays on this
machine: a pseudo-terminal and/or the loopback address 127.0.0.1.

Usage: kelvarn-sim [--pty] [--tcp PORT] [--udp PORT [--udp-address A]] [--ncu PORT] [--boot-loader]
                   [--print-path-file FILE] DEVICE [--device DEVICE]... [--text LINE]...
                   [--riz N | --mtz2000 N] [--cards] [--at-module] [--transcript]
  DEVICE: [--address N] [--type N] [--version MAJOR.MINOR] [--build N] [--name TEXT]
          [--upload-to FILE] [--status N] [--restart-ms MS | --dead-after-update]
          [--answers-before-restart MS] [--drop-at-restart] [--block-ms MS] [--silent-block N]
          [--version-after MAJOR.MINOR] [--name-after TEXT] [--type-after N] [--basic-before-update]

Options:
  --pty                  open a pseudo-terminal standing in for a serial line and print
                         PTY=/dev/pts/N (the default when neither --pty nor --tcp is given)
  --tcp PORT             listen on 127.0.0.1:PORT (0: any free port) and print
                         TCP=127.0.0.1:PORT; one client at a time
  --udp PORT             also be the device's network updater: take a firmware image
                         over UDP on 127.0.0.1:PORT (0: any free port; the devices use
                         3195) and print UDP=127.0.0.1:PORT; the image received is
                         written into the --upload-to FILE, and the device restarts
                         with it as after a command upload (--restart-ms,
                         --version-after, ...); --block-ms applies to its blocks too
  --udp-address A        the network updater's loopback address instead of 127.0.0.1
                         (127.0.0.0/8 only), so several simulators can each be one
                         device on the devices' one port; prints UDP=A:PORT
  --ncu PORT             also be a network control unit on 127.0.0.1:PORT (0: any free
                         port; the units use 3195) with the device (or controller) above
                         behind it, and print NCU=127.0.0.1:PORT; it wants the units'
                         factory access code at login
  --boot-loader          on the pty / TCP transports, be a device in its boot loader: it
                         takes the loader-based update (IspEnter, IspBlock, IspLength,
                         IspMode) and answers every other frame as the device above
                         does (Read Version, and with --upload-to the command upload
                         that follows the loader)
  --print-path-file FILE also write the bare pseudo-terminal path into FILE (for scripts)
  --address N            device address (default 1); a NarrowFrame carries its low 16 bits
  --type N               device type code, 0 to 255 (default 39)
  --version MAJOR.MINOR  firmware version as the tool shows it, for example 1.00 or 2.15
                         (the digits are sent as written; default 1.00)
  --build N              build number, 0 to 255 (default 0)
  --name TEXT            device name, at most 255 characters (default QJ-R1000)
  --text LINE            be a text-answering terminal instead: "v" CR is answered with
                         the lines given (repeat for a second line), each ended by CR LF
  --riz N, --mtz2000 N   be a RIZ / MTZ2000 controller with number N (the tool's
                         controller ID), relaying to the device above on its bus
  --at-module            be a serial AT-command module instead: answers AT, AT+KEY?,
                         AT+KEY=VALUE and other AT+ commands in text lines ended by CR LF
  --cards                also keep a legal-card list and card records (counts start at 0)
                         and answer the tool's card requests (WideFrame command 2)
  --upload-to FILE       take firmware uploads (start, size, numbered blocks, end, in every
                         command family the tool uses) and write each whole image into
                         FILE; blocks out of order or of the wrong length are refused
  --status N             answer every request with reply status N (1 to 127) instead:
                         a device that is there but refuses what it is asked
  --restart-ms MS        after an upload has ended whole, restart: answer nothing but
                         the upload's own steps for MS ms (0 to 600000, default 0)
  --dead-after-update    after an upload has ended whole, never answer Read Version again
  --answers-before-restart MS
                         after an upload has ended whole, go on answering as before for
                         MS ms (the old firmware writing the image), then restart
  --drop-at-restart      while restarting, close a TCP client's connection when it asks
                         anything, as a device whose network stack restarts with it
  --block-ms MS          each image block takes MS ms to write into flash: its answer
                         comes that much later (0 to 10000, default 0)
  --silent-block N       the first upload gets no answer from block N on (counted from
                         0), as a device that drops off the line; the next goes through
  --version-after MAJOR.MINOR, --name-after TEXT, --type-after N
                         after an upload has ended whole (and the restart), answer Read
                         Version with this version, name or type: the new firmware, or
                         another device coming back at the address
  --basic-before-update  firmware that gives only the basic answer: it refuses the
                         device-information request, so the tool names it from its type
                         byte; the image it receives brings firmware that answers that
                         request with the device's own name (--name, or --name-after)
  --device               one more device on the same pseudo-terminal / TCP port (a bus):
                         the device options after it (--address, --type, --version,
                         --build, --name, --upload-to, --status, --restart-ms,
                         --dead-after-update, --answers-before-restart, --drop-at-restart,
                         --version-after, --name-after, --type-after,
                         --basic-before-update, --block-ms, --silent-block) describe it, its address
                         is the one before plus 1 unless --address says otherwise. Each
                         device answers only requests for its own address and keeps its
                         own image; with --riz / --mtz2000 all are on the controller's
                         bus, with --ncu all are behind the unit
  --transcript           print every frame the device above receives and sends on the
                         pty / TCP transports as hex on standard error
  -h, --help             show this text
  --version              given alone: show the program's version and exit

Numbers are decimal, or hexadecimal with a 0x prefix.

A bus of three readers, the middle one of another model, for zentrup-cli scan:
  kelvarn-sim --pty --address 3 --device --address 7 --type 12 --version 2.05
              --name KS-200 --device --address 12

Pointing the tool at it:
  serial: start kelvarn-sim --pty, then map a COM name to the printed path, e.g.
            ZENTRUP_COM1=/dev/pts/5 zentrup-tool
          and connect to COM1 (any baud rate).
  TCP/IP: start kelvarn-sim --tcp 4660, choose "TCP/IP" in the tool, enter 127.0.0.1
          in the IP box and 4660 as the port.
  network update: start kelvarn-sim --udp 0 --upload-to FILE and set update/devicePort
          in the tool's settings file to the printed port (the tool sends from
          update/localPort, 3196).
  network control unit: start kelvarn-sim --ncu 0, set ncu/port in the tool's
          settings file to the printed port and tick "NCU" with 127.0.0.1 as the IP.

It runs until interrupted (Ctrl+C, SIGINT or SIGTERM) and then closes everything.
Exit status: 0 after a clean stop, 1 when a transport cannot be opened, 2 for a usage error.
)";
}

}  // namespace sim
