// zentrup-cli ports, run as a person would from a shell.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <pty.h>
#include <unistd.h>

#include "support/Programs.h"

TEST(CliPorts, ListsMappedPseudoTerminalsAsComNames) {
    int master = -1, slave = -1;
    char path[128] = {};
    // path receives the name of the slave end. Both ends stay open until the program has run,
    // because the name goes away with its master.
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    // An empty configuration directory keeps port mappings stored by the user out of the list.
    QTemporaryDir config;
    // COM3 by the environment, COM7 by --map; COM4 leads nowhere and is left out.
    const auto r = RunProgram("zentrup-cli", {"--map", QString("COM7=") + path, "ports"}, 30000,
                              {QString("ZENTRUP_COM3=") + path, "ZENTRUP_COM4=/dev/zentrup-no-such-port",
                               "XDG_CONFIG_HOME=" + config.path()});
    close(slave);
    close(master);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QString("PORT=COM3\t%1 (ZENTRUP_COM3)").arg(path))) << r.out.toStdString();
    // The parentheses show ZENTRUP_COM7 although this mapping came from --map; both names lead to
    // the same terminal and both are listed.
    EXPECT_TRUE(lines.contains(QString("PORT=COM7\t%1 (ZENTRUP_COM7)").arg(path))) << r.out.toStdString();
    static const QRegularExpression line("^PORT=[^\\t]+\\t.*$");
    for (const QString& l : lines) {
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
        // The tab ends the name, so a port such as COM40 would not be taken for COM4.
        EXPECT_FALSE(l.startsWith("PORT=COM4\t")) << l.toStdString();
    }
}
