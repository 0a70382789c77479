#pragma once
// "Initialize Device" as one operation: the device erases its data, transactions
// and parameters. Relayed by a controller or a network control unit the command
// travels in a relay block by the route; straight to the device it goes over the
// session's link in the frame its family understands, or, to a text-answering
// device, as a carriage return and "ini" on the raw line.
//
// The operation shows its own failure box, and the finish in the status text. It
// leaves everything before the command (the question, the open line, the address
// check) to its caller.
#include <QString>
#include <cstdint>

#include "link/ResultCodes.h"
#include "maint/InitializeForms.h"
#include "route/OperationHost.h"

class COM_Class;
namespace route {
class Route;
}

// The question before a device's data is erased.
inline constexpr char kInitializeQuestion[] = "Are you sure you want the device to initialize?";

struct InitializeRequest {
    InitializeForm form = InitializeForm::NotAvailable;
    uint32_t deviceId = 0;          // the address the framed and relayed forms carry
    bool restartsOnCommand = false; // a text-answering device that restarts when told "ini"
};

class InitializeHost : public virtual op::Host {
public:
    // The link is given up: a restarting device drops its line after the text
    // commands, whatever it answered.
    virtual void DropLink() {}
};

enum class InitializeOutcome {
    Finished,  // the device took the command ("Initialize Device Finish." shown)
    Failed,    // the command failed ("Target not response " shown with its number)
    Ended,     // the text form ended in its own box, or the family has no command
};

// How the operation ended, with the command's result.
struct InitializeResult {
    InitializeOutcome outcome = InitializeOutcome::Ended;
    Result result;              // the carrier's number of the framed or relayed command
    bool initialStart = false;  // the text form's device answered "Initial Start"
};

// The box for a family that has no initialize command.
void SayNotInitializable(op::Host& host);

// `link` carries the framed and text forms, `route` the relayed ones. The route is
// left open: a unit's connection is its caller's to release, after whatever the
// caller shows of the outcome.
InitializeResult RunInitialize(route::Route& route, InitializeHost& host,
                               const InitializeRequest& request);
