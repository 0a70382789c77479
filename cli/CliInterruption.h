#pragma once
// Ctrl-C, SIGTERM and SIGHUP during a zentrup-cli command. The signal handlers only
// raise the stop (platform/Interruption); this object notices it in the event loop:
// it ends a boot-loader run that Timer3 drives, lets the command's waiting loop go,
// and afterwards says what was interrupted and what the device may now hold.
#include <QObject>
#include <QString>

#include "platform/MessageBoxes.h"

class QEventLoop;
class QSocketNotifier;
class TForm1;

class CliInterruption : public QObject {
    Q_OBJECT
public:
    explicit CliInterruption(TForm1& form);
    ~CliInterruption() override;

    // The loop returns once the stop is asked for.
    static void QuitOnInterruption(QEventLoop& loop);
    // "zentrup-cli: interrupted (SIGINT) during update: ..." on standard error.
    // `imageWhole`: an update's image had gone through whole (the stop came in the
    // wait for the restarting device), so the device holds no partial image.
    static void PrintInterrupted(const QString& command, bool imageWhole = false);
    // Whether the update in hand had sent its whole image when the stop came.
    bool ImageWentThroughWhole() const;
    // Closes the link, the terminal's port, the client socket, the update's UDP
    // socket and the unit's connection; the port's lock goes with the link.
    void CloseEverything();

signals:
    void Interrupted();

private:
    void OnWake();

    TForm1& form_;
    QSocketNotifier* notifier_ = nullptr;
};

// The console's boxes, silent after a stop: what the unwinding operation reports
// then is the stop's consequence, and any question it asks is declined. Each box
// shown is also a box event of the JSON output.
class CliMessageBoxes : public ConsoleMessageBoxes {
public:
    using ConsoleMessageBoxes::ConsoleMessageBoxes;
    MsgResult Show(const MessageBoxRequest& request) override;
};
