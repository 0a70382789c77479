/*
 * Passes an operation's failures and status texts to the form and pumps window messages when idle.
 */
#include "app/WindowHost.h"

#include "app/TForm1.h"

void WindowHost::NumberedFailure(Result result, const QString& text, MsgIcon icon) {
    form_.ShowNumberedFailure(result, text, icon);
}

void WindowHost::Status(const QString& text) { form_.ShowStatusText(text); }

void WindowHost::Idle() { ProcessMessages(); }
