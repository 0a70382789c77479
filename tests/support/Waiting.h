#pragma once
// Waiting for a condition with a deadline, never for a fixed time.
#include <functional>

// Runs the event loop (blocking in it) until done() holds or timeoutMs have passed;
// false at the deadline. done() is asked again every 10 ms as well, for conditions
// another thread changes without posting an event.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
