#pragma once
// The tool's few stored values: INI file in the user's configuration folder
// (organisation "Zentrup", application "zentrup-tool"), kept at mode 0600
// because it holds the values the devices accept as credentials.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace settings {
// Access code the network control units expect at login (six digits).
QString NcuAccessCode();
// TCP port of the network control units (3195; a test unit may listen elsewhere).
uint16_t NcuPort();
// Five-character confirmation code of the network update's end datagram.
QString UpdateConfirmationCode();
// UDP ports of the network update: the tool's own (3196) and the device's (3195);
// a test device may use others.
uint16_t UpdateLocalPort();
uint16_t UpdateDevicePort();
// Address shown in the IP box at start and the two preset addresses.
QString IpDefault();
QStringList IpPresets();
// Device path for "COMn" from the key ports/COMn; empty when not set.
std::string PortMapping(const std::string& comName);
// Whether operations are kept in the service record (log/enabled, default true).
bool LogEnabled();
// The service record's database (log/database): empty for the default SQLite file,
// a file path, or postgresql://user@host:port/dbname.
QString LogDatabase();
// Path of the settings file (for the README and error messages).
QString FilePath();
}  // namespace settings
