// ports: the serial ports present, one PORT=<name><TAB><description> line each.
// The name is what --com accepts. Needs no link and no window.
#include <cstdio>

#include "cli/CliSession.h"
#include "platform/SerialPortList.h"

int RunPortsCommand(const CliOptions& o) {
    if (!o.args.isEmpty()) {
        std::fprintf(stderr, "zentrup-cli: ports takes no arguments (see --help)\n");
        return 2;
    }
    for (const SerialPortEntry& port : ListSerialPorts())
        std::printf("PORT=%s\t%s\n", port.name.c_str(), port.description.c_str());
    std::fflush(stdout);
    // No port present is an answer too.
    return 0;
}
