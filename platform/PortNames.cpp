/*
 * Checks and normalises the port name first, so that both lookups see one spelling, then returns
 * the first mapping found.
 */
#include "platform/PortNames.h"

#include <cctype>
#include <cstdlib>

#include "platform/Settings.h"

std::string ResolveSerialPortName(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    if (name.size() < 4) return {};
    std::string prefix = name.substr(0, 3);
    for (auto& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (prefix != "COM") return {};
    std::string digits = name.substr(3);
    // Three digits at most, so atoi cannot overflow.
    if (digits.size() > 3) return {};
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    int n = std::atoi(digits.c_str());
    if (n < 1) return {};
    // Rebuilt from the number: "com07" is looked up as COM7 and falls back to /dev/ttyS6.
    std::string com = "COM" + std::to_string(n);
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv(("ZENTRUP_" + com).c_str()); env && *env) return env;
    std::string mapped = settings::PortMapping(com);
    if (!mapped.empty()) return mapped;
    return "/dev/ttyS" + std::to_string(n - 1);
}
