#pragma once
// The loader programs that come with the tool, one per board variant, in the
// program's directory; and the rule that picks the update that follows them.
#include <QString>

inline constexpr int kLoaderVariants = 6;

// "ISP_LOADER0.Dat" .. "ISP_LOADER5.Dat" for the board variants 0 to 5 (the
// PCB_Model index); an empty name for any other index.
QString LoaderFileName(int boardVariant);

// The year the file was last changed (local time); 0 when it cannot be read.
int FileChangeYear(const QString& path);

// Loaders from this year on leave the device taking its image over the network
// update; older ones expect the command upload.
inline constexpr int kNetworkUpdateLoaderYear = 2016;

// After a TCP/IP loader run: true for the network update, false for the command
// upload. Behind a TCP/IP converter the device is reached as a serial device, so
// it always takes the command upload.
bool HandOverToNetworkUpdate(bool tcpMode, bool converter, int loaderYear);
