// What the host is told about a stored activity list: the filters, the
// product checks and the revocations.
#include <json/json.h>

#include <ctime>
#include <unordered_set>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/os/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "sync/ChannelTask.h"

namespace {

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

// The activity ids some activity of the list revokes, gathered once per list.
std::unordered_set<int32_t> RevokedIds(const BaseLib::CList<CActivity>& list) {
    std::unordered_set<int32_t> ids;
    for (int i = 0; i < list.GetSize(); ++i)
        if (const CActivity* other = list.GetAt(i)) ids.insert(other->deficitActivityId);
    return ids;
}

bool Expired(const CActivity& activity, const std::wstring& today) {
    return !activity.validEndDate.IsEmpty() && today > activity.validEndDate.Str().substr(0, 10);
}

bool NotStarted(const CActivity& activity, const std::wstring& now) {
    const std::wstring& start = activity.validStartDate.Str();
    return !start.empty() && start != L"null" && start.substr(0, 10) > now.substr(0, 10);
}

}  // namespace

bool CChannelTask::HandleActivityList(int32_t origin, bool firstPull, int32_t offset,
                                      BaseLib::CList<CActivity>* list) {
    const wchar_t* fn = L"CChannelTask::HandleActivityList";
    BaseLib::CList<CActivity> notices;
    if (!list || list->GetSize() == 0) {
        SKLOG(fn, L"%s", L"没有活动列表");
        NotifyContent(origin, &notices);
        return true;
    }
    if (!CAccessDB::HandleActivityList(m_session, origin, firstPull, offset, list)) {
        SKLOG(fn, L"%s", L"添加活动列表失败");
        NotifyContent(origin, &notices);
        return false;
    }
    const std::wstring softCode = CConfigData::GetInstance()->GetSoftCode();
    const std::wstring& productCode = m_session.productCode;
    const std::wstring familyCode = m_session.FamilyCode();
    const std::wstring today = LocalText(L"%Y-%m-%d");
    const std::wstring now = LocalText(L"%Y-%m-%d %H:%M:%S");
    const std::unordered_set<int32_t> revokedIds = RevokedIds(*list);
    BaseLib::CList<CActivity> revoked;
    for (int i = 0; i < list->GetSize(); ++i) {
        const CActivity* activity = list->GetAt(i);
        if (!activity || revokedIds.count(activity->activityId) || Expired(*activity, today)) continue;
        auto* copy = new CActivity();
        copy->CopyFields(activity);
        if (copy->deficitActivityId > 0) {
            revoked.Add(copy);
            continue;
        }
        bool announce = !NotStarted(*copy, now);
        if (announce && origin == 1 && copy->bizType.Str() != L"wsdc") {
            const std::wstring& appointment = copy->appointment.Str();
            if (!familyCode.empty() && !Contains(appointment, familyCode))
                announce = false;
            else if (softCode.empty())
                announce = NoticeBelongtoCurrentClient(appointment);
            else
                announce = Contains(productCode, softCode) == Contains(appointment, softCode);
        }
        if (announce)
            notices.Add(copy);
        else
            delete copy;
    }
    NotifyContent(origin, &notices);
    NotifyActivityInvalid(revoked);
    return true;
}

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
        const bool exact = size == 1 || size == count;
        for (const Json::Value& soft : softList) {
            std::wstring softId = CWebJsonParser::GetJsonStringValue(soft, L"softId");
            if (softId.empty()) continue;
            if (exact && softId == familyCode) return true;
            if (softId != familyCode && Contains(m_session.productCode, softId)) return true;
        }
    }
    return false;
}

void CChannelTask::NotifyActivityInvalid(BaseLib::CList<CActivity>& revoked) {
    for (int i = 0; i < revoked.GetSize(); ++i) {
        const CActivity* copy = revoked.GetAt(i);
        if (!copy || copy->deficitActivityId <= 0) continue;
        std::wstring bizType;
        int32_t contentId = 0;
        if (!CAccessDB::GetContentID(m_session, copy->origin, copy->deficitActivityId, m_user.taxpayerNo,
                                     bizType, contentId) ||
            contentId <= 0) {
            SKLOG(L"CChannelTask::NotifyActivityInvalid", L"%s", L"获取内容消息ID失败");
            return;
        }
        if (Stopping() || !m_links.notifier) return;
        m_links.notifier->Notify(contentId, bizType.c_str(), 0, 2);
    }
}
