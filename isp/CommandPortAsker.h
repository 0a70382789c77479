#pragma once
// The network update's verification questions away from the window: the device is
// asked who it is at its IP address and command port, on a TCP link of the asker's
// own that is connected for each question when it is closed (the device drops it
// while it restarts) and closed again when the asking is done.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "isp/UpdateVerification.h"
#include "route/OperationHost.h"

class COM_Class;

// Where and how the device is asked, as the window would ask it on that link.
struct CommandPortPlan {
    QString address;
    uint16_t port = 4660;
    uint32_t deviceId = 1;
    int model = -1;      // the family: its read mode and how it names devices
    int typeGroup = -1;
};

class CommandPortAsker {
public:
    CommandPortAsker(CommandPortPlan plan, op::Host& host);
    ~CommandPortAsker();
    CommandPortAsker(const CommandPortAsker&) = delete;
    CommandPortAsker& operator=(const CommandPortAsker&) = delete;

    // One quiet question: nullopt when nobody answered (or the address is unusable).
    std::optional<DeviceIdentity> Ask();
    // Ends the connection until the next question.
    void Close();

private:
    CommandPortPlan plan_;
    op::Host& host_;
    std::unique_ptr<COM_Class> link_;
    bool usable_ = false;
};

// The verification a network update job carries: where its device is asked, and
// what the technician asked of it.
struct NetworkVerifyPlan {
    CommandPortPlan where;
    VerifySettings settings;
};
