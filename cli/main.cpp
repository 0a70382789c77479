// zentrup-cli: the service tool's operations from a shell, on a hidden window.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "platform/Interruption.h"
#include "platform/WireTrace.h"
#include "record/ServiceRecord.h"

namespace {
// Qt's own notices about the desktop session (no runtime folder on a server shell)
// are not the tool's output: standard error carries the window's message boxes.
void QuietQtNotices(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg && message.startsWith("QStandardPaths:")) return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}
}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietQtNotices);
    // The window is never shown: run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    CliOptions options;
    QString error;
    if (!ParseCliOptions(args, &options, &error)) {
        // The parse stopped at the bad word: --json may lie beyond it.
        if (args.contains("--json")) UseJsonOutput();
        return EndOutput(PrintUsageError(error));
    }
    if (options.help) {
        std::fputs(CliUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(CliVersion().toUtf8().constData(), stdout);
        return 0;
    }
    // --help and --version stay plain text: they are read by people.
    if (options.json) UseJsonOutput();
    if (options.trace) {
        std::string why;
        if (!wire_trace::Start(options.trace->toLocal8Bit().toStdString(), &why)) {
            return EndOutput(PrintUsageError("--trace " + *options.trace + ": " + QString::fromStdString(why), false));
        }
    }
    // Ctrl-C and friends stop the command cleanly; a second one ends it at once.
    interruption::InstallSignalHandlers();
    // A reader that goes away (| head) must not end an update half-way: the write
    // fails instead, and the output says so once (cli/CliOutput.cpp).
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    CliSession session(options);
    const int status = session.Run();
    wire_trace::Stop();
    EndOutput(status);
    if (record::WritersLeftRunning() > 0) {
        // A record's writer still waits on a database that stopped answering: the
        // program ends without running its static destructors under it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
