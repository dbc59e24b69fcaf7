// The activities of one pulled list as the store and the notices take them:
// counted and summarised before any is read, then read in list order, a
// batch at a time, so a long list need not exist as records all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "skiffline/Records.h"

class IActivitySource {
public:
    virtual ~IActivitySource() = default;
    virtual size_t Count() const = 0;
    // The deficitActivityId of every activity of the list.
    virtual const std::unordered_set<int32_t>& RevokedIds() const = 0;
    // False only when activity i surely carries no form file.
    virtual bool MayHaveForm(size_t i) const = 0;
    // Activities [first, first + count) into batch, in order (null slots
    // included); they stay valid, and changes made to them kept, until the
    // next Load or the Done of the whole list. False when one cannot be read.
    virtual bool Load(size_t first, size_t count, std::vector<CActivity*>& batch) = 0;
    // The same for the activities of the given places, in their order.
    virtual bool LoadAt(const std::vector<size_t>& places, std::vector<CActivity*>& batch) = 0;
    // Activities before upTo will not be loaded again: what they took may go.
    virtual void Done(size_t upTo) = 0;
    // True once a Load failed because an activity's text did not parse.
    virtual bool ReadFailed() const = 0;
    // True once reading failed for want of memory.
    virtual bool OutOfMemory() const = 0;
};
