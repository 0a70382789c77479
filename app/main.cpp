// zentrup-tool: the service tool's window.
//
// ZENTRUP_SCREENSHOT=/path.png saves a picture of the window a second after it
// is shown and quits (used to check the look on a virtual display).
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "app/TForm1.h"
#include "app/ToolApplication.h"
#include "platform/WireTrace.h"
#include "record/ServiceRecord.h"

namespace {
constexpr char kHelp[] =
    R"(zentrup-tool: the Zentrup Tool window, a service tool for Kelvarn access-control
devices: connect to a device over a serial port or TCP/IP, read its type and firmware
version, update its firmware, initialize it, and use the service pages.

Usage: zentrup-tool [OPTIONS]

Options:
  --trace FILE   write every byte sent to and received from the device to FILE
                 ("-": standard error), one line per write or read:
                 <seconds> <TX|RX> <serial|tcp|comm|socket|ncu|udp> <hex bytes>
  -h, --help     show this text and exit
  --version      show the program's version and exit
Qt's common options, such as -platform NAME, are accepted as well.

Environment:
  ZENTRUP_COMn   device path for the port name COMn, for example
                 ZENTRUP_COM3=/dev/ttyUSB0 (before the settings key ports/COMn;
                 otherwise COMn is /dev/ttyS(n-1))

Files:
  ~/.config/Zentrup/zentrup-tool.ini  the settings (it follows XDG_CONFIG_HOME)
  ISP_LOADER0.Dat .. ISP_LOADER5.Dat  the loader-based update's boot-loader files,
                                      looked for beside the program, then in
                                      $XDG_DATA_HOME/zentrup-tool/ (by default
                                      ~/.local/share/zentrup-tool/), then in
                                      /usr/share/zentrup-tool/

The same operations from a shell: zentrup-cli --help.
)";
constexpr char kVersion[] = "zentrup-tool 1.0\n";

// --help and --version are answered before any window or display is needed.
bool AnswerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return true;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::fputs(kVersion, stdout);
            return true;
        }
    }
    return false;
}

// --trace FILE starts the wire trace; it and its value are taken out of the
// arguments Qt sees. False after a usage error.
bool StartTraceOption(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") != 0) continue;
        if (i + 1 >= argc) {
            std::fputs("zentrup-tool: --trace needs a file (see --help)\n", stderr);
            return false;
        }
        std::string why;
        if (!wire_trace::Start(argv[i + 1], &why)) {
            std::fprintf(stderr, "zentrup-tool: --trace %s: %s\n", argv[i + 1], why.c_str());
            return false;
        }
        for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        --i;
    }
    return true;
}
// After the window has closed. A record's writer that still waits on a database
// that stopped answering (after the bounded wait of its flush) is left inside the
// database's client library: the program then ends without running its static
// destructors under it.
int EndProgram(int status) {
    if (record::WritersLeftRunning() == 0) return status;
    std::fflush(nullptr);
    std::_Exit(status);
}
}  // namespace

int main(int argc, char** argv) {
    if (AnswerInfoOption(argc, argv)) return 0;
    if (!StartTraceOption(argc, argv)) return 2;
    ToolApplication app(argc, argv);
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName("zentrup-tool");
    // The plain look of a Windows-era service tool; the platform style if unavailable.
    QApplication::setStyle("Windows");
    try {
        int status = 0;
        {
            TForm1 form;
            // Centred on the desktop.
            if (QScreen* screen = QGuiApplication::primaryScreen())
                form.move(screen->availableGeometry().center() - form.rect().center());
            form.show();

            const QString shot = qEnvironmentVariable("ZENTRUP_SCREENSHOT");
            if (!shot.isEmpty()) {
                QTimer::singleShot(1000, &form, [&form, shot] {
                    form.grab().save(shot);
                    QApplication::quit();
                });
            }
            status = app.exec();
        }
        // The window is gone and its records have been flushed.
        return EndProgram(status);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    return 1;
}
