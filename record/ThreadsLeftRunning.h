#pragma once
// Threads of the service record left running at the end of a wait: each may still
// be inside the database's client library, waiting on a server that stopped
// answering. Those that have not ended yet are counted (WritersLeftRunning) so the
// program can end with _exit rather than run its static destructors under them.
#include <thread>

namespace record {

// Detaches `thread`, which then calls LeftThreadEnded once it has let go of its
// database.
void LeaveRunning(std::thread&& thread);
void LeftThreadEnded();

}  // namespace record
