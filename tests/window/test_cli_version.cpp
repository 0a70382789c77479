// zentrup-cli version as a script would use it, against kelvarn-sim on a
// pseudo-terminal (real pauses, a separate process on each side).
#include <gtest/gtest.h>

#include "support/Programs.h"

TEST(CliVersion, PrintsWhatTheWindowShows) {
    SimProcess sim({"--pty", "--address", "7", "--name", "KS-350R-IC", "--version", "2.15", "--build", "10"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    auto r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "--device-id", "7", "version"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The maker's reader is shown under the customer's name.
    EXPECT_EQ(r.out, "DEVICE=QJ-R1000\nFWVER=V 2.15 b0a\nTYPE=0\n");

    // Nobody answers at 8: the window's box on standard error, empty fields, exit 1.
    r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "--device-id", "8", "version"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("ERROR No. -10: Target not response \n")) << r.err.toStdString();
    EXPECT_EQ(r.out, "DEVICE=\nFWVER=\nTYPE=0\n");

    auto help = RunProgram("zentrup-cli", {"--help"});
    EXPECT_TRUE(help.out.contains("  version ")) << help.out.toStdString();
}

TEST(CliVersion, ThroughARizController) {
    SimProcess sim({"--pty", "--riz", "2", "--address", "5", "--type", "23", "--version", "1.05"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    // Controller 2 relays the device-information request to device 5 on its bus.
    auto r = RunProgram("zentrup-cli",
                        {"--com", sim.ptyPath(), "--via", "riz", "--controller", "2", "--device-id", "5", "version"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("DEVICE=QJ-R1000\nFWVER=V 1.05 b00\n")) << r.out.toStdString();
}
