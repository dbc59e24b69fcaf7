// What a synchronization worker is given by the proxy that owns it: where the
// current user comes from, whom to tell, and the module's stop flag. The
// proxy outlives every worker it links.
#pragma once

#include <atomic>
#include <memory>

#include "shared/SessionSource.h"
#include "sync/SyncNotifier.h"

struct SyncLinks {
    ISessionSource* sessions = nullptr;
    ISyncNotifier* notifier = nullptr;
    std::shared_ptr<const std::atomic<bool>> stop;

    bool Stopping() const { return stop && stop->load(); }
};
