#pragma once
// The one seam through which every message box of the tool is shown.
// The window shows QMessageBox, tests record the boxes and answer questions
// from a script, the command line prints them and answers from its flags.
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    // The button Enter presses; none: the one that declines (NegativeAnswer).
    std::optional<MsgResult> defaultButton = std::nullopt;
    // Declining the question is a failure of the operation that asks it (what the
    // command line's exit status, the record and a batch count); false for a
    // question whose No is a choice the operation ends well with (not initializing
    // a device after its good update).
    bool declineIsFailure = true;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual MsgResult Show(const MessageBoxRequest& request) = 0;
};

// The service in use: the one installed, else the default (the window's
// QMessageBox form once a window exists), else standard error.
MessageBoxService& MessageBoxes();
// Installs a service (nullptr goes back to the default). The caller keeps ownership.
void SetMessageBoxService(MessageBoxService* service);
// The default when none is installed; a program's window sets WindowBoxes().
void SetDefaultMessageBoxService(MessageBoxService* service);

// Sees every box shown and its answer, whatever service shows it (the window keeps
// what failed for its service record). One observer at a time; empty removes it.
void SetMessageBoxObserver(std::function<void(const MessageBoxRequest&, MsgResult)> observer);

// Shows one box through the service in use. After a stop was asked for (Ctrl-C,
// the window closed during an operation) nothing is shown: what the unwinding
// operation would report is the stop's consequence, and a question is declined.
MsgResult ShowMessage(const QString& text, const QString& caption,
                      MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok,
                      std::optional<MsgResult> defaultButton = std::nullopt);
MsgResult ShowMessage(const MessageBoxRequest& request);

QString MsgResultName(MsgResult r);
// Whether a box tells of a failure: an error or warning box, or a question
// answered No or Cancel whose decline is a failure (what the command line's exit
// status counts).
bool BoxTellsFailure(const MessageBoxRequest& request, MsgResult answer);  // "Yes", "No", "OK", "Cancel"
// The answer that declines a box with these buttons (No, Cancel; OK for a bare box).
MsgResult NegativeAnswer(MsgButtons b);

// Modal QMessageBox on the user's screen (built with the window's libraries). A
// question's default button is the one that declines (NegativeAnswer).
class WindowMessageBoxes : public MessageBoxService {
public:
    MsgResult Show(const MessageBoxRequest& request) override;
};
MessageBoxService& WindowBoxes();

// Keeps every box; answers questions from a script, then with the default.
class RecordingMessageBoxes : public MessageBoxService {
public:
    MsgResult Show(const MessageBoxRequest& request) override;
    std::vector<MessageBoxRequest> shown;
    std::deque<MsgResult> answers;     // taken first to last for boxes with a choice
    bool answerYes = false;            // default when the script is empty: Yes/OK or No/Cancel
    void Clear() { shown.clear(); answers.clear(); }
    // "caption: text" lines of everything shown, for readable assertions.
    QStringList Lines() const;
};

// Prints "<caption>: <text>" (and " -> <answer>" for a question) on standard error.
class ConsoleMessageBoxes : public MessageBoxService {
public:
    explicit ConsoleMessageBoxes(bool answerYes) : answerYes_(answerYes) {}
    MsgResult Show(const MessageBoxRequest& request) override;
    // An error or warning box was shown, or a question was declined.
    bool SawFailure() const { return sawFailure_; }
private:
    bool answerYes_;
    bool sawFailure_ = false;
};

// Installs a service for the lifetime of the guard.
class ScopedMessageBoxService {
public:
    explicit ScopedMessageBoxService(MessageBoxService* s);
    ~ScopedMessageBoxService();
private:
    MessageBoxService* previous_;
};
