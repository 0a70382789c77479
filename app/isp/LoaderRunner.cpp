#include "app/isp/LoaderRunner.h"

#include <QMetaObject>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/TForm1.h"
#include "app/isp/WindowUpdateHost.h"
#include "isp/LoaderSerialLine.h"
#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "route/Route.h"

namespace {

// One call of the run's thread into the window's thread, waited for there.
struct PendingCall {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
};

}  // namespace

// The update's surroundings, on the run's thread: what touches the window (a box,
// the link, a question to the device) is done on the window's thread while the
// run waits for it, or for the stop; what is only shown is handed over and not
// waited for.
class LoaderRunner::Host : public FirmwareUpdateHost {
public:
    Host(TForm1& form, std::shared_ptr<WindowUpdateHost> window, std::shared_ptr<const StopEvent> stop,
         std::unique_ptr<LoaderLine> line)
        : form_(form), window_(std::move(window)), stop_(std::move(stop)), line_(std::move(line)) {}

    MsgResult Box(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override {
        return Call([=](WindowUpdateHost& w) { return w.Box(text, caption, icon, buttons); }, NegativeAnswer(buttons));
    }
    void NumberedFailure(Result result, const QString& text, MsgIcon icon) override {
        Do([=](WindowUpdateHost& w) { w.NumberedFailure(result, text, icon); });
    }
    void Status(const QString& text) override {
        Post([text](WindowUpdateHost& w) { w.Status(text); });
    }
    void Progress(int percent) override {
        Post([percent](WindowUpdateHost& w) { w.Progress(percent); });
    }
    void LoaderProgress(int percent) override {
        Post([percent](WindowUpdateHost& w) { w.LoaderProgress(percent); });
    }
    void Pause(int ms) override { Wait(static_cast<int>(ms * PauseScale())); }
    void RestartPause(int ms) override { Wait(ms); }
    bool StopRequested() const override {
        // The network update's steps stop only for the window's close (which ends
        // the run); an interruption ends each of its waits instead.
        return stop_->Raised() || (!network_.load() && interruption::Requested());
    }

    bool DeviceInLoader() override {
        return Call([](WindowUpdateHost& w) { return w.DeviceInLoader(); }, false);
    }
    void Reconnect() override { Do([](WindowUpdateHost& w) { w.Reconnect(); }); }
    bool TakeUploadRate() override {
        return Call([](WindowUpdateHost& w) { return w.TakeUploadRate(); }, false);
    }
    void DropLink() override { Do([](WindowUpdateHost& w) { w.DropLink(); }); }
    void SizeFallback(int model) override { Do([model](WindowUpdateHost& w) { w.SizeFallback(model); }); }
    void BeginProgress() override {
        Post([](WindowUpdateHost& w) { w.BeginProgress(); });
    }
    void LinkState(const QString& text) override {
        Post([text](WindowUpdateHost& w) { w.LinkState(text); });
    }

    std::optional<DeviceIdentity> AskIdentity() override {
        return Call([](WindowUpdateHost& w) { return w.AskIdentity(); }, std::optional<DeviceIdentity>());
    }
    bool BeginAskingAfter() override {
        return Call([](WindowUpdateHost& w) { return w.BeginAskingAfter(); }, false);
    }
    std::optional<DeviceIdentity> AskRestarted() override {
        return Call([](WindowUpdateHost& w) { return w.AskRestarted(); }, std::optional<DeviceIdentity>());
    }
    void EndAskingAfter() override { Do([](WindowUpdateHost& w) { w.EndAskingAfter(); }); }

    // The window took the port or the address over when it armed the run.
    std::unique_ptr<LoaderLine> TakeLoaderLine(bool) override { return std::move(line_); }
    bool RelinkAfterLoader(bool tcp) override {
        return Call([tcp](WindowUpdateHost& w) { return w.RelinkAfterLoader(tcp); }, false);
    }
    void LoaderLetGo() override { Do([](WindowUpdateHost& w) { w.LoaderLetGo(); }); }
    bool HandOverImage(CommandUploadRequest& upload) override { return HandOver(upload); }
    bool HandOverImage(NetworkTransferRequest& network) override { return HandOver(network); }

    DatagramChannel* UpdateChannel() override {
        DatagramChannel* channel = Call([](WindowUpdateHost& w) { return w.UpdateChannel(); }, static_cast<DatagramChannel*>(nullptr));
        if (!channel) return nullptr;
        network_.store(true);
        channel_ = std::make_unique<WindowThreadChannel>(*this, *channel);
        return channel_.get();
    }
    void LeaveCommandLink() override { Do([](WindowUpdateHost& w) { w.LeaveCommandLink(); }); }
    void AfterNetworkTransfer() override {
        if (channel_) channel_->Flush();
        Do([](WindowUpdateHost& w) { w.AfterNetworkTransfer(); });
        network_.store(false);
    }

    void AfterUpload(bool succeeded) override { Do([succeeded](WindowUpdateHost& w) { w.AfterUpload(succeeded); }); }

    MsgResult AskInitialize() override {
        return Call([](WindowUpdateHost& w) { return w.AskInitialize(); }, MsgResult::Cancel);
    }
    bool BeginInitialize() override {
        return Call([](WindowUpdateHost& w) { return w.BeginInitialize(); }, false);
    }
    void EndInitialize(const InitializeResult& result) override {
        Do([result](WindowUpdateHost& w) { w.EndInitialize(result); });
    }

    // The run is being ended: a call it waits for is answered no more, and nothing
    // it still hands over is shown.
    void Abandon() {
        std::lock_guard<std::mutex> lock(mu_);
        abandoned_ = true;
        live_->store(false);
        if (const std::shared_ptr<PendingCall> call = current_.lock()) {
            std::lock_guard<std::mutex> callLock(call->mu);
            call->abandoned = true;
            call->cv.notify_all();
        }
    }

private:
    // The network update's channel is the window's UDP component: each of its
    // steps runs on the window's thread.
    class WindowThreadChannel : public DatagramChannel {
    public:
        WindowThreadChannel(Host& host, DatagramChannel& channel) : host_(host), channel_(channel) {}
        // Each call takes its arguments along: a run abandoned meanwhile no longer
        // waits for it.
        bool Open(QString* error) override {
            auto why = std::make_shared<QString>();
            DatagramChannel* channel = &channel_;
            const bool open = host_.Call([channel, why](WindowUpdateHost&) { return channel->Open(why.get()); }, false);
            if (error) *error = *why;
            return open;
        }
        // Only datagrams that arrive during a wait count: a datagram goes out in the
        // same step on the window's thread as the wait for its answer, so an answer
        // quicker than the hand-over between the threads is not lost.
        void Send(const std::vector<uint8_t>& datagram, TraceMask secret) override {
            pending_.push_back({datagram, secret});
        }
        std::optional<std::vector<uint8_t>> Receive(int ticks, const Answers& answers) override {
            DatagramChannel* channel = &channel_;
            return host_.Call(
                [channel, sends = std::exchange(pending_, {}), ticks, answers](WindowUpdateHost&) {
                    for (const auto& [datagram, secret] : sends) channel->Send(datagram, secret);
                    return channel->Receive(ticks, answers);
                },
                std::optional<std::vector<uint8_t>>());
        }

        // A datagram no wait followed still goes out.
        void Flush() {
            if (pending_.empty()) return;
            DatagramChannel* channel = &channel_;
            host_.Do([channel, sends = std::exchange(pending_, {})](WindowUpdateHost&) {
                for (const auto& [datagram, secret] : sends) channel->Send(datagram, secret);
            });
        }

    private:
        Host& host_;
        DatagramChannel& channel_;
        std::vector<std::pair<std::vector<uint8_t>, TraceMask>> pending_;
    };

    // The request travels as a copy: a run abandoned meanwhile no longer waits for it.
    template <class Request>
    bool HandOver(Request& request) {
        auto copy = std::make_shared<Request>(request);
        const bool ok = Call([copy](WindowUpdateHost& w) { return w.HandOverImage(*copy); }, false);
        if (ok) request = *copy;
        return ok;
    }

    // Runs `f` on the window's thread and waits for its result; `fallback` when the
    // run is abandoned first. The call counts as a step of the update's operation.
    template <class F, class R = std::invoke_result_t<F, WindowUpdateHost&>>
    R Call(F f, R fallback) {
        auto call = std::make_shared<PendingCall>();
        auto result = std::make_shared<std::optional<R>>();
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (abandoned_) return fallback;
            current_ = call;
        }
        QMetaObject::invokeMethod(
            &form_,
            [form = &form_, window = window_, call, result, f = std::move(f)]() mutable {
                {
                    std::lock_guard<std::mutex> lock(call->mu);
                    if (call->abandoned) return;
                }
                std::optional<R> r;
                {
                    // A tick of Timer3 inside a box or a pause finds a step in progress.
                    const OperationStep step(form->Operation);
                    r.emplace(f(*window));
                }
                std::lock_guard<std::mutex> lock(call->mu);
                *result = std::move(r);
                call->done = true;
                call->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(call->mu);
        call->cv.wait(lock, [&] { return call->done || call->abandoned; });
        if (!call->done) return fallback;
        return std::move(**result);
    }
    template <class F>
    void Do(F f) {
        Call(
            [f = std::move(f)](WindowUpdateHost& w) mutable {
                f(w);
                return true;
            },
            false);
    }
    void Post(std::function<void(WindowUpdateHost&)> show) {
        QMetaObject::invokeMethod(
            &form_,
            [window = window_, live = live_, show = std::move(show)] {
                if (live->load()) show(*window);
            },
            Qt::QueuedConnection);
    }
    void Wait(int ms) {
        bool stopped = false;
        WaitForLoaderLine(-1, ms, stop_.get(), &stopped);
    }

    TForm1& form_;
    // Shared with the calls handed to the window's thread: a call that runs on after
    // its run was abandoned still finds its host.
    std::shared_ptr<WindowUpdateHost> window_;
    std::shared_ptr<const StopEvent> stop_;
    std::unique_ptr<LoaderLine> line_;
    std::atomic<bool> network_{false};
    std::unique_ptr<WindowThreadChannel> channel_;
    std::mutex mu_;
    bool abandoned_ = false;
    std::weak_ptr<PendingCall> current_;
    std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
};

LoaderRunner::LoaderRunner(TForm1& form) : form_(form) {}

LoaderRunner::~LoaderRunner() { StopAndWait(); }

void LoaderRunner::Start(std::unique_ptr<route::Route> route, FirmwareUpdateRequest request,
                         std::unique_ptr<LoaderLine> line, FirmwareLinkState& state) {
    route_ = std::move(route);
    request_ = std::move(request);
    kind_ = line->Kind();
    if (kind_ == LoaderLineKind::Serial) lineOpenAtStart_ = static_cast<LoaderSerialLine&>(*line).IsOpen();
    host_ = std::make_unique<Host>(form_, std::make_shared<WindowUpdateHost>(form_, request_, stop_), stop_,
                                   std::move(line));
    thread_ = std::thread([this, &state] {
        outcome_ = RunFirmwareUpdate(*route_, request_, state, *host_);
        finished_.store(true);
        // Timer3's tick takes the outcome on the window's thread.
        QMetaObject::invokeMethod(form_.Timer3, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    });
}

void LoaderRunner::StopAndWait() {
    stop_->Raise();
    if (host_) host_->Abandon();
    if (thread_.joinable()) thread_.join();
}
