// Marks the threads the synchronization engine runs (cycles, the timer,
// receipts), so the facade can refuse what a worker must not do to itself,
// such as releasing the module from inside a notification.
#pragma once

namespace WorkerMark {

void MarkCurrentThread();
bool IsWorkerThread();

}  // namespace WorkerMark
