#include "store/ActivityRepeats.h"

#include "platform/base/Log.h"

namespace {

bool IsFeedbackActivity(const CActivity& activity) {
    return activity.appointment.Str().rfind(L"{\"IsFeedBack\":1", 0) == 0;
}

// Revoking activities are never stored, feedback activities are new rows by design.
bool MayRepeat(const CActivity& activity) {
    return activity.deficitActivityId <= 0 && !IsFeedbackActivity(activity);
}

constexpr size_t kIds = 64;  // ids looked up in one query

int64_t KeyOf(int32_t origin, int32_t activityId) {
    return (static_cast<int64_t>(origin) << 32) | static_cast<uint32_t>(activityId);
}

int64_t KeyOf(const CActivity& activity) { return KeyOf(activity.origin, activity.activityId); }

// One statement text for any number of ids up to kIds: the unused places
// repeat the first. "+" keeps the taxpayer's index out of it: through that one
// each lookup would read every row of the taxpayer, not the ids' few.
// Made once: the connection keeps the statement prepared by its text.
const std::wstring& LookUpSql() {
    static const std::wstring text = [] {
        std::wstring sql = L"SELECT ACTIVITY_ID, ORIGIN FROM CONTENT_MSG WHERE +TAXPAYER_NO = ? AND ACTIVITY_ID IN (?";
        for (size_t i = 1; i < kIds; ++i) sql += L",?";
        return sql + L")";
    }();
    return text;
}

}  // namespace

void CActivityRepeats::Look(const std::vector<CActivity*>& batch, CppSQLite3DBU& db) {
    m_stored.clear();
    std::vector<int32_t> ids;
    for (const CActivity* activity : batch) {
        if (!activity || !MayRepeat(*activity) || m_seen.count(KeyOf(*activity))) continue;
        ids.push_back(activity->activityId);
        if (ids.size() == kIds) {
            LookUp(ids, db);
            ids.clear();
        }
    }
    if (!ids.empty()) LookUp(ids, db);
}

void CActivityRepeats::LookUp(const std::vector<int32_t>& ids, CppSQLite3DBU& db) {
    SqlArgs args;
    args.reserve(kIds + 1);
    args.emplace_back(m_taxpayerNo);
    for (size_t i = 0; i < kIds; ++i) args.push_back(ids[i < ids.size() ? i : 0]);
    CppSQLite3QueryU query = db.execQuery(LookUpSql(), args);
    for (; !query.eof(); query.nextRow())
        m_stored.insert(KeyOf(query.getIntField(L"ORIGIN", 0), query.getIntField(L"ACTIVITY_ID", 0)));
}

bool CActivityRepeats::IsRepeat(const CActivity& activity) {
    if (!MayRepeat(activity)) return false;
    int64_t key = KeyOf(activity);
    if (m_seen.insert(key).second && !m_stored.count(key)) return false;
    ++m_count;
    return true;
}

void CActivityRepeats::Report(const wchar_t* function, int32_t origin) const {
    if (m_count == 0) return;
    SKLOG(function, L"%d activities of the list were stored already or repeated in it, not stored again, origin=%d",
          m_count, origin);
}
