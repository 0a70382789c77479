// "Export CSV..." of the History and Bus pages: the file is asked for through the
// file dialog seam and written whole, or the box says why it was not. A new file is
// made readable by its owner alone, as the record it comes from; a file that exists
// keeps its mode.
#include <QFile>

#include "app/TForm1.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TOpenDialog.h"

std::optional<QString> TForm1::ExportCsv(const QString& suggestedName, const QString& csv) {
    const std::optional<QString> path =
        FileDialogs().AskSaveFileName(this, FileDialogRequest{suggestedName, "CSV file (*.csv)|*.csv", "CSV file (*.csv)"});
    if (!path) return std::nullopt;
    QFile f(*path);
    const QByteArray bytes = csv.toUtf8();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(bytes) != bytes.size()) {
        ShowMessage("Cannot write " + *path + ": " + f.errorString(), "Export CSV", MsgIcon::Error);
        return std::nullopt;
    }
    return path;
}
