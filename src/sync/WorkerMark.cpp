/*
 * One flag per thread, false until set, then kept until the thread ends.
 */
#include "sync/WorkerMark.h"

namespace {
thread_local bool t_worker = false;
}

namespace WorkerMark {

void MarkCurrentThread() { t_worker = true; }
bool IsWorkerThread() { return t_worker; }

}  // namespace WorkerMark
