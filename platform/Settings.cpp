/*
 * Serves the tool's settings from one shared QSettings store. Value looks a key up as text and
 * supplies the fallback when it is absent; the accessors then convert or normalise that text on
 * each call. FilePath asks the store directly.
 */
#include "platform/Settings.h"

#include <QFile>
#include <QSettings>

namespace {
QSettings& Store() {
    static QSettings s(QSettings::IniFormat, QSettings::UserScope, "Zentrup", "zentrup-tool");
    return s;
}

// Reads a key; the file is tightened to 0600 whenever it exists, since it may
// hold the access codes.
QString Value(const char* key, const char* fallback) {
    QSettings& s = Store();
    if (QFile::exists(s.fileName()))
        QFile::setPermissions(s.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return s.value(key, QString::fromUtf8(fallback)).toString();
}
}  // namespace

namespace settings {
QString NcuAccessCode() { return Value("ncu/accessCode", "418257"); }
uint16_t NcuPort() {
    bool ok = false;
    const int port = Value("ncu/port", "3195").toInt(&ok);
    // Text that is no number, or a port outside 1..65535, gives the default. The range test comes
    // before the cast, which would turn 65536 into 0.
    return ok && port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 3195;
}
QString UpdateConfirmationCode() { return Value("update/confirmationCode", "KVISP"); }
uint16_t UpdateLocalPort() {
    bool ok = false;
    const int port = Value("update/localPort", "3196").toInt(&ok);
    return ok && port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 3196;
}
uint16_t UpdateDevicePort() {
    bool ok = false;
    const int port = Value("update/devicePort", "3195").toInt(&ok);
    return ok && port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 3195;
}
QString IpDefault() { return Value("ip/default", "192.168.1.100"); }
QStringList IpPresets() {
    return {Value("ip/preset1", "192.168.1.101"), Value("ip/preset2", "192.168.0.200")};
}
std::string PortMapping(const std::string& comName) {
    // The temporary key string lives until the whole expression ends, so the pointer stays valid
    // throughout Value.
    return Value(("ports/" + comName).c_str(), "").toStdString();
}
bool LogEnabled() {
    const QString v = Value("log/enabled", "true").trimmed().toLower();
    // Only these four words switch it off: " OFF " does, while an empty or misspelt value leaves
    // it on.
    return !(v == "false" || v == "0" || v == "no" || v == "off");
}
QString LogDatabase() { return Value("log/database", "").trimmed(); }
QString FilePath() { return Store().fileName(); }
}  // namespace settings
