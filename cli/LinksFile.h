#pragma once
// The LINKS file of `update FILE --links LINKS`: one link per line, each with the
// window options that reach it and the Device IDs to update on it, for example
//   --com /dev/ttyUSB0 --ids 1-8
//   --tcp 127.0.0.7 --via ncu --ids 1-30
//   --tcp 127.0.0.9 --type 3 --model 11 --no-connect      (a network update)
// `#` starts a comment; blank lines are skipped. Words are split at blanks; single
// or double quotes keep a path with blanks together.
//
// Everything is checked before any link is served: a line that is no link is a
// usage error naming its line number, so a typo never leaves half a site updated.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/CliOptions.h"

struct LinkLine {
    int lineNumber = 0;       // in the file, from 1: the link is called L<lineNumber>
    QStringList words;        // the line's window options and --ids, as written
    CliOptions options;       // what they set
    std::vector<uint32_t> ids;  // empty for a link without --ids (a network update)
    QString Name() const { return "L" + QString::number(lineNumber); }
    // Where the link leads: the serial port, or the address and port.
    QString Target() const;
};

// Reads the links out of `text`; nullopt with *error ("line N: why") for the first
// line that is no link. No links at all is an error too.
std::optional<std::vector<LinkLine>> ParseLinks(const QString& text, QString* error);

// The line's words, as a shell would split them; nullopt when a quote is left open.
std::optional<QStringList> SplitLinkWords(const QString& line);
