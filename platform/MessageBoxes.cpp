/*
 * Routes message box requests to the service in use and returns its answer. ShowMessage finds that
 * service through MessageBoxes(), unless a stop was requested, when it answers in the negative
 * itself. The service pointers are plain globals that own nothing, so a service must be
 * uninstalled before it is destroyed. The recording and console services answer without a user,
 * from a script or a fixed flag.
 */
#include "platform/MessageBoxes.h"

#include <QStringList>
#include <cstdio>

#include "platform/Interruption.h"

namespace {
MessageBoxService* g_service = nullptr;
MessageBoxService* g_default = nullptr;

bool HasChoice(MsgButtons b) { return b != MsgButtons::Ok; }

MsgResult PositiveAnswer(MsgButtons b) {
    return (b == MsgButtons::YesNo || b == MsgButtons::YesNoCancel) ? MsgResult::Yes : MsgResult::Ok;
}
}  // namespace

MsgResult NegativeAnswer(MsgButtons b) {
    switch (b) {
    case MsgButtons::YesNo: case MsgButtons::YesNoCancel: return MsgResult::No;
    case MsgButtons::OkCancel: return MsgResult::Cancel;
    case MsgButtons::Ok: break;
    }
    return MsgResult::Ok;
}

MessageBoxService& MessageBoxes() {
    if (g_service) return *g_service;
    if (g_default) return *g_default;
    // A program without a window: the box goes to standard error, a question is
    // declined.
    static ConsoleMessageBoxes console(false);
    return console;
}
void SetDefaultMessageBoxService(MessageBoxService* service) { g_default = service; }
void SetMessageBoxService(MessageBoxService* service) { g_service = service; }

namespace {
std::function<void(const MessageBoxRequest&, MsgResult)>& Observer() {
    // Built on first use, so an observer can be set even while other globals are still being
    // initialised.
    static std::function<void(const MessageBoxRequest&, MsgResult)> observer;
    return observer;
}
}  // namespace

void SetMessageBoxObserver(std::function<void(const MessageBoxRequest&, MsgResult)> observer) {
    Observer() = std::move(observer);
}

MsgResult ShowMessage(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons,
                      std::optional<MsgResult> defaultButton) {
    // declineIsFailure keeps its default of true here; a question whose No is a good outcome needs
    // the overload that takes a request.
    MessageBoxRequest request{text, caption, icon, buttons};
    request.defaultButton = defaultButton;
    return ShowMessage(request);
}

MsgResult ShowMessage(const MessageBoxRequest& request) {
    const MsgResult answer =
        interruption::Requested() ? NegativeAnswer(request.buttons) : MessageBoxes().Show(request);
    // The observer also hears of a box that a stop suppressed, with the negative answer given for
    // it.
    if (Observer()) Observer()(request, answer);
    return answer;
}

bool BoxTellsFailure(const MessageBoxRequest& r, MsgResult answer) {
    // A YesNo box with the Question icon answered No counts only while declineIsFailure is set;
    // with the Warning icon it counts whatever the answer.
    const bool declined = r.declineIsFailure && HasChoice(r.buttons) &&
                          (answer == MsgResult::No || answer == MsgResult::Cancel);
    return declined || r.icon == MsgIcon::Error || r.icon == MsgIcon::Warning;
}

QString MsgResultName(MsgResult r) {
    switch (r) {
    case MsgResult::Yes: return "Yes";
    case MsgResult::No: return "No";
    case MsgResult::Ok: return "OK";
    case MsgResult::Cancel: return "Cancel";
    }
    return {};
}


MsgResult RecordingMessageBoxes::Show(const MessageBoxRequest& r) {
    shown.push_back(r);
    // A box without a choice takes nothing from the script, so answers holds replies to questions
    // only.
    if (!HasChoice(r.buttons)) return MsgResult::Ok;
    if (!answers.empty()) {
        MsgResult a = answers.front();
        answers.pop_front();
        return a;
    }
    return answerYes ? PositiveAnswer(r.buttons) : NegativeAnswer(r.buttons);
}

QStringList RecordingMessageBoxes::Lines() const {
    QStringList out;
    for (const auto& r : shown) out << r.caption + ": " + r.text;
    return out;
}

MsgResult ConsoleMessageBoxes::Show(const MessageBoxRequest& r) {
    QString line = r.caption + ": " + r.text;
    MsgResult answer = MsgResult::Ok;
    if (HasChoice(r.buttons)) {
        answer = answerYes_ ? PositiveAnswer(r.buttons) : NegativeAnswer(r.buttons);
        line += " -> " + MsgResultName(answer);
    }
    // Stays set once raised, so a later box that goes well does not hide an earlier failure.
    if (BoxTellsFailure(r, answer)) sawFailure_ = true;
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    return answer;
}

// Remembers the service installed before, null included, so guards can nest as long as they end in
// reverse order.
ScopedMessageBoxService::ScopedMessageBoxService(MessageBoxService* s) : previous_(g_service) {
    g_service = s;
}
ScopedMessageBoxService::~ScopedMessageBoxService() { g_service = previous_; }
