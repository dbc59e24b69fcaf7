// Host operations beside content: a short message through the kestrel
// platform, and the collection period that holds an activity's start date.
#include "entry/ChannelProxy.h"
#include "entry/Contained.h"
#include "hostops/HostOps.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "web/WebService.h"

using HostOps::Arg;

namespace {

const wchar_t* const kShortMsg = L"CChannelProxy::SendShortMsg";
const wchar_t* const kPeriod = L"CChannelProxy::UpdateCollectionPeriod";

// Result codes of SendShortMsg.
constexpr int32_t kSent = 0;
constexpr int32_t kRefused = 1;
constexpr int32_t kRequestFailed = 2;
constexpr int32_t kUnreadable = 3;
// Compared with the head's code as text. It is the one failure code that gets its own result;
// every other unsuccessful code ends as kUnreadable.
const wchar_t* const kRefusedCode = L"80411151";

constexpr size_t kDateLength = 10;  // "YYYY-MM-DD"

// Text shorter than ten characters comes back whole, since substr from 0 clamps the length:
// "2024-03-15 08:30:00" gives "2024-03-15".
std::wstring DatePart(const std::wstring& text) { return text.substr(0, kDateLength); }

}  // namespace

int32_t CChannelProxy::SendShortMsg(const wchar_t* mobile, const wchar_t* content, const wchar_t* object) {
    return Contained(kShortMsg, kRequestFailed, [&] {
        SKLOG(kShortMsg, L"mobile=%s,content=%s,object=%s", Arg(mobile).c_str(), Arg(content).c_str(),
              Arg(object).c_str());
        std::wstring reply;
        CWebService web;
        const int32_t sent = web.SendShortMsg(CurrentSession(), reply, Arg(mobile), Arg(content));
        SKLOG(kShortMsg, L"返回信息为=%s", reply.c_str());
        // A nonzero result of the web call goes to the caller unchanged, and the reply is not
        // parsed.
        if (sent != 0) {
            SKLOG(kShortMsg, L"%s", L"发送短消息失败");
            return sent;
        }
        Json::Value root;
        if (!CWebJsonParser::ReadContent(reply, root)) {
            SKLOG(kShortMsg, L"%s", L"读取内容失败");
            return kUnreadable;
        }
        std::wstring code, message, time;
        const bool head = CWebJsonParser::ParseHead(root, code, message, time);
        if (head && code == CWebJsonParser::kSuccessCode) return kSent;
        SKLOG(kShortMsg, L"发送短信失败,错误代码=%s,描述=%s", code.c_str(), message.c_str());
        // The condition covers both tests, so a refusal is reported only when the head was parsed
        // too. A broken head, or a head with any other code, gives 3.
        return head && code == kRefusedCode ? kRefused : kUnreadable;
    });
}

// True means the server answered with success, not that appointment changed: a reply without a
// full period also returns true.
bool CChannelProxy::UpdateCollectionPeriod(CActivity* activity) {
    return Contained(kPeriod, false, [&] {
        if (!activity) {
            SKLOG(kPeriod, L"%s", L"activity is null");
            return false;
        }
        const std::wstring date = activity->validStartDate.Str();
        // Only the length is tested, before any request is made: "2024-3-5" has 8 characters and
        // is refused just as an empty date is.
        if (date.size() < kDateLength) {
            SKLOG(kPeriod, L"%s", L"有效起始时间为空");
            return false;
        }
        std::wstring reply;
        CWebService web;
        const bool received = web.GetCollectionPeriod(CurrentSession(), reply, date, activity->origin);
        SKLOG(kPeriod, L"征期信息=%s", reply.c_str());
        if (!received) return false;
        Json::Value root;
        if (!CWebJsonParser::ReadContent(reply, root)) {
            SKLOG(kPeriod, L"%s", L"读取内容失败");
            return false;
        }
        std::wstring code, message, time;
        if (!CWebJsonParser::ParseHead(root, code, message, time) || code != CWebJsonParser::kSuccessCode)
            return false;
        std::wstring start, end;
        CWebJsonParser::ParseCollectionPeriod(root, date, start, end);
        // Both ends are needed to write a period. With one missing, appointment keeps what it held
        // before.
        if (!start.empty() && !end.empty()) {
            // The whole text of appointment is replaced, not merged. A start of "2024-03-01
            // 00:00:00" and an end of "2024-03-15 23:59:59" are written as "2024-03-01" and
            // "2024-03-15".
            activity->appointment =
                Text::Format(L"{\"collectionPeriod\":{\"startDate\":\"%s\",\"endDate\":\"%s\"}}",
                             DatePart(start).c_str(), DatePart(end).c_str());
        }
        return true;
    });
}
