#pragma once
// The loader programs that come with the tool, one per board variant; the folders
// they are looked for in; and the rule that picks the update that follows them.
#include <QString>
#include <QStringList>

inline constexpr int kLoaderVariants = 6;

// "ISP_LOADER0.Dat" .. "ISP_LOADER5.Dat" for the board variants 0 to 5 (the
// PCB_Model index); an empty name for any other index.
QString LoaderFileName(int boardVariant);

// An installed program's folder is not the user's to write, so the loader files
// may also lie in the user's data folder or in the system's. In search order:
// beside the program (when its folder is known), $XDG_DATA_HOME/zentrup-tool/
// (an unset, empty or relative XDG_DATA_HOME means ~/.local/share; without a home
// folder either, that folder is left out), then /usr/share/zentrup-tool/. Each
// folder ends in a path separator.
inline constexpr char kSystemLoaderFolder[] = "/usr/share/zentrup-tool/";
QStringList LoaderFolders(const QString& programDirectory, const QString& xdgDataHome, const QString& home);
// The same with XDG_DATA_HOME and HOME of this process.
QStringList LoaderFolders(const QString& programDirectory);

// The path of `name` in the first folder that has it as a file; empty when none has.
QString FindLoaderFile(const QStringList& folders, const QString& name);

// Status bar texts for a loader the open step could not open. Both begin with
// kLoaderNoticePrefix, so a later run that opens its loader can take them back.
inline constexpr char kLoaderNoticePrefix[] = "Loader file ";
QString LoaderNotFoundText(const QString& name, const QStringList& folders);
QString LoaderUnreadableText(const QString& path, const QString& reason);

// The year the file was last changed (local time); 0 when it cannot be read.
int FileChangeYear(const QString& path);

// Loaders from this year on leave the device taking its image over the network
// update; older ones expect the command upload.
inline constexpr int kNetworkUpdateLoaderYear = 2016;

// After a TCP/IP loader run: true for the network update, false for the command
// upload. Behind a TCP/IP converter the device is reached as a serial device, so
// it always takes the command upload.
bool HandOverToNetworkUpdate(bool tcpMode, bool converter, int loaderYear);
