#pragma once
// The items of RadioGroup1 ("Mode"): the serial port or a TCP connection.
inline constexpr int kModeCom = 0;  // "COM"
inline constexpr int kModeTcp = 1;  // "TCP/IP"
