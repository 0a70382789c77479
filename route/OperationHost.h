#pragma once
// The surroundings an operation on a device runs in. The window fills them with its
// boxes, bars and message processing, zentrup-cli with its console, a test with
// recordings. The operation itself only talks to its route and to this host, so the
// same operation runs wherever a host is given, and two of them can run at once.
//
// The wire trace needs no hook here: it is written where the bytes cross, in the
// link and the unit's connection the route runs over.
#include <QString>

#include "link/ResultCodes.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "platform/MessageBoxes.h"

namespace op {

class Host {
public:
    virtual ~Host() = default;

    // A box or a question, through the box seam.
    virtual MsgResult Box(const QString& text, const QString& caption, MsgIcon icon,
                          MsgButtons buttons = MsgButtons::Ok) {
        return ShowMessage(text, caption, icon, buttons);
    }
    // A failure box whose caption carries the carrier's number ("ERROR No. n").
    virtual void NumberedFailure(Result result, const QString& text, MsgIcon icon) {
        Box(text, "ERROR No. " + QString::number(result.code), icon);
    }
    // The text the status bar shows.
    virtual void Status(const QString&) {}
    // Progress of the operation's main part, in whole percent.
    virtual void Progress(int) {}
    // A fixed pause the device needs.
    virtual void Pause(int ms) { ::Pause(ms); }
    // The point where the window processes its pending messages.
    virtual void Idle() {}
    // A stop was asked for (Ctrl-C, a window's Stop).
    virtual bool StopRequested() const { return interruption::Requested(); }
};

}  // namespace op
