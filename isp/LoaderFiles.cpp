#include "isp/LoaderFiles.h"

#include <QDateTime>
#include <QFileInfo>

QString LoaderFileName(int boardVariant) {
    if (boardVariant < 0 || boardVariant >= kLoaderVariants) return {};
    return QString("ISP_LOADER%1.Dat").arg(boardVariant);
}

int FileChangeYear(const QString& path) {
    const QDateTime changed = QFileInfo(path).lastModified();
    if (!changed.isValid()) return 0;
    // The year as the date is written ("yyyy"), read back as a number.
    return changed.toString("yyyy").toInt();
}

bool HandOverToNetworkUpdate(bool tcpMode, bool converter, int loaderYear) {
    return tcpMode && !converter && loaderYear >= kNetworkUpdateLoaderYear;
}
