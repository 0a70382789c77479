#include "cli/LinksFile.h"

#include <QSet>

#include "ident/DeviceIdList.h"

namespace {

// What a link line may set: how the link is reached and what is on it. The update's
// own choices (verification, retries, the record, the output) are the command's
// and hold for every link.
const QSet<QString>& LinkOptionNames() {
    static const QSet<QString> names = {"--com",       "--map",        "--baud",  "--tcp",       "--port",
                                        "--family",    "--type",       "--model", "--device-id", "--converter",
                                        "--wifi",      "--via",        "--controller", "--pcb",   "--response-ms",
                                        "--mark-pass", "--no-init",    "--yes",   "--no-connect", "--ids"};
    return names;
}

}  // namespace

QString LinkLine::Target() const {
    if (options.tcp) return *options.tcp + ':' + options.port;
    return options.com;
}

std::optional<QStringList> SplitLinkWords(const QString& line) {
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            else word += c;
            continue;
        }
        if (c == '#' && !inWord) break;  // a comment runs to the end of the line
        if (c.isSpace()) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull()) return std::nullopt;
    if (inWord) words << word;
    return words;
}

std::optional<std::vector<LinkLine>> ParseLinks(const QString& text, QString* error) {
    std::vector<LinkLine> links;
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        auto fail = [&](const QString& why) {
            *error = QString("line %1: %2").arg(number).arg(why);
            return std::nullopt;
        };
        const std::optional<QStringList> words = SplitLinkWords(QString(lines[i]).remove('\r'));
        if (!words) return fail("a quote is not closed");
        if (words->isEmpty()) continue;
        for (const QString& w : *words)
            if (w.startsWith("--") && !LinkOptionNames().contains(w))
                return fail(w + " is not a link's option (a link line holds window options and --ids)");
        LinkLine link;
        link.lineNumber = number;
        link.words = *words;
        QString why;
        // The words parse as the window options of one update command.
        if (!ParseCliOptions(QStringList{"zentrup-cli"} + *words + QStringList{"update", "-"}, &link.options, &why))
            return fail(why);
        // A word that is no option stands where the command would: it does not belong.
        if (link.options.command != "update") return fail("'" + link.options.command + "' is not a link's option");
        if (link.options.args != QStringList{"-"}) return fail("'update' is not a link's option");
        if (link.options.ids) {
            const std::optional<std::vector<uint32_t>> ids = bus::ParseDeviceIds(*link.options.ids, &why);
            if (!ids) return fail("--ids: " + why);
            link.ids = *ids;
        } else if (!link.options.noConnect) {
            return fail("--ids is missing (only a network update, with --no-connect, goes without)");
        }
        for (const LinkLine& earlier : links)
            if (earlier.Target() == link.Target())
                return fail(QString("%1 is already the link of line %2").arg(link.Target()).arg(earlier.lineNumber));
        links.push_back(std::move(link));
    }
    if (links.empty()) {
        *error = "no link in the file";
        return std::nullopt;
    }
    return links;
}
