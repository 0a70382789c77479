// ports: the serial ports present, one PORT=<name><TAB><description> line each.
// The name is what --com accepts. Needs no link and no window.
#include "cli/CliSession.h"
#include "platform/SerialPortList.h"

int RunPortsCommand(const CliOptions& o) {
    if (!o.args.isEmpty()) {
        return PrintUsageError("ports takes no arguments");
    }
    for (const SerialPortEntry& port : ListSerialPorts()) {
        const QString name = QString::fromStdString(port.name);
        const QString description = QString::fromStdString(port.description);
        ListedItem item{"PORT", "port", {{"name", name}, {"description", description}}};
        // The text line's description says it already; JSON gets it as a number too.
        if (port.latencyTimerMs >= 0) {
            item.fields.push_back({"latency_timer_ms", qint64{port.latencyTimerMs}});
            item.text = name + '\t' + description;
        }
        PrintItem(item);
    }
    // No port present is an answer too.
    return 0;
}
