#include "app/isp/LoaderRunner.h"

#include <QMetaObject>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/TForm1.h"
#include "isp/LoaderSerialLine.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"

// The run's surroundings, on its own thread: what the window shows is handed to the
// window's thread; a box waits for its answer there, or for the stop.
class LoaderRunner::Host : public op::Host {
public:
    Host(TForm1& form, const StopEvent& stop) : form_(form), stop_(stop) {}

    MsgResult Box(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override {
        auto call = std::make_shared<BoxCall>();
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (abandoned_) return NegativeAnswer(buttons);
            current_ = call;
        }
        QMetaObject::invokeMethod(
            &form_,
            [form = &form_, call, text, caption, icon, buttons] {
                {
                    std::lock_guard<std::mutex> lock(call->mu);
                    if (call->abandoned) return;
                }
                MsgResult answer;
                {
                    // A tick of Timer3 inside the box finds a step in progress.
                    const OperationStep step(form->Operation);
                    answer = ShowMessage(text, caption, icon, buttons);
                }
                std::lock_guard<std::mutex> lock(call->mu);
                call->answer = answer;
                call->done = true;
                call->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(call->mu);
        call->cv.wait(lock, [&] { return call->done || call->abandoned; });
        return call->done ? call->answer : NegativeAnswer(buttons);
    }
    void Status(const QString& text) override {
        Post([text](TForm1& form) { form.ShowStatusText(text); });
    }
    void Progress(int percent) override {
        Post([percent](TForm1& form) { form.ReportUpdateProgress(TForm1::UpdateStage::Loader, percent); });
    }
    void Pause(int ms) override {
        bool stopped = false;
        WaitForLoaderLine(-1, static_cast<int>(ms * PauseScale()), &stop_, &stopped);
    }
    bool StopRequested() const override { return stop_.Raised() || interruption::Requested(); }

    // The run is being ended: a box it waits for is answered no more, and nothing
    // it still hands over is shown.
    void Abandon() {
        std::lock_guard<std::mutex> lock(mu_);
        abandoned_ = true;
        live_->store(false);
        if (const std::shared_ptr<BoxCall> call = current_.lock()) {
            std::lock_guard<std::mutex> callLock(call->mu);
            call->abandoned = true;
            call->cv.notify_all();
        }
    }

private:
    struct BoxCall {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        MsgResult answer = MsgResult::Ok;
    };

    void Post(std::function<void(TForm1&)> show) {
        QMetaObject::invokeMethod(
            &form_,
            [form = &form_, live = live_, show = std::move(show)] {
                if (live->load()) show(*form);
            },
            Qt::QueuedConnection);
    }

    TForm1& form_;
    const StopEvent& stop_;
    std::mutex mu_;
    bool abandoned_ = false;
    std::weak_ptr<BoxCall> current_;
    std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
};

LoaderRunner::LoaderRunner(TForm1& form) : form_(form), host_(std::make_unique<Host>(form, stop_)) {}

LoaderRunner::~LoaderRunner() { StopAndWait(); }

void LoaderRunner::Start(std::unique_ptr<LoaderLine> line, LoaderUpdateRequest request, LoaderLinkState& state) {
    line_ = std::move(line);
    request_ = std::move(request);
    kind_ = line_->Kind();
    if (kind_ == LoaderLineKind::Serial) lineOpenAtStart_ = static_cast<LoaderSerialLine&>(*line_).IsOpen();
    thread_ = std::thread([this, &state] {
        outcome_ = RunLoaderUpdate(*line_, request_, state, *host_);
        // The window's end state opens the link on the same port or address.
        line_->Close();
        finished_.store(true);
        // Timer3's tick takes the outcome on the window's thread.
        QMetaObject::invokeMethod(form_.Timer3, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    });
}

void LoaderRunner::StopAndWait() {
    stop_.Raise();
    host_->Abandon();
    if (thread_.joinable()) thread_.join();
}
