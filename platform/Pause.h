#pragma once
// Fixed pauses the devices need ("pause 1500 ms"). They block the user-interface
// thread without processing window messages, like the device procedures expect.
// Tests may shorten them with a scale factor; exchange time-outs are never scaled.
void Pause(int milliseconds);
void SetPauseScale(double factor);   // 1.0 = real time
double PauseScale();

// Lets the window process its pending messages (timer ticks, clicks).
void ProcessMessages();
