// The port list read from a fake /dev and /sys tree laid out as the kernel lays
// out a USB adapter and the built-in UARTs.
#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <unistd.h>

#include "platform/PosixSerialPort.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPortList.h"

namespace fs = std::filesystem;

namespace {

// The settings this suite writes go to a folder of its own, never the user's: set
// before main, so before the first settings access fixes the folder.
const struct PrivateConfigFolder {
    PrivateConfigFolder() {
        std::string pattern = (fs::temp_directory_path() / "zentrup-config-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~PrivateConfigFolder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string dir;
} privateConfig;

class FakeTree {
public:
    FakeTree() {
        std::string pattern = (fs::temp_directory_path() / "zentrup-ports-XXXXXX").string();
        root_ = fs::canonical(mkdtemp(pattern.data()));
        fs::create_directories(dev());
        fs::create_directories(sys());
    }
    ~FakeTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path dev() const { return root_ / "dev"; }
    fs::path sys() const { return root_ / "sys"; }
    SerialPortRoots roots() const { return {dev().string(), sys().string()}; }

    void File(const fs::path& path, const std::string& text = "") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void Link(const fs::path& link, const fs::path& target) {
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(target, link);
    }
    // <deviceDir> (under /sys/devices) bound to /sys/bus/<bus>/drivers/<driver>.
    void Driver(const std::string& deviceDir, const std::string& bus, const std::string& driver) {
        const fs::path device = sys() / "devices" / deviceDir;
        const fs::path target = sys() / "bus" / bus / "drivers" / driver;
        fs::create_directories(device);
        fs::create_directories(target);
        Link(device / "driver", fs::relative(target, device));
    }
    // /dev/<tty> and /sys/class/tty/<tty>/device -> <deviceDir>, with the device's
    // driver; `type` is written when given.
    void Tty(const std::string& tty, const std::string& deviceDir, const std::string& bus,
             const std::string& driver, const char* type = nullptr) {
        File(dev() / tty);
        Driver(deviceDir, bus, driver);
        const fs::path device = sys() / "devices" / deviceDir;
        const fs::path cls = sys() / "class" / "tty" / tty;
        fs::create_directories(cls);
        Link(cls / "device", fs::relative(device, cls));
        if (type) File(cls / "type", std::string(type) + "\n");
    }

private:
    fs::path root_;
};

struct Pty {
    Pty() { openpty(&master, &slave, path, nullptr, nullptr); }
    ~Pty() {
        close(slave);
        close(master);
    }
    int master = -1, slave = -1;
    char path[128] = {};
};

}  // namespace

TEST(SerialPortList, ListsByIdLinksAdaptersRealUartsAndMappedComNames) {
    FakeTree tree;
    // An FTDI adapter: tty below the interface, below the USB device with the strings.
    const std::string usbDevice = "pci0000:00/0000:00:14.0/usb1/1-2";
    tree.Tty("ttyUSB0", usbDevice + "/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    tree.File(tree.sys() / "devices" / usbDevice / "idVendor", "0403\n");
    tree.File(tree.sys() / "devices" / usbDevice / "manufacturer", "FTDI\n");
    tree.File(tree.sys() / "devices" / usbDevice / "product", "FT232R USB UART\n");
    tree.File(tree.sys() / "devices" / usbDevice / "serial", "A50285BI\n");
    // ftdi_sio shows its latency timer on the port device.
    tree.File(tree.sys() / "devices" / usbDevice / "1-2:1.0/ttyUSB0/latency_timer", "16\n");
    tree.Link(tree.dev() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    // A link left behind by an adapter that is gone.
    tree.Link(tree.dev() / "serial/by-id/usb-Gone_Adapter-if00-port0", "../../ttyUSB7");
    // Built-in ports: UARTs fitted (ttyS4 as newer kernels lay it out, serial-core's
    // port and controller devices between the tty and the hardware), one probed and
    // found empty, one without a device.
    tree.Tty("ttyS0", "pnp0/00:01/tty/ttyS0", "pnp", "serial", "4");
    tree.Tty("ttyS4", "pnp0/00:05/00:05:0/00:05:0.0", "serial-base", "port", "4");
    tree.Driver("pnp0/00:05/00:05:0", "serial-base", "ctrl");
    tree.Driver("pnp0/00:05", "pnp", "serial");
    tree.Tty("ttyS1", "platform/serial8250/tty/ttyS1", "platform", "serial8250", "0");
    tree.File(tree.dev() / "ttyS2");
    tree.File(tree.dev() / "ttyprintk");

    // COM3 by the environment, COM5 by the settings; COM4 and COM6 lead to no device.
    Pty com3, com5;
    const fs::path notADevice = tree.dev() / "plain-file";
    tree.File(notADevice);
    setenv("ZENTRUP_COM3", com3.path, 1);
    setenv("ZENTRUP_COM4", notADevice.c_str(), 1);
    {
        QSettings store(QSettings::IniFormat, QSettings::UserScope, "Zentrup", "zentrup-tool");
        store.setValue("ports/COM5", QString::fromUtf8(com5.path));
        store.setValue("ports/COM6", "/dev/zentrup-no-such-port");
    }

    const auto ports = ListSerialPorts(tree.roots());
    unsetenv("ZENTRUP_COM3");
    unsetenv("ZENTRUP_COM4");

    const std::string usb0 = (tree.dev() / "ttyUSB0").string();
    const std::string adapter = "FTDI FT232R USB UART, serial A50285BI, latency timer 16 ms";
    struct Want { std::string name, device, description; int latencyTimerMs = -1; };
    const std::vector<Want> want = {
        {"COM3", com3.path, std::string(com3.path) + " (ZENTRUP_COM3)"},
        {"COM5", com5.path, std::string(com5.path) + " (settings ports/COM5)"},
        {(tree.dev() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string(), usb0,
         "-> " + usb0 + ", " + adapter, 16},
        {(tree.dev() / "ttyS0").string(), (tree.dev() / "ttyS0").string(), "serial"},
        {(tree.dev() / "ttyS4").string(), (tree.dev() / "ttyS4").string(), "serial"},
        {usb0, usb0, adapter, 16},
    };
    ASSERT_EQ(ports.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(ports[i].name, want[i].name);
        EXPECT_EQ(ports[i].device, want[i].device);
        EXPECT_EQ(ports[i].description, want[i].description);
        EXPECT_EQ(ports[i].latencyTimerMs, want[i].latencyTimerMs);
    }
}

TEST(SerialPortList, MissingRootsGiveAnEmptyList) {
    EXPECT_TRUE(ListSerialPorts({"/nonexistent/zentrup/dev", "/nonexistent/zentrup/sys"}).empty());
}

// A pseudo-terminal has no low-latency setting, like many USB drivers: the request
// is turned down and the port opens and takes its line settings as always.
TEST(SerialPortList, LowLatencyRequestThatTheDriverTurnsDownLeavesThePortWorking) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    EXPECT_FALSE(RequestLowLatency(pty.slave));

    PosixSerialPort port;
    ASSERT_TRUE(port.Open(pty.path)) << port.LastError();
    EXPECT_EQ(port.LastError(), "");
    EXPECT_TRUE(port.ApplyLineSettings(19200)) << port.LastError();
    EXPECT_TRUE(port.WriteAll("\x24", 1));
    char byte = 0;
    EXPECT_EQ(read(pty.master, &byte, 1), 1);
    EXPECT_EQ(byte, '\x24');
}
