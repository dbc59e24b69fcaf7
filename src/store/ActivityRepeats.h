// The activities of one stored list that must not become a second row: one
// already stored for the same server id, origin and taxpayer, or one that came
// earlier in the same list. Looked up for each batch right before its
// inserts, inside the list's write transaction, so two processes storing the
// same page cannot both insert it. Revoking activities (never stored) and feedback activities
// (a new row for a stored activity by design) are never repeats.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/sqlite/CppSQLite3DBU.h"
#include "skiffline/Records.h"

class CActivityRepeats {
public:
    explicit CActivityRepeats(std::wstring taxpayerNo) : m_taxpayerNo(std::move(taxpayerNo)) {}

    // Reads which activities of the batch are stored already: one query for
    // up to 64 of them instead of one each. Raises when the query fails:
    // storing on regardless could make the very repeat this prevents.
    void Look(const std::vector<CActivity*>& batch, CppSQLite3DBU& db);
    // For an activity of the batch last looked at: true (and counted) when it
    // is not to be stored again; else it is taken as stored from here on.
    bool IsRepeat(const CActivity& activity);
    int32_t Count() const { return m_count; }
    // One line for the list when any activity was left out.
    void Report(const wchar_t* function, int32_t origin) const;

private:
    void LookUp(const std::vector<int32_t>& ids, CppSQLite3DBU& db);

    std::wstring m_taxpayerNo;
    std::unordered_set<int64_t> m_seen;    // origin and server id of the list's activities so far
    std::unordered_set<int64_t> m_stored;  // those of the batch last looked at that are stored
    int32_t m_count = 0;
};
