#pragma once
// How one device is reached: straight over the link, through a RIZ / MTZ2000
// controller on the link, or through a network control unit. Every operation that
// talks to a device does it through one Route, which owns what differs between the
// three ways: the Device IDs a route can carry, how a command for the device is
// wrapped for the relay and its answer taken back, and the wait for that answer.
//
// Through a controller a command travels as the data of a WideFrame to the
// controller's number, command 2; through a unit as the data of request 0x0401
// (a relay block) or 0x0402 (the short version query). Either relay hands the
// command on to the device whose address has the block's device id byte.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/COM_Class.h"
#include "link/ResultCodes.h"
#include "route/RelayCommands.h"

class NCU_Class;

namespace route {

enum class Kind { Direct, Controller, Unit };

// One command's outcome.
struct Reply {
    Result result;                // the carrier's number, as the failure boxes show it
    std::vector<uint8_t> data;    // the answer's data (a relayed answer lacks the device's first byte)
    int32_t errorNumber = 0;      // the error number of a status-1 answer
    bool answered = false;        // a valid answer came, whatever its status
    uint8_t status = 0;           // its status (low 7 bits); 0: the command was taken

    bool Failed() const { return result.Failed(); }
    uint8_t At(size_t i) const { return i < data.size() ? data[i] : 0; }
    // Why the link or the unit's connection is gone, when the result says it is
    // (no answer can come any more); "" otherwise, silence included.
    QString LinkLost() const;
};

// How long a relayed command may take: the controller's answer is awaited in
// milliseconds, the unit's in whole seconds.
struct RelayTimes {
    uint32_t controllerMs = 0;
    uint32_t unitSeconds = 0;
};

class Route {
public:
    virtual ~Route() = default;
    virtual Kind kind() const = 0;
    // The session's link. A direct route's commands go over it as they are; a
    // controller route sends its relay over it; a unit route keeps its own
    // connection and leaves the link to the session.
    COM_Class& link() const { return link_; }
    bool Relayed() const { return kind() != Kind::Direct; }

    // Whether `deviceId` reaches the device it names: a relay carries its low byte
    // only, so through one 260 would reach device 4.
    bool Carries(int64_t deviceId) const;

    // Relayed routes: the device's version query in the relay's short form (device
    // id, 0, wait value, inner code). `waitValue` is how long the unit is asked to
    // wait for the device; a controller's query carries 0, it keeps its own wait.
    virtual Reply Query(uint32_t deviceId, uint16_t waitValue, uint8_t inner, RelayTimes times) = 0;
    // Relayed routes: one device command handed on in a relay block.
    Reply Relay(uint32_t deviceId, uint16_t waitValue, uint8_t sub, const uint8_t* data, size_t length,
                RelayTimes times);
    // The same with the relay block already built (ncu/RelayBlock.h).
    virtual Reply RelayBlock(const std::vector<uint8_t>& block, RelayTimes times) = 0;

    // The operation needs the route no more: a unit's connection, opened for this
    // one operation, is closed (links stay as they are, they belong to the session).
    virtual void Release() {}

protected:
    explicit Route(COM_Class& link) : link_(link) {}

private:
    COM_Class& link_;
};



// Straight over the link; the relayed forms do not exist there (rc::BadMode).
class DirectRoute : public Route {
public:
    explicit DirectRoute(COM_Class& link) : Route(link) {}
    Kind kind() const override { return Kind::Direct; }
    Reply Query(uint32_t, uint16_t, uint8_t, RelayTimes) override;
    Reply RelayBlock(const std::vector<uint8_t>&, RelayTimes) override;
};

// Through the controller numbered `controller` on the link.
class ControllerRoute : public Route {
public:
    ControllerRoute(COM_Class& link, uint32_t controller, bool mtz2000,
                    ReplyReading reading = ReplyReading::Single)
        : Route(link), controller_(controller), mtz2000_(mtz2000), reading_(reading) {}
    Kind kind() const override { return Kind::Controller; }
    Reply Query(uint32_t deviceId, uint16_t waitValue, uint8_t inner, RelayTimes times) override;
    Reply RelayBlock(const std::vector<uint8_t>& block, RelayTimes times) override;

private:
    Reply Exchange(uint8_t sub, const std::vector<uint8_t>& data, uint32_t timeoutMs);

    uint32_t controller_;
    bool mtz2000_;
    ReplyReading reading_;
};

// Through the network control unit the client is logged in to.
class UnitRoute : public Route {
public:
    UnitRoute(NCU_Class& ncu, COM_Class& link) : Route(link), ncu_(ncu) {}
    Kind kind() const override { return Kind::Unit; }
    Reply Query(uint32_t deviceId, uint16_t waitValue, uint8_t inner, RelayTimes times) override;
    Reply RelayBlock(const std::vector<uint8_t>& block, RelayTimes times) override;
    void Release() override;

    // Opens the unit's connection for one operation and logs in with the access
    // code (a connection still open is closed first); the login's result.
    Result Login(const char* address, const char* accessCode, uint32_t timeoutSeconds);

private:
    Reply Exchange(int requestCode, const std::vector<uint8_t>& data, uint32_t seconds);

    NCU_Class& ncu_;
};

}  // namespace route
