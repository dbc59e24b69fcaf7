// A list already in memory as an activity source: its own records, read in place.
#pragma once

#include "shared/ActivitySource.h"

// Gathers the revoked ids once, on construction, then serves each load as pointers to the list's
// own records, so changes made through a batch stay in the list.
class CListActivitySource : public IActivitySource {
public:
    // The list is borrowed and must outlive the source; a null one counts as empty.
    explicit CListActivitySource(BaseLib::CList<CActivity>* list) : m_list(list) {
        for (size_t i = 0; i < Count(); ++i)
            if (const CActivity* activity = m_list->GetAt(static_cast<int>(i)))
                m_revoked.insert(activity->deficitActivityId);
    }
    size_t Count() const override { return m_list ? static_cast<size_t>(m_list->GetSize()) : 0; }
    const std::unordered_set<int32_t>& RevokedIds() const override { return m_revoked; }
    // No record is inspected, so the answer must be true.
    bool MayHaveForm(size_t) const override { return true; }
    // Stops at the list's end: with 5 records, Load(3, 4) yields places 3 and 4.
    bool Load(size_t first, size_t count, std::vector<CActivity*>& batch) override {
        batch.clear();
        for (size_t i = first; i < first + count && i < Count(); ++i)
            batch.push_back(m_list->GetAt(static_cast<int>(i)));
        return true;
    }
    bool LoadAt(const std::vector<size_t>& places, std::vector<CActivity*>& batch) override {
        batch.clear();
        for (size_t i : places)
            if (i < Count()) batch.push_back(m_list->GetAt(static_cast<int>(i)));
        return true;
    }
    bool ReadFailed() const override { return false; }
    bool OutOfMemory() const override { return false; }
    // Nothing to free: the records stay with the list.
    void Done(size_t) override {}

private:
    BaseLib::CList<CActivity>* m_list;
    std::unordered_set<int32_t> m_revoked;
};
