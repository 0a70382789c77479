/*
 * Stateless helpers that turn received bytes into one line of text and add the time of day to it.
 */
#include "tools/ReceiveDisplay.h"

#include <QByteArray>
#include <QLocale>
#include <QTime>
#include <algorithm>

// Without a 0xFF, find returns the end and the result is size; 41 42 FF 43 gives 2.
size_t ShownByteCount(const uint8_t* buffer, size_t size) {
    return static_cast<size_t>(std::find(buffer, buffer + size, uint8_t{0xFF}) - buffer);
}

QString ReceivedLineText(const uint8_t* bytes, size_t count, ReceiveView view) {
    if (view == ReceiveView::Hex) {
        QString text;
        text.reserve(static_cast<qsizetype>(count * 3));
        for (size_t i = 0; i < count; ++i) text += QString(" %1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
        return text;
    }
    const size_t length = static_cast<size_t>(std::find(bytes, bytes + count, uint8_t{0}) - bytes);
    // The module's text in the system's encoding, as typed texts are sent.
    return QString::fromLocal8Bit(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
}

QString WithTimeRecord(const QString& line, const QString& timeOfDay) { return line + "  " + timeOfDay; }

QString TerminalTimeOfDay() {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // In Qt's time formats "t" stands for the zone: "HH:mm:ss t" becomes "HH:mm:ss ", and
    // trimmed() drops the blank left over.
    format.remove('t');
    return QTime::currentTime().toString(format.trimmed());
}
