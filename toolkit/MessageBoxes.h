#pragma once
// The one seam through which every message box of the tool is shown.
// The window shows QMessageBox, tests record the boxes and answer questions
// from a script, the command line prints them and answers from its flags.
#include <QString>
#include <deque>
#include <vector>

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual MsgResult Show(const MessageBoxRequest& request) = 0;
};

// The service in use; the window's QMessageBox form unless one was installed.
MessageBoxService& MessageBoxes();
// Installs a service (nullptr goes back to the window form). The caller keeps ownership.
void SetMessageBoxService(MessageBoxService* service);

// Shows one box through the service in use.
MsgResult ShowMessage(const QString& text, const QString& caption,
                      MsgIcon icon = MsgIcon::None, MsgButtons buttons = MsgButtons::Ok);

QString MsgResultName(MsgResult r);  // "Yes", "No", "OK", "Cancel"

// Modal QMessageBox on the user's screen.
class WindowMessageBoxes : public MessageBoxService {
public:
    MsgResult Show(const MessageBoxRequest& request) override;
};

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
