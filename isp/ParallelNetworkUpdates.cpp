#include "isp/ParallelNetworkUpdates.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/Interruption.h"
#include "platform/Pause.h"
#include "platform/UniqueFd.h"

namespace {

// One job's surroundings: no box is shown (several run at once, with nobody to
// answer them), the last one is kept for the result; the progress goes to the
// job's callback; a pause ends at once when the job is stopped.
class JobHost : public NetworkTransferHost {
public:
    JobHost(const std::atomic<bool>& stop, int stopFd, std::function<void(int)> progress)
        : stop_(stop), stopFd_(stopFd), progress_(std::move(progress)) {}

    MsgResult Box(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) override {
        said = caption + ": " + text;
        failed = BoxTellsFailure(MessageBoxRequest{text, caption, icon, buttons}, MsgResult::Ok);
        return MsgResult::Ok;
    }
    void Progress(int percent) override {
        if (progress_) progress_(percent);
    }
    void Pause(int ms) override {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::nanoseconds(static_cast<long long>(ms * PauseScale() * 1e6));
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {interruption::WakeFd(), POLLIN, 0}};
        for (;;) {
            const long long left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()).count();
            if (left <= 0 || StopRequested()) return;
            const timespec ts{static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
            ::ppoll(fds, 2, &ts, nullptr);
        }
    }
    bool StopRequested() const override { return stop_.load() || interruption::Requested(); }

    QString said;
    bool failed = false;

private:
    const std::atomic<bool>& stop_;
    const int stopFd_;
    std::function<void(int)> progress_;
};

}  // namespace

struct ParallelNetworkUpdates::Run {
    std::atomic<bool> stop{false};
    UniqueFd stopFd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // wakes a pause
    std::unique_ptr<StoppableDatagramChannel> channel;  // guarded by the owner's mutex
    std::thread thread;
    bool joining = false;   // a WaitAll took the thread to join
    bool finished = false;  // `done` has returned; the thread only ends now

    void Stop() {
        stop.store(true);
        if (channel) channel->Stop();
        const uint64_t one = 1;
        if (stopFd) [[maybe_unused]] const ssize_t n = ::write(stopFd.Get(), &one, sizeof one);
    }
};

ParallelNetworkUpdates::ParallelNetworkUpdates(SharedDatagramSocket& socket) : socket_(socket) {}

ParallelNetworkUpdates::~ParallelNetworkUpdates() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        closing_ = true;
    }
    StopAll();
    WaitAll();
}

void ParallelNetworkUpdates::Start(NetworkUpdateJob job, std::function<void(int percent)> progress,
                                   std::function<void(const NetworkUpdateResult&)> done) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) {
        // Being torn down: the job never starts.
        if (done) done(NetworkUpdateResult{});
        return;
    }
    // A long batch keeps no descriptors of the jobs it has finished.
    ReapFinishedLocked();
    auto run = std::make_unique<Run>();
    Run* r = run.get();
    r->channel = socket_.ChannelTo(job.address, job.port);
    runs_.push_back(std::move(run));
    r->thread = std::thread([this, r, job = std::move(job), progress = std::move(progress),
                             done = std::move(done)]() mutable {
        StoppableDatagramChannel* channel;
        {
            std::lock_guard<std::mutex> lock(mu_);
            channel = r->channel.get();
        }
        JobHost host(r->stop, r->stopFd.Get(), std::move(progress));
        NetworkUpdateResult result;
        std::unique_ptr<CommandPortAsker> asker;
        if (job.verify) {
            asker = std::make_unique<CommandPortAsker>(job.verify->where, host);
            result.verification.emplace(job.verify->settings);
            result.skipped = result.verification->Begin(std::nullopt, [&] { return asker->Ask(); });
            // The device takes the image on its update port only with no command link open.
            asker->Close();
        }
        if (result.skipped) {
            result.outcome = NetworkTransfer::Outcome::Succeeded;
        } else {
            NetworkTransfer transfer(*channel, host, std::move(job.request));
            result.outcome = transfer.Run();
            result.refused = transfer.Refused();
            if (result.outcome != NetworkTransfer::Outcome::Stopped) {
                result.said = host.said;
                result.failed = host.failed;
            }
            if (result.verification && result.outcome == NetworkTransfer::Outcome::Succeeded) {
                result.verification->Finish([&] { return asker->Ask(); }, host);
                asker->Close();
            }
        }
        // The device is free for another update once its transfer is over.
        std::unique_ptr<StoppableDatagramChannel> finished;
        {
            std::lock_guard<std::mutex> lock(mu_);
            finished = std::move(r->channel);
        }
        finished.reset();
        if (done) done(result);
        std::lock_guard<std::mutex> lock(mu_);
        r->finished = true;
    });
}

void ParallelNetworkUpdates::ReapFinishedLocked() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        Run& run = **it;
        if (!run.finished || run.joining) {
            ++it;
            continue;
        }
        if (run.thread.joinable()) run.thread.join();
        it = runs_.erase(it);
    }
}

void ParallelNetworkUpdates::StopAll() {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::unique_ptr<Run>& run : runs_) run->Stop();
}

void ParallelNetworkUpdates::WaitAll() {
    // A job's `done` may start another job, so the list can grow while this waits.
    for (;;) {
        Run* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (const std::unique_ptr<Run>& run : runs_)
                if (!run->joining && run->thread.joinable()) {
                    run->joining = true;
                    next = run.get();
                    break;
                }
        }
        if (!next) return;
        next->thread.join();
        std::lock_guard<std::mutex> lock(mu_);
        std::erase_if(runs_, [next](const std::unique_ptr<Run>& run) { return run.get() == next; });
    }
}
