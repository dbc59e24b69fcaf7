// What a synchronization worker is given by the proxy that owns it: where the
// current user comes from, whom to tell, the gates that keep two cycles of one
// user apart, the receipt sender that each cycle points at its user's outbox,
// and the module's stop flag. The proxy outlives every worker it links.
#pragma once

#include <atomic>
#include <memory>

#include "shared/SessionSource.h"
#include "sync/PullGates.h"
#include "sync/SyncNotifier.h"

class CReceiptSender;

struct SyncLinks {
    ISessionSource* sessions = nullptr;
    ISyncNotifier* notifier = nullptr;
    CPullGates* gates = nullptr;
    CReceiptSender* receipts = nullptr;
    std::shared_ptr<const std::atomic<bool>> stop;

    bool Stopping() const { return stop && stop->load(); }
};
