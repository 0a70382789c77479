// ports: the serial ports present, one PORT=<name><TAB><description> line each.
// The name is what --com accepts. Needs no link and no window.
#include "cli/CliSession.h"
#include "platform/SerialPortList.h"

int RunPortsCommand(const CliOptions& o) {
    if (!o.args.isEmpty()) {
        return PrintUsageError("ports takes no arguments");
    }
    for (const SerialPortEntry& port : ListSerialPorts())
        PrintItem({"PORT", "port",
                   {{"name", QString::fromStdString(port.name)}, {"description", QString::fromStdString(port.description)}}});
    // No port present is an answer too.
    return 0;
}
