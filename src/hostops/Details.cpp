// Host operations that read an activity and change its states: the detail
// read, its download files, its history from the server, the read and
// content states (stored first, then told to the state handlers) and the
// taxpayer list. A message id from the host reaches the store only as a bound value.
#include "entry/ChannelProxy.h"
#include "entry/Contained.h"
#include "entry/NotifyHandlerManager.h"
#include "hostops/HostOps.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "web/WebService.h"

using HostOps::Arg;

namespace {

const wchar_t* const kHistory = L"CChannelProxy::GetActivityHistory";

// Returns true when the pointer is null, that is, when the caller must give up; the log line names
// the missing argument.
bool RefuseNull(const wchar_t* function, const void* pointer, const wchar_t* what) {
    if (pointer) return false;
    SKLOG(function, L"%s is null", what);
    return true;
}

// The state handlers hear of a change only once it is stored and the activity's type is known.
template <typename Store>
bool StoreAndNotify(const UserSession& session, const std::wstring& msgId, int32_t state, int32_t changeKind,
                    const wchar_t* function, Store store) {
    // The type is read even when the store failed, and either failure ends the operation without a
    // notification. If only the type lookup fails, the result is false although the new state has
    // been stored.
    const bool stored = store(session, msgId, state);
    std::wstring bizCode;
    const bool typed = CAccessDB::GetBizCode(session, msgId, bizCode);
    if (!stored || !typed) return false;
    if (changeKind == HostOps::kChangeRead) SKLOG(function, L"%s", L"通知状态变化");
    // The result is now the handlers' own: with no state handler registered it is true, while a
    // refusal or exception in the last handler called gives false even though the state is already
    // stored. The handlers receive the message id as a number, although the store was given it as
    // text.
    return CNotifyHandlerManager::GetInstance()->Notify(Text::ToInt(msgId), bizCode.c_str(), state,
                                                        changeKind);
}

}  // namespace

bool CChannelProxy::GetActivityDetail(const wchar_t* messageId, CActivity* activity) {
    const wchar_t* function = L"CChannelProxy::GetActivityDetail";
    return Contained(function, false, [&] {
        // Checked before the session is built, so a null output costs no store access. The host
        // sees the same false for a null argument, a failed read and an exception; only the log
        // tells them apart.
        if (RefuseNull(function, activity, L"activity")) return false;
        const bool read = CAccessDB::GetActivityDetails(CurrentSession(), Arg(messageId), activity);
        if (!read) SKLOG(function, L"%s", L"获取活动信息失败");
        return read;
    });
}

bool CChannelProxy::GetDownloadFileList(const wchar_t* messageId, BaseLib::CList<CDownLoadFileInfo>* files) {
    const wchar_t* function = L"CChannelProxy::GetDownloadFileList";
    return Contained(function, false, [&] {
        if (RefuseNull(function, files, L"files")) return false;
        // Unlike the detail read, this lookup takes the message id as a number, so the text is
        // converted first.
        return CAccessDB::GetDownloadFileList(CurrentSession(), Text::ToInt(Arg(messageId)), files);
    });
}

// Asks the server for the history and accepts the reply in three steps: the content must be
// readable, its head must parse with the success code, and only then is the body turned into the
// two lists.
bool CChannelProxy::GetActivityHistory(int32_t activityId, const wchar_t* receiverId, int32_t origin,
                                       int32_t* eventType, BaseLib::CList<UploadHistoryInfo>* uploads,
                                       BaseLib::CList<CDownLoadFileInfo>* downloads) {
    return Contained(kHistory, false, [&] {
        SKLOG(kHistory, L"获取活动历史，actid=%ld,receiverid=%s", activityId, Arg(receiverId).c_str());
        // The checks stop at the first null, so only one missing argument is logged per call. All
        // three must be present because they are dereferenced at the end.
        if (RefuseNull(kHistory, eventType, L"eventType") || RefuseNull(kHistory, uploads, L"uploads") ||
            RefuseNull(kHistory, downloads, L"downloads"))
            return false;
        // For this one origin the receiver is left out of the request, whatever the host passed;
        // the log line above still shows the value given.
        const std::wstring receiver = origin == HostOps::kOriginKestrel ? std::wstring() : Arg(receiverId);
        std::wstring reply;
        CWebService web;
        const bool received = web.GetActivityHistory(CurrentSession(), reply, activityId, receiver, origin);
        // Logged before the outcome is tested, so whatever text came back with a failed request is
        // on record too.
        SKLOG(kHistory, L"活动历史信息：%s", reply.c_str());
        if (!received) {
            SKLOG(kHistory, L"%s", L"获取上传历史信息失败");
            return false;
        }
        Json::Value root;
        if (!CWebJsonParser::ReadContent(reply, root)) {
            SKLOG(kHistory, L"%s", L"读取内容失败");
            return false;
        }
        std::wstring code, message, time;
        // A head that cannot be parsed and a head carrying another code are refused alike. The
        // strings start empty, so the log line below is well defined in both cases.
        if (!CWebJsonParser::ParseHead(root, code, message, time) || code != CWebJsonParser::kSuccessCode) {
            SKLOG(kHistory, L"解析错误或服务端返回错误,错误代码=%s,描述=%s", code.c_str(), message.c_str());
            return false;
        }
        // The host's outputs are first handed on here, so every earlier failure leaves them as the
        // caller passed them.
        return CWebJsonParser::GetActivityHistory(root, *eventType, *uploads, *downloads);
    });
}

bool CChannelProxy::UpdateContentState(const wchar_t* messageId, int32_t state) {
    const wchar_t* function = L"CChannelProxy::UpdateContentState";
    return Contained(function, false, [&] {
        // One session serves both the store and the type lookup inside the helper, so both work
        // for the same user even if the current user changes meanwhile.
        return StoreAndNotify(CurrentSession(), Arg(messageId), state, HostOps::kChangeContent, function,
                              CAccessDB::UpdateContentState);
    });
}

bool CChannelProxy::UpdateReadState(const wchar_t* messageId, int32_t state) {
    const wchar_t* function = L"CChannelProxy::UpdateReadState";
    return Contained(function, false, [&] {
        SKLOG(function, L"更新阅读状态 消息ID=%s", Arg(messageId).c_str());
        return StoreAndNotify(CurrentSession(), Arg(messageId), state, HostOps::kChangeRead, function,
                              CAccessDB::UpdateReadState);
    });
}

bool CChannelProxy::GetTaxpayerList(int32_t first, int32_t second, BaseLib::CTString* list) {
    const wchar_t* function = L"CChannelProxy::GetTaxpayerList";
    return Contained(function, false, [&] {
        if (RefuseNull(function, list, L"list")) return false;
        // Emptied first because the result is appended below; without this, text left from an
        // earlier call would stay in front of the new list.
        list->Empty();
        std::wstring text;
        const bool read = CAccessDB::GetTaxpayerList(CurrentSession(), first, second, text);
        // Runs whether or not the read succeeded, so the host must go by the returned value and
        // not by the text.
        list->Append(text.c_str());
        return read;
    });
}
