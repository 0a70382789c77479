#pragma once
// Several network updates at once in one program: each job's transfer runs on a
// thread of its own, over its own channel of one shared socket (the devices answer
// to the tool's one update port), with a host of its own that shows no box but
// keeps the last one for the job's result.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "isp/CommandPortAsker.h"
#include "isp/NetworkTransfer.h"
#include "isp/SharedDatagramSocket.h"

struct NetworkUpdateJob {
    QString address;  // the device's address
    uint16_t port = 0;  // its update port
    NetworkTransferRequest request;
    // The verdict: the device asked at its command port before the transfer (a
    // device at the expected version is skipped) and after it (nullopt: OFF).
    std::optional<NetworkVerifyPlan> verify;
};

struct NetworkUpdateResult {
    NetworkTransfer::Outcome outcome = NetworkTransfer::Outcome::Stopped;
    // The box the transfer ended with, as "<caption>: <text>"; empty after a stop.
    QString said;
    // Whether `said` tells a failure (an error box).
    bool failed = false;
    // The device acknowledged a datagram with a status other than 0: it said no, as
    // opposed to staying silent.
    bool refused = false;
    // The device already ran the expected version: nothing was sent.
    bool skipped = false;
    // What the verification found (nullopt: it was not asked for).
    std::optional<UpdateVerification> verification;
};

class ParallelNetworkUpdates {
public:
    explicit ParallelNetworkUpdates(SharedDatagramSocket& socket);
    // Stops every job still running and waits for its thread.
    ~ParallelNetworkUpdates();
    ParallelNetworkUpdates(const ParallelNetworkUpdates&) = delete;
    ParallelNetworkUpdates& operator=(const ParallelNetworkUpdates&) = delete;

    // Starts the job now on a thread of its own. `progress` (whole percent of the
    // image) and `done` are called on that thread; either may be empty, and `done`
    // may start the next job.
    void Start(NetworkUpdateJob job, std::function<void(int percent)> progress,
               std::function<void(const NetworkUpdateResult&)> done);
    // Every running transfer abandons its current exchange and ends Stopped; its
    // device is sent nothing more. Also what a stop asked for from outside does.
    void StopAll();
    // Returns once every job started so far has called `done`.
    void WaitAll();

    struct Run;  // one job's thread, channel and stop

private:
    // Joins and forgets the jobs whose thread has ended (with mu_ held).
    void ReapFinishedLocked();

    SharedDatagramSocket& socket_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Run>> runs_;
    bool closing_ = false;  // being destroyed: a Start starts nothing
};
