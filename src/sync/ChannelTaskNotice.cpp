// What the host is told about a stored activity list: the filters, the
// product checks and the revocations.
#include <json/json.h>

#include <ctime>
#include <new>
#include <vector>
#include <unordered_set>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/os/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "shared/ListActivitySource.h"
#include "sync/ChannelTask.h"
#include "sync/PackedActivities.h"

namespace {

// An empty part is found in every text, so the callers rule out empty codes before they ask.
bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// The module clock's local time in the format, or empty.
std::wstring LocalText(const wchar_t* format) {
    std::tm now{};
    wchar_t text[64] = {0};
    if (!Clock::LocalNow(now) || std::wcsftime(text, 64, format, &now) == 0) return std::wstring();
    return text;
}

// Compares dates as text, which works for year-month-day order. Only the first 10 characters of
// the end count, so an activity ending today is still valid all day. If the clock gave no text,
// nothing expires.
bool Expired(const CActivity& activity, const std::wstring& today) {
    return !activity.validEndDate.IsEmpty() && today > activity.validEndDate.Str().substr(0, 10);
}

// An empty start or the literal text "null" means no start limit. Whole days are compared, so an
// activity starting later today has already started. With an empty now, an activity that has a
// start date is held back.
bool NotStarted(const CActivity& activity, const std::wstring& now) {
    const std::wstring& start = activity.validStartDate.Str();
    return !start.empty() && start != L"null" && start.substr(0, 10) > now.substr(0, 10);
}

}  // namespace

// What the host is told of a stored list, decided one stored batch at a time:
// the activities to announce (packed until the store is done) and the revocations.
class CChannelTask::NoticeStep {
public:
    // Codes and clock texts are read once, so all batches of one list are judged by the same
    // values, even when storing runs past midnight.
    NoticeStep(CChannelTask& task, int32_t origin, const IActivitySource& source)
        : m_task(task),
          m_origin(origin),
          m_revokedIds(source.RevokedIds()),
          m_softCode(CConfigData::GetInstance()->GetSoftCode()),
          m_familyCode(task.m_session.FamilyCode()),
          m_today(LocalText(L"%Y-%m-%d")),
          m_now(LocalText(L"%Y-%m-%d %H:%M:%S")) {}

    void Take(const std::vector<CActivity*>& batch) {
        for (const CActivity* activity : batch) Take(activity);
    }
    CPackedActivities notices;
    std::vector<Revocation> revoked;
    int32_t stored = 0;  // activities that became a row of their own

private:
    void Take(const CActivity* activity) {
        if (activity && activity->id > 0) ++stored;
        if (!activity || m_revokedIds.count(activity->activityId) || Expired(*activity, m_today)) return;
        if (activity->deficitActivityId > 0) {
            revoked.push_back(Revocation{activity->origin, activity->deficitActivityId});
            return;
        }
        // One the store left out (stored before, repeated in the list, filtered)
        // has no row: its id 0 opens nothing, and the host has heard of it already.
        if (activity->id <= 0) return;
        if (Announced(*activity)) notices.Add(*activity);
    }
    bool Announced(const CActivity& activity) {
        if (NotStarted(activity, m_now)) return false;
        if (m_origin != 1 || activity.bizType.Str() == L"wsdc") return true;
        const std::wstring& appointment = activity.appointment.Str();
        if (!m_familyCode.empty() && !Contains(appointment, m_familyCode)) return false;
        if (m_softCode.empty()) return m_task.NoticeBelongtoCurrentClient(appointment);
        return Contains(m_task.m_session.productCode, m_softCode) == Contains(appointment, m_softCode);
    }

    CChannelTask& m_task;
    const int32_t m_origin;
    // Refers to the set inside the source, so the source must outlive the step.
    const std::unordered_set<int32_t>& m_revokedIds;
    const std::wstring m_softCode;
    const std::wstring m_familyCode;
    const std::wstring m_today;
    const std::wstring m_now;
};

// Wraps the list as a source, so pulled lists and feedback activities take the same path.
bool CChannelTask::HandleActivityList(int32_t origin, bool firstPull, int32_t offset,
                                      BaseLib::CList<CActivity>* list) {
    CListActivitySource source(list);
    return HandleActivitySource(origin, firstPull, offset, source);
}

bool CChannelTask::HandleActivitySource(int32_t origin, bool firstPull, int32_t offset, IActivitySource& source) {
    const wchar_t* fn = L"CChannelTask::HandleActivityList";
    BaseLib::CList<CActivity> none;
    if (source.Count() == 0) {
        SKLOG(fn, L"%s", L"没有活动列表");
        NotifyContent(origin, &none);
        return true;
    }
    NoticeStep step(*this, origin, source);
    if (!CAccessDB::HandleActivityList(m_session, origin, firstPull, offset, source,
                                       [&](const std::vector<CActivity*>& batch) { step.Take(batch); })) {
        // A list whose text failed to parse is the caller's to report.
        if (!source.ReadFailed()) SKLOG(fn, L"%s", L"添加活动列表失败");
        m_summary.Failed(origin, source.OutOfMemory()  ? L"out of memory"
                                 : source.ReadFailed() ? L"reply not parsed (an activity of the list)"
                                                       : L"the activities could not be stored");
        NotifyContent(origin, &none);
        return false;
    }
    m_summary.Stored(origin, step.stored);
    // The list is committed: the host hears of what could be made of it even
    // when memory runs out, rather than of nothing while the rest of the cycle is lost.
    BaseLib::CList<CActivity> notices;
    const size_t packed = step.notices.Count();
    try {
        step.notices.MoveInto(notices);
    } catch (const std::bad_alloc&) {
        SKLOG(fn, L"out of memory: %d of the %d stored activities to announce are announced", notices.GetSize(),
              static_cast<int32_t>(packed));
    }
    NotifyContent(origin, &notices);
    NotifyActivityInvalid(step.revoked);
    return true;
}

// Decides by the appointment's product list. A missing, unreadable or differently shaped list sets
// no limit and gives true; only a readable list without a match gives false.
bool CChannelTask::NoticeBelongtoCurrentClient(const std::wstring& appointment) {
    const wchar_t* fn = L"CChannelTask::NoticeBelongtoCurrentClient";
    if (appointment.empty()) return true;
    const int32_t count = CAccessDB::CountFamilyCodes(appointment);
    Json::Value root;
    if (!CWebJsonParser::ReadContent(appointment, root)) {
        SKLOG(fn, L"%s", L"业务规则数据格式有问题，可能这个业务规则不是json格式的");
        return true;
    }
    if (!root.isObject() || !root["productList"].isArray()) {
        SKLOG(fn, L"%s", L"产品列表格式有问题，可能这个业务规则不是json格式的");
        return true;
    }
    const std::wstring familyCode = m_session.FamilyCode();
    for (const Json::Value& product : root["productList"]) {
        if (!product.isObject() || !product["softList"].isArray()) continue;
        const Json::Value& softList = product["softList"];
        const int32_t size = static_cast<int32_t>(softList.size());
        // Decides whether the family code alone is enough. A softList of 3 with a count of 3 is
        // exact, and so is a list of one; with 3 entries and a count of 1, an entry equal to the
        // family code is passed over.
        const bool exact = size == 1 || size == count;
        for (const Json::Value& soft : softList) {
            std::wstring softId = CWebJsonParser::GetJsonStringValue(soft, L"softId");
            if (softId.empty()) continue;
            if (exact && softId == familyCode) return true;
            // Any other soft id matches when it occurs in the session's product code. The family
            // code is left out, so that it can match only through the exact rule above.
            if (softId != familyCode && Contains(m_session.productCode, softId)) return true;
        }
    }
    return false;
}

void CChannelTask::NotifyActivityInvalid(const std::vector<Revocation>& revoked) {
    for (const Revocation& revocation : revoked) {
        if (revocation.deficitActivityId <= 0) continue;
        std::wstring bizType;
        int32_t contentId = 0;
        if (!CAccessDB::GetContentID(m_session, revocation.origin, revocation.deficitActivityId, m_user.taxpayerNo,
                                     bizType, contentId) ||
            contentId <= 0) {
            SKLOG(L"CChannelTask::NotifyActivityInvalid", L"%s", L"获取内容消息ID失败");
            return;
        }
        if (Stopping() || !m_links.notifier) return;
        m_links.notifier->Notify(contentId, bizType.c_str(), 0, 2);
    }
}
