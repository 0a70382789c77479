/*
 * Sends each box request to the service g_service points to, falling back to a static window
 * service, and hands the answer back to the caller. The window service waits for the user, while
 * the recording and console services work out an answer from the button set. The scoped guard
 * changes the same pointer, so a service installed either way affects later ShowMessage calls.
 */
#include "toolkit/MessageBoxes.h"

#include <QMessageBox>
#include <QStringList>
#include <cstdio>

namespace {
WindowMessageBoxes g_windowBoxes;
// Not owned: an installed service must stay alive until it is replaced, since calls go through
// this raw pointer.
MessageBoxService* g_service = nullptr;

bool HasChoice(MsgButtons b) { return b != MsgButtons::Ok; }

MsgResult PositiveAnswer(MsgButtons b) {
    return (b == MsgButtons::YesNo || b == MsgButtons::YesNoCancel) ? MsgResult::Yes : MsgResult::Ok;
}
// YesNoCancel is declined with No, not Cancel; a lone OK button can only give Ok.
MsgResult NegativeAnswer(MsgButtons b) {
    switch (b) {
    case MsgButtons::YesNo: case MsgButtons::YesNoCancel: return MsgResult::No;
    case MsgButtons::OkCancel: return MsgResult::Cancel;
    case MsgButtons::Ok: break;
    }
    return MsgResult::Ok;
}
}  // namespace

MessageBoxService& MessageBoxes() { return g_service ? *g_service : g_windowBoxes; }
void SetMessageBoxService(MessageBoxService* service) { g_service = service; }

MsgResult ShowMessage(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) {
    return MessageBoxes().Show(MessageBoxRequest{text, caption, icon, buttons});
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

MsgResult WindowMessageBoxes::Show(const MessageBoxRequest& r) {
    QMessageBox box;
    box.setWindowTitle(r.caption);
    box.setText(r.text);
    switch (r.icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (r.buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    // Ok has no case of its own and lands here. Cancel has already returned above, so OkCancel
    // gives Ok; the Yes/No sets give Cancel.
    default: return r.buttons == MsgButtons::Ok ? MsgResult::Ok
                  : (r.buttons == MsgButtons::OkCancel ? MsgResult::Ok : MsgResult::Cancel);
    }
}

MsgResult RecordingMessageBoxes::Show(const MessageBoxRequest& r) {
    shown.push_back(r);
    // An OK-only box is recorded but leaves the script untouched: with answers {No}, an Ok box and
    // then a YesNo box return Ok, then No.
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
        // A declined YesNo box prints " -> No" and sets the flag, which later boxes never clear.
        if (answer == MsgResult::No || answer == MsgResult::Cancel) sawFailure_ = true;
    }
    if (r.icon == MsgIcon::Error || r.icon == MsgIcon::Warning) sawFailure_ = true;
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    return answer;
}

// The initializer saves the old service before the body replaces it. Nested guards must end in
// reverse order to restore the right one.
ScopedMessageBoxService::ScopedMessageBoxService(MessageBoxService* s) : previous_(g_service) {
    g_service = s;
}
ScopedMessageBoxService::~ScopedMessageBoxService() { g_service = previous_; }
