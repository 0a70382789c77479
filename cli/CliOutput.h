#pragma once
// Where zentrup-cli's standard output goes. Two forms of the same output:
// - text (the default): KEY=VALUE lines, one listed item per KEY= line with its
//   columns separated by tabs;
// - JSON Lines (--json): one JSON object per line, each with an "event" field; a
//   listed item, a progress step and a box are events as they happen, the results
//   are collected and the last line is {"event":"end","exit":N, <results>}.
// Commands print only through these functions and never write to standard output
// themselves, so the two forms cannot drift apart. Standard error keeps its human
// lines in both forms.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "platform/MessageBoxes.h"

// One item of a list: a device found, a device of a batch, a port, a received line.
struct ListedItem {
    QString key;    // the text form's key: FOUND, UPDATED, PORT, RX
    QString event;  // the JSON form's event: found, device, port, rx
    std::vector<std::pair<QString, QJsonValue>> fields;  // in the text line's column order
    std::optional<QString> text = std::nullopt;  // the text form's value, when it is not the columns joined
};

// Switches standard output to JSON Lines for the rest of the run.
void UseJsonOutput();

// One result: KEY=VALUE, or the field "key" (lower case) of the end event.
void PrintResult(const QString& key, const QString& value);
// A result that is always a whole number: a JSON number.
void PrintNumber(const QString& key, qint64 value);
// A yes/no result: KEY=yes|no, a JSON true/false.
void PrintFlag(const QString& key, bool value);
// A batch's tally: SUMMARY=<succeeded>/<total>, the end event's "succeeded" and "total".
void PrintSummary(qint64 succeeded, qint64 total);
void PrintItem(const ListedItem& item);

// The JSON form's progress event; the human progress stays ProgressDisplay's.
void ReportProgress(int percent);
// The same for one device of a link of `update --links`: "link" (L<n>) and "id" too.
void ReportLinkProgress(const QString& link, qint64 id, int percent);
// The JSON form's box event; the box's line is on standard error already.
// answer: the button chosen, told only for a box that asks. In a batch the event
// names the device the box is about ("device", and "link" with --links).
void ReportBox(const MessageBoxRequest& request, MsgResult answer);
// A box event of a link's worker, passed on as it came (it names its device and link).
void ReportWorkerBox(const QJsonObject& event);

// In a batch: the device the boxes shown from now on are about (nullopt: the whole
// batch, or none), and the link with --links.
void SetBoxDevice(std::optional<qint64> id, const QString& link = QString());
// What a box line on standard error begins with in a batch, before the caption:
// "device 3: ", or "device 3 (L2): " for a link of --links; empty otherwise, so the
// single device's line stays "<caption>: <text>".
QString BoxLinePrefix();

// "zentrup-cli: TEXT (see --help)" on standard error (without the hint when
// seeHelp is false); TEXT becomes the end event's "error". Returns 2.
int PrintUsageError(const QString& text, bool seeHelp = true);

// Ends the output with the exit status: the JSON form's end event (with "error"
// for status 2, "interrupted" for 130). Returns status.
int EndOutput(int status);
