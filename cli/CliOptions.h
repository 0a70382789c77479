#pragma once
// Command line of zentrup-cli: window options (each sets the control a person
// would set) and one command with its arguments.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

struct CliOptions {
    QString com = "COM1";
    std::vector<std::pair<int, QString>> maps;  // --map COMn=PATH
    std::optional<int> baud;
    std::optional<QString> tcp;
    QString port = "4660";
    bool portGiven = false;
    QString family = "R";
    std::optional<int> type, model;
    QString deviceId = "1";
    bool converter = false, wifi = false;
    QString via;  // riz | mtz2000 | ncu
    std::optional<int> controller;
    std::optional<int> pcb;
    std::optional<int> responseMs;
    bool markPass = false, noInit = false, yes = false, noConnect = false;
    bool help = false;
    bool version = false;  // --version: the program's own version, not the device's
    std::optional<QString> trace;  // --trace FILE: the wire trace ("-": standard error)
    bool json = false;             // --json: standard output as JSON Lines

    QString command;
    QStringList args;       // positional arguments of the command
    std::optional<int> timeoutMs;  // frame --timeout
    bool hex = false, time = false;
    std::optional<QString> endCode;
    std::optional<int> listenSeconds;
    QString light, keys;    // params
    std::optional<QString> ids;          // update --ids: the Device IDs of a batch
    std::optional<QString> links;        // update --links: a file of links, each with its IDs
    std::optional<int> parallel;         // --parallel N: links served at once (default: all)
    int retries = 0;                     // --retries N: further attempts after a transient failure
    int maxFailures = 0;                 // --max-failures N: no new device after N failures (0: none)
    bool batchControlStdin = false;      // a link's worker: the end of standard input stops the batch
    std::optional<QString> imageSha256;  // a link's worker: the image bytes its command checked
    std::optional<QString> linkName;     // a link's worker: its link (L<n>), named in its messages
    std::optional<int> scanTimeoutMs;    // scan --scan-timeout
    // update: the verification after it, and the version that makes it unnecessary
    bool noVerify = false;
    std::optional<int> verifyTimeoutS;   // --verify-timeout, seconds
    std::optional<QString> expectVersion;
    bool force = false;
    // The service record: where it goes (or not), and the log / inventory commands.
    bool noLog = false;
    std::optional<QString> logDb;        // --log-db URL
    std::optional<QString> logDevice;    // log --device ID
    std::optional<QString> logSince;     // log --since YYYY-MM-DD
    std::optional<QString> logOperation; // log --operation NAME
    std::optional<int> logLimit;         // log --limit N
    bool csv = false;
};

// Parses argv; false with *error set for a usage error.
bool ParseCliOptions(const QStringList& argv, CliOptions* out, QString* error);

// The --help text.
QString CliUsage();

// The --version line.
QString CliVersion();
