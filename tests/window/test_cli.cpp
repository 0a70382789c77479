// zentrup-cli as a script would use it, against kelvarn-sim.
#include <gtest/gtest.h>

#include "support/Programs.h"

// Runs the command-line program as a process of its own and judges it by its exit code and its two
// output streams. The simulator is a process too and picks its own pseudo-terminal or port, so
// each test first makes sure that one was reported and then passes it on. Exit code 0 stands for
// an answered exchange, 1 for a failed connection or exchange, 2 for wrong usage.
TEST(Cli, FrameExchangeOverAPseudoTerminal) {
    SimProcess sim({"--pty", "--address", "7"});
    ASSERT_FALSE(sim.ptyPath().isEmpty());
    auto r = RunProgram("zentrup-cli", {"--map", "COM4=" + sim.ptyPath(), "--com", "COM4", "--device-id", "7",
                                        "frame", "narrow", "0", "0x65"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("RESULT=")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("DATA=")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("RESULT=-")) << r.out.toStdString();

    // Nobody at address 8: the time-out's code, exit 1.
    r = RunProgram("zentrup-cli", {"--com", sim.ptyPath(), "--device-id", "8", "frame", "wide", "2", "4",
                                   "--timeout", "300"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("RESULT=-10\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("DATA=\n")) << r.out.toStdString();
}

// Port 0 leaves the choice to the system. A minus after "RESULT=" would mark any failure code, so
// its absence is enough without fixing the value.
TEST(Cli, FrameExchangeOverLoopbackTcp) {
    SimProcess sim({"--tcp", "0"});
    ASSERT_FALSE(sim.tcpPort().isEmpty());
    auto r = RunProgram("zentrup-cli", {"--tcp", "127.0.0.1", "--port", sim.tcpPort(), "frame", "wide", "0x02", "0x04"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("RESULT=-")) << r.out.toStdString();
}

TEST(Cli, UsageErrorsAndAFailedConnect) {
    struct Case { QStringList args; int exit; QString err; };
    // The limits of --timeout are tried from outside on both sides, 0 and 600001, and the option
    // is given both before and after the command.
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"--bogus", "frame"}, 2, "unknown option"},
        {{"--baud", "1234", "frame", "narrow", "0", "65"}, 2, "--baud"},
        {{"--no-connect", "frame", "narrow", "0"}, 2, "frame narrow|wide"},
        {{"--no-connect", "frame", "narrow", "0", "zz"}, 2, "not a hexadecimal byte"},
        {{"--com", "/dev/zentrup-missing", "frame", "narrow", "0", "65"}, 1, "Error: Can't connect !!!!"},
        {{"--no-connect", "frame", "narrow", "0", "65", "--timeout", "-1"}, 2, "--timeout is 1..600000 ms"},
        {{"--no-connect", "frame", "narrow", "0", "65", "--timeout", "0"}, 2, "--timeout is 1..600000 ms"},
        {{"--no-connect", "--timeout", "600001", "frame", "narrow", "0", "65"}, 2, "--timeout is 1..600000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        auto r = RunProgram("zentrup-cli", c.args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }
    // The longest time-out is taken: the exchange runs (and finds no port open).
    auto longest = RunProgram("zentrup-cli", {"--no-connect", "frame", "narrow", "0", "65", "--timeout", "600000"});
    // Exit code 1 with -26 instead of 2 shows that 600000 passed the range check and the exchange
    // was really tried.
    EXPECT_EQ(longest.exitCode, 1);
    EXPECT_TRUE(longest.out.contains("RESULT=-26\n")) << longest.out.toStdString();

    // Help that was asked for is no error: it goes to standard output with exit code 0.
    auto help = RunProgram("zentrup-cli", {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("frame narrow|wide"));
}
