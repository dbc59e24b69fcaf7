#include "store/ActivityRepeats.h"

#include "platform/base/Log.h"

namespace {

bool IsFeedbackActivity(const CActivity& activity) {
    return activity.appointment.Str().rfind(L"{\"IsFeedBack\":1", 0) == 0;
}

int64_t KeyOf(const CActivity& activity) {
    return (static_cast<int64_t>(activity.origin) << 32) | static_cast<uint32_t>(activity.activityId);
}

}  // namespace

bool CActivityRepeats::IsRepeat(const CActivity& activity, CppSQLite3DBU& db) {
    if (activity.deficitActivityId > 0 || IsFeedbackActivity(activity)) return false;
    if (m_seen.insert(KeyOf(activity)).second && !IsStored(activity, db)) return false;
    ++m_count;
    return true;
}

bool CActivityRepeats::IsStored(const CActivity& activity, CppSQLite3DBU& db) const {
    CppSQLite3QueryU query;
    // A failed lookup raises: storing on regardless could make the very repeat this prevents.
    query = db.execQuery(
        L"SELECT count(1) AS num FROM CONTENT_MSG WHERE ACTIVITY_ID = ? AND ORIGIN = ? AND TAXPAYER_NO = ?",
        {activity.activityId, activity.origin, m_taxpayerNo});
    return query.getIntField(L"num", 0) > 0;
}

void CActivityRepeats::Report(const wchar_t* function, int32_t origin) const {
    if (m_count == 0) return;
    SKLOG(function, L"%d activities of the list were stored already or repeated in it, not stored again, origin=%d",
          m_count, origin);
}
