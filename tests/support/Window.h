#pragma once
// The window's controls as a test sets them before pressing a button.
#include <string>

class TForm1;

// "COM" mode on the serial device `portPath` (typically a simulator's
// pseudo-terminal), at the baud list's `baud` (nullptr: as the layout left it), and
// Connect. A failed connect fails the test.
void ConnectSerial(TForm1& form, const std::string& portPath, const char* baud = "115200");
