#pragma once
// Threads of the service record left running at the end of a wait: each may still
// be inside the database's client library, waiting on a server that stopped
// answering. They are counted (WritersLeftRunning) so the program can end with
// _exit rather than run its static destructors under them.
#include <thread>

namespace record {

void LeaveRunning(std::thread&& thread);

}  // namespace record
