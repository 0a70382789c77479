#include "platform/SerialPortList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

#include "platform/Settings.h"

namespace fs = std::filesystem;

namespace {
// Highest COM number looked up in the environment and the settings (--map takes two digits).
constexpr int kMaxMappedCom = 99;

// The first line of a small sysfs attribute file, without its line end; empty when absent.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// "ttyUSB0": the kernel's account of it under <sys>/class/tty/ttyUSB0.
struct TtySysfs {
    bool hasDevice = false;   // a driver-backed device is behind it
    bool unknownUart = false; // a serial-core port whose UART type is 0: nothing there
    std::string maker, product, serial;
    std::string driver;
    int latencyTimerMs = -1;
};

// The latency timer file of a USB-serial port device: a number of milliseconds.
int ReadLatencyTimer(const fs::path& file) {
    const std::string text = ReadAttribute(file);
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return -1;
    return std::stoi(text);
}

TtySysfs ReadTtySysfs(const SerialPortRoots& roots, const std::string& tty) {
    TtySysfs info;
    const fs::path sysRoot = fs::path(roots.sys);
    const fs::path classDir = sysRoot / "class" / "tty" / tty;
    std::error_code ec;
    const fs::path device = fs::canonical(classDir / "device", ec);
    if (ec) return info;
    info.hasDevice = true;
    // Serial-core ports report their UART type; 0 means no chip answered at that address.
    const std::string type = ReadAttribute(classDir / "type");
    info.unknownUart = type == "0";
    // A USB-serial driver that buffers received bytes shows how long, on the port device.
    info.latencyTimerMs = ReadLatencyTimer(device / "latency_timer");
    // Walking up from the tty's device: its driver, and for a USB adapter the USB
    // device (above the interface) that carries the maker, product and serial number.
    // Newer kernels put serial-core's own port and controller devices in between;
    // their drivers say nothing about the hardware.
    const fs::path stop = fs::canonical(sysRoot, ec);
    for (fs::path p = device; !ec && p.has_relative_path() && p != stop && p != p.parent_path();
         p = p.parent_path()) {
        if (info.driver.empty()) {
            std::error_code driverEc;
            const fs::path driver = fs::canonical(p / "driver", driverEc);
            if (!driverEc && driver.parent_path().parent_path().filename() != "serial-base")
                info.driver = driver.filename().string();
        }
        if (fs::exists(p / "idVendor", ec)) {
            info.maker = ReadAttribute(p / "manufacturer");
            info.product = ReadAttribute(p / "product");
            info.serial = ReadAttribute(p / "serial");
            break;
        }
    }
    return info;
}

std::string Describe(const TtySysfs& info) {
    std::string text;
    auto add = [&](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += ' ';
        text += part;
    };
    add(info.maker);
    add(info.product);
    if (!info.serial.empty()) text += (text.empty() ? "serial " : ", serial ") + info.serial;
    if (text.empty()) add(info.driver);
    if (info.latencyTimerMs >= 0)
        text += (text.empty() ? "" : ", ") + std::string("latency timer ") + std::to_string(info.latencyTimerMs) + " ms";
    return text;
}

// "ttyS10" sorts after "ttyS2": compare the letters, then the number.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& s) {
        size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        const long n = i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1;
        return std::make_pair(s.substr(0, i), n);
    };
    return split(a) < split(b);
}

void AddMappedComNames(std::vector<SerialPortEntry>& out) {
    for (int n = 1; n <= kMaxMappedCom; ++n) {
        const std::string com = "COM" + std::to_string(n);
        std::string path, source;
        if (const char* env = std::getenv(("ZENTRUP_" + com).c_str()); env && *env) {
            path = env;
            source = "ZENTRUP_" + com;
        } else {
            path = settings::PortMapping(com);
            source = "settings ports/" + com;
        }
        if (path.empty() || !IsCharacterDevice(path)) continue;
        out.push_back({com, path, path + " (" + source + ")"});
    }
}

void AddByIdLinks(const SerialPortRoots& roots, std::vector<SerialPortEntry>& out) {
    const fs::path dir = fs::path(roots.dev) / "serial" / "by-id";
    std::error_code ec;
    std::vector<SerialPortEntry> links;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code linkEc;
        if (!entry.is_symlink(linkEc)) continue;
        const fs::path target = fs::canonical(entry.path(), linkEc);
        if (linkEc) continue;  // a link left behind by an adapter that was pulled out
        std::string description = "-> " + target.string();
        const TtySysfs info = ReadTtySysfs(roots, target.filename().string());
        const std::string more = Describe(info);
        if (!more.empty()) description += ", " + more;
        links.push_back({entry.path().string(), target.string(), description, info.latencyTimerMs});
    }
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    out.insert(out.end(), links.begin(), links.end());
}

void AddDeviceFiles(const SerialPortRoots& roots, std::vector<SerialPortEntry>& out) {
    static const std::regex usb("^tty(USB|ACM)[0-9]+$");
    static const std::regex builtIn("^ttyS[0-9]+$");
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(roots.dev), ec)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, usb) || std::regex_match(name, builtIn)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& name : names) {
        const TtySysfs info = ReadTtySysfs(roots, name);
        // The kernel creates ttyS0..ttyS31 whether or not a UART is fitted.
        if (std::regex_match(name, builtIn) && (!info.hasDevice || info.unknownUart)) continue;
        const std::string path = (fs::path(roots.dev) / name).string();
        out.push_back({path, path, Describe(info), info.latencyTimerMs});
    }
}
}  // namespace

std::vector<SerialPortEntry> ListSerialPorts(const SerialPortRoots& roots) {
    std::vector<SerialPortEntry> ports;
    AddMappedComNames(ports);
    AddByIdLinks(roots, ports);
    AddDeviceFiles(roots, ports);
    return ports;
}
