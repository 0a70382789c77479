/*
 * Turns the link's result codes into text for the user. A code serves as a position in one fixed
 * table, so the order of the lines carries the meaning; the numbers printed inside them are not
 * parsed. Codes that mean the link is gone also have a second, shorter wording, chosen by a switch
 * and independent of the table.
 */
#include "link/ResultCodes.h"

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QStringList& ResultCodeLines() {
    // Shown on the ErrorCode_Description page, one line per code from -1 to -27.
    static const QStringList lines = {
        QString::fromUtf8(" ERROR1    -1  //無法開啟串列埠。"),
        QString::fromUtf8(" ERROR2    -2  //設定串列埠參數失敗。"),
        QString::fromUtf8(" ERROR3    -3  //IP 的格式不符。"),
        QString::fromUtf8(" ERROR4    -4  //無法開啟socket"),
        QString::fromUtf8(" ERROR5    -5  //無法設定socket 為Non-blocking 模式。"),
        QString::fromUtf8(" ERROR6    -6  //Timeout 超過連線時間。"),
        QString::fromUtf8(" ERROR7    -7  //連線失敗。"),
        QString::fromUtf8(" ERROR8    -8  //連線發生錯誤。"),
        QString::fromUtf8(" ERROR9    -9  //參數Mode值錯誤。"),
        QString::fromUtf8(" ERROR10   -10 //超過等待主機回應時間"),
        QString::fromUtf8(" ERROR11   -11 //主機回應ID 錯誤"),
        QString::fromUtf8(" ERROR12   -12 //主機回應封包號碼錯誤"),
        QString::fromUtf8(" ERROR13   -13 //傳回的封包BCC Length錯誤"),
        QString::fromUtf8(" ERROR14   -14 //接收資料的buffer 容量太小"),
        QString::fromUtf8(" ERROR15   -15 //傳回的封包CRC16檢查錯誤"),
        QString::fromUtf8(" ERROR16   -16 //傳回的封包的結束碼錯誤"),
        QString::fromUtf8(" ERROR17   -17 //讀取串列埠錯誤"),
        QString::fromUtf8(" ERROR18   -18 //連線中斷"),
        QString::fromUtf8(" ERROR19   -19 //連線發生錯誤"),
        QString::fromUtf8(" ERROR20   -20 //主機傳回錯誤碼"),
        QString::fromUtf8(" ERROR21   -21 //主機接收到的封包CRC16檢查錯誤"),
        QString::fromUtf8(" ERROR22   -22 //主機接收到的命令是錯誤"),
        QString::fromUtf8(" ERROR23   -23 //主機並不支援此Read/Write Table"),
        QString::fromUtf8(" ERROR24   -24 //主機傳回不明狀態"),
        QString::fromUtf8(" ERROR25   -25 //主機回應Command 錯誤"),
        QString::fromUtf8(" ERROR26   -26 //com port 未開啟"),
        QString::fromUtf8(" ERROR27   -27 //com port 發生錯誤"),
    };
    return lines;
}

QString ResultCodeLine(Result result) {
    if (result.source != ResultSource::Link) return {};
    const QStringList& lines = ResultCodeLines();
    // Code -27 gives index 26, the last line. Success falls out below: 0 gives -1, and a data
    // length of 5 gives -6. Code -28 gives 27 and falls out above.
    const int index = -result.code - 1;  // -1 is the first line
    if (index < 0 || index >= lines.size()) return {};
    return lines.at(index);
}

// The bare number carries no source, so pass only a link's code: a unit's -18 would read as a
// closed connection.
QString LinkLossReason(int linkCode) {
    switch (linkCode) {
        case rc::PortNotOpen: return "the port is not open";
        case rc::PortFailure: return "the serial port failed";
        case rc::SerialReadError: return "the serial port could not be read: the adapter or the line went away";
        case rc::PeerClosed: return "the connection was closed";
        case rc::SocketError: return "socket error";
        // Failures such as ReplyTimeout or BadCrc end here: the exchange failed, but that alone
        // does not show the link is gone.
        default: return QString();
    }
}
