#pragma once
#include <string>
// Resolves a serial port name as the user picks it ("COM3", "Com7") to a device
// path: the environment variable ZENTRUP_COMn, the settings key ports/COMn, else
// /dev/ttyS(n-1). A name beginning with "/" is a device path used as it is.
// Returns an empty text for a name that is neither.
std::string ResolveSerialPortName(const std::string& name);
