#pragma once
// Puts a control's text into one of the device link's fixed character fields.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstring>

// False, with the field emptied, when the text does not fit: a long entry is never
// cut down to a different port name or address.
template <size_t N>
bool CopyLinkFieldText(char (&field)[N], const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    if (static_cast<size_t>(bytes.size()) >= N) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, bytes.constData(), static_cast<size_t>(bytes.size()));
    field[bytes.size()] = '\0';
    return true;
}
