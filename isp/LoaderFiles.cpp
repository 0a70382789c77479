/*
 * Names the loader file of a board variant, lists the folders to search in order, finds the file
 * in them and words the notices for a failure. The last two functions read the year of a file's
 * last change and decide from such a year which update follows.
 */
#include "isp/LoaderFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

QString LoaderFileName(int boardVariant) {
    if (boardVariant < 0 || boardVariant >= kLoaderVariants) return {};
    return QString("ISP_LOADER%1.Dat").arg(boardVariant);
}

namespace {
QString WithSeparator(const QString& folder) {
    return folder.endsWith('/') ? folder : folder + '/';
}
}  // namespace

// With "/opt/t", a relative "data" and home "/home/u" the list is "/opt/t/",
// "/home/u/.local/share/zentrup-tool/" and the system folder.
QStringList LoaderFolders(const QString& programDirectory, const QString& xdgDataHome, const QString& home) {
    QStringList folders;
    if (!programDirectory.isEmpty()) folders << WithSeparator(programDirectory);
    // The XDG rule: a relative path in the variable is no path at all.
    QString dataHome;
    if (QDir::isAbsolutePath(xdgDataHome)) dataHome = xdgDataHome;
    else if (QDir::isAbsolutePath(home)) dataHome = WithSeparator(home) + ".local/share";
    if (!dataHome.isEmpty()) folders << WithSeparator(dataHome) + "zentrup-tool/";
    folders << QString::fromLatin1(kSystemLoaderFolder);
    // Keeps the first of equal entries, so the search order stands.
    folders.removeDuplicates();
    return folders;
}

QStringList LoaderFolders(const QString& programDirectory) {
    return LoaderFolders(programDirectory, qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"));
}

QString FindLoaderFile(const QStringList& folders, const QString& name) {
    if (name.isEmpty()) return {};
    for (const QString& folder : folders) {
        // The name is appended directly, so each folder has to end in a separator, as
        // LoaderFolders provides.
        const QString path = folder + name;
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

QString LoaderNotFoundText(const QString& name, const QStringList& folders) {
    return QString::fromLatin1(kLoaderNoticePrefix) + name + " not found in: " + folders.join(", ");
}

QString LoaderUnreadableText(const QString& path, const QString& reason) {
    return QString::fromLatin1(kLoaderNoticePrefix) + path + " cannot be read: " + reason;
}

int FileChangeYear(const QString& path) {
    const QDateTime changed = QFileInfo(path).lastModified();
    if (!changed.isValid()) return 0;
    // The year as the date is written ("yyyy"), read back as a number.
    return changed.toString("yyyy").toInt();
}

bool HandOverToNetworkUpdate(bool tcpMode, bool converter, int loaderYear) {
    // 2016 itself qualifies; the 0 that FileChangeYear gives for an unknown date leads to the
    // command upload.
    return tcpMode && !converter && loaderYear >= kNetworkUpdateLoaderYear;
}
