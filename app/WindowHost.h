#pragma once
// The window as the surroundings of an engine operation: boxes through the seam
// with the failure number kept in Edit5 and edError, the status bar's text, the
// fixed pauses, and message processing at the operation's idle points.
#include <functional>

#include "route/OperationHost.h"

class TForm1;

class WindowHost : public virtual op::Host {
public:
    explicit WindowHost(TForm1& form, std::function<void(int)> progress = {})
        : form_(form), progress_(std::move(progress)) {}
    void NumberedFailure(Result result, const QString& text, MsgIcon icon) override;
    void Status(const QString& text) override;
    void Progress(int percent) override {
        if (progress_) progress_(percent);
    }
    void Idle() override;

protected:
    TForm1& form_;

private:
    std::function<void(int)> progress_;
};
