/*
 * Takes the host's calls, turns its raw pointers into strings and passes the work to process-wide
 * objects: the shared user state, the configuration and the handler manager. A pull goes through
 * GetRemoteData, which stores the caller's data, finds or makes the task for that account and
 * taxpayer number, starts it and then starts the timer. Receipts take a path of their own through
 * a queue. Teardown runs the other way round: timer, receipts and tasks come to rest before the
 * shared objects are deleted.
 */
#include "entry/ChannelProxy.h"

#include "config/ConfigData.h"
#include "entry/Contained.h"
#include "entry/NotifyHandlerManager.h"
#include "platform/os/FileSystem.h"
#include "platform/os/System.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "shared/ShareInfo.h"
#include "sync/WorkerMark.h"

namespace {

// A null from the host becomes an empty string, so the checks that follow need to test only for
// empty.
std::wstring Arg(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

const wchar_t* const kHandlerNull = L"渠道事件通知事件处理器为空";

// A value of the settings text: after the first occurrence of the key and one
// character more, up to the next ";"; empty when the key or the ";" is missing.
std::wstring SettingValue(const std::wstring& text, const std::wstring& key) {
    // With the text "areaCode=11;" and the key "areaCode", at is 0, start is 9 and end is 11,
    // which gives "11". The character skipped after the key is not compared with "=".
    size_t at = text.find(key);
    if (at == std::wstring::npos) return std::wstring();
    size_t start = at + key.size() + 1;
    // A key that ends the text puts start at size + 1, past the last valid position for substr; it
    // counts as having no value.
    if (start > text.size()) return std::wstring();
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) return std::wstring();
    return text.substr(start, end - start);
}

// Keeps the length, so the log still shows whether a secret was empty.
std::wstring Masked(const std::wstring& secret) { return std::wstring(secret.size(), L'*'); }

// The text with every occurrence of each secret replaced by stars.
std::wstring MaskedIn(std::wstring text, std::initializer_list<const std::wstring*> secrets) {
    for (const std::wstring* secret : secrets) {
        // An empty secret would be found at every position without moving the search forward, and
        // the loop below would never end.
        if (secret->empty()) continue;
        // The search goes on behind the stars just written, so it ends even for a secret that
        // itself contains stars.
        for (size_t at = text.find(*secret); at != std::wstring::npos;
             at = text.find(*secret, at + secret->size()))
            text.replace(at, secret->size(), Masked(*secret));
    }
    return text;
}

}  // namespace

CChannelProxy::~CChannelProxy() {
    // Work first: nothing may use the singletons or the tasks once they go.
    m_stop->store(true);
    m_timer.StopAll();
    m_receipts.Stop();
    // The waits come before the deletes in the second loop, since a task object must outlive its
    // own running work.
    for (auto& entry : m_tasks) entry.second->Wait();
    CShareInfo::DeleteInstance();
    CConfigData::DeleteInstance();
    CNotifyHandlerManager::DeleteInstance();
    // Both pointers of an entry were allocated in FindOrCreateTask and belong to the map; clearing
    // it alone would leak them.
    for (auto& entry : m_tasks) {
        delete entry.first;
        delete entry.second;
    }
    m_tasks.clear();
}

void CChannelProxy::Release() {
    // The destructor waits for the module's tasks, so a module thread that entered it could end up
    // waiting for the very work it is running.
    if (WorkerMark::IsWorkerThread()) {
        SKLOG(L"Release", L"%s", L"Release called from a module thread is refused");
        return;
    }
    DeleteInstance();
}

// Looks through the entries for the same account and taxpayer number. Token, app key and pull mode
// play no part in the match and go into a new entry only, so a found entry is not refreshed here;
// the current values reach the task through its GetRemoteData arguments.
CChannelTask* CChannelProxy::FindOrCreateTask(const std::wstring& account, const std::wstring& taxpayerNo,
                                              const std::wstring& token, const std::wstring& appKey,
                                              int32_t pullMode) {
    // Without a taxpayer number the account stands in for it in the comparison, while
    // SetTaxpayerNo below receives the argument unchanged.
    const std::wstring number = taxpayerNo.empty() ? account : taxpayerNo;
    for (auto& entry : m_tasks)
        if (entry.first->taxpayerNo == number && entry.first->account == account) return entry.second;
    auto* user = new UserInfo();
    user->account = account;
    user->SetTaxpayerNo(taxpayerNo);
    user->token = token;
    user->appKey = appKey;
    user->pullMode = pullMode;
    auto* task = new CChannelTask(Links());
    m_tasks.emplace(user, task);
    return task;
}

bool CChannelProxy::SetUserInfo(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* groupId,
                                const wchar_t* personId, const wchar_t* position, const wchar_t* token,
                                const wchar_t* appKey) {
    return Contained(L"CChannelProxy::SetUserInfo", false, [&] {
        const wchar_t* fn = L"CChannelProxy::SetUserInfo";
        // Token and app key are left out of this line on purpose of secrecy: it holds only the
        // identifying fields.
        SKLOG(fn, L"account=%s,taxpayerno=%s,groupid=%s,personid=%s,position=%s", Arg(account).c_str(),
              Arg(taxpayerNo).c_str(), Arg(groupId).c_str(), Arg(personId).c_str(), Arg(position).c_str());
        // Group, person, position and app key may be empty. When one of these three is missing,
        // the call returns before the shared user is touched, so an earlier user stays in place.
        if (Arg(taxpayerNo).empty() || Arg(account).empty() || Arg(token).empty()) {
            SKLOG(fn, L"%s", L"纳税人识别号或帐号或令牌不能为空");
            return false;
        }
        // Invalid code units would be lost on the way to a folder name, so two users could share one
        // database.
        if (!Text::IsValidWide(Arg(account)) || !Text::IsValidWide(Arg(taxpayerNo))) {
            SKLOG(fn, L"%s", L"account or taxpayer number is not valid UTF-16");
            return false;
        }
        CShareInfo::GetInstance()->SetUserInfo(Arg(account), Arg(taxpayerNo), Arg(groupId), Arg(personId),
                                               Arg(position), Arg(token), Arg(appKey));
        return true;
    });
}

// No copy is made here: the host receives the pointer GetTokenText gives, valid only as long as
// the text behind it.
const wchar_t* CChannelProxy::GetToken() {
    return Contained(L"CChannelProxy::GetToken", L"",
                     [] { return CShareInfo::GetInstance()->GetTokenText(); });
}

// A CStringT the module fills shares a buffer whose release code (the shared
// state's) lives in the module; a host that destroys it after FreeLibrary
// would call into unmapped code. So from the first such string on the module
// stays mapped until the process ends (Windows; see docs/windows.md).
void CChannelProxy::GetTaxpayerNo(CStringT& taxpayerNo) {
    Sys::PinModule();
    ContainedVoid(L"CChannelProxy::GetTaxpayerNo", [&] {
        // Emptied before the user is fetched, so a user of type 2, for whom no number is given
        // out, leaves an empty string and not the host's old text.
        taxpayerNo.Empty();
        UserInfo user = CShareInfo::GetInstance()->GetUserInfo();
        if (user.userType != 2) taxpayerNo = user.taxpayerNo;
    });
}

void CChannelProxy::GetUserInfo(CStringT& account, CStringT& taxpayerNo, CStringT& groupId,
                                CStringT& personId, CStringT& token, CStringT& areaCode) {
    Sys::PinModule();
    ContainedVoid(L"CChannelProxy::GetUserInfo", [&] {
        account.Empty();
        taxpayerNo.Empty();
        groupId.Empty();
        personId.Empty();
        token.Empty();
        areaCode.Empty();
        // The record is fetched once into a local, so all six results come from the same reading
        // of the shared user.
        UserInfo user = CShareInfo::GetInstance()->GetUserInfo();
        account = user.account;
        // For userType 2 the number stays empty, as in GetTaxpayerNo; the other five fields are
        // filled regardless of the type.
        if (user.userType != 2) taxpayerNo = user.taxpayerNo;
        groupId = user.groupId;
        personId = user.personId;
        token = user.token;
        areaCode = user.areaCode;
    });
}

bool CChannelProxy::RegisterNotifyHandler(IChannelNotifyHandler* handler) {
    return Contained(L"CChannelProxy::RegisterNotifyHandler", false, [&] {
        const wchar_t* fn = L"CChannelProxy::RegisterNotifyHandler";
        SKLOG(fn, L"%s", L"注册渠道事件通知事件处理器");
        // Null is refused before the manager sees it, so a false result here means that nothing
        // was registered.
        if (!handler) {
            SKLOG(fn, L"%s", kHandlerNull);
            return false;
        }
        CNotifyHandlerManager::GetInstance()->RegisterNotifyHandler(handler);
        return true;
    });
}

bool CChannelProxy::RegisterStateNotifyHandler(IChannelNotifyHandler* handler) {
    return Contained(L"CChannelProxy::RegisterStateNotifyHandler", false, [&] {
        const wchar_t* fn = L"CChannelProxy::RegisterStateNotifyHandler";
        SKLOG(fn, L"%s", L"注册渠道状态变化事件通知事件处理器");
        if (!handler) {
            SKLOG(fn, L"%s", kHandlerNull);
            return false;
        }
        CNotifyHandlerManager::GetInstance()->RegisterStateNotifyHandler(handler);
        return true;
    });
}

bool CChannelProxy::RemoveNotifyHandler(IChannelNotifyHandler* handler) {
    return Contained(L"CChannelProxy::RemoveNotifyHandler", false, [&] {
        if (!handler) {
            SKLOG(L"CChannelProxy::RemoveNotifyHandler", L"%s", kHandlerNull);
            return false;
        }
        CNotifyHandlerManager::GetInstance()->RemoveNotifyHandler(handler);
        return true;
    });
}

bool CChannelProxy::Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                           BaseLib::CList<CActivity>* activities) {
    return Contained(L"CChannelProxy::Notify", false, [&] {
        // Handlers are told the list is valid during the call; a null one would reach the host's code.
        if (!activities) {
            SKLOG(L"CChannelProxy::Notify", L"%s", L"activities is null");
            return false;
        }
        return CNotifyHandlerManager::GetInstance()->Notify(account, taxpayerNo, origin, activities);
    });
}

// Unlike the register calls, this one passes a null handler on to the manager, without a log line.
void CChannelProxy::SetSyncNotifyHandler(IChannelNotifyHandler* handler) {
    ContainedVoid(L"CChannelProxy::SetSyncNotifyHandler",
                  [&] { CNotifyHandlerManager::GetInstance()->SetSyncNotifyHandler(handler); });
}

bool CChannelProxy::GetDBName(const wchar_t* account, BaseLib::CTString* dbPath) {
    return Contained(L"CChannelProxy::GetDBName", false, [&] {
        const wchar_t* fn = L"CChannelProxy::GetDBName";
        if (Arg(account).empty()) {
            SKLOG(fn, L"%s", L"传入的用户信息为空");
            return false;
        }
        if (!dbPath) {
            SKLOG(fn, L"%s", L"dbPath is null");
            return false;
        }
        // The raw pointer can be used from here on: Arg gave non-empty text, so account is not
        // null.
        if (!Text::IsValidWide(account)) {
            SKLOG(fn, L"%s", L"account is not valid UTF-16");
            return false;
        }
        // This call can write to disk, since asking for the name copies the template in when the
        // user has no database yet.
        std::wstring path = CConfigData::GetInstance()->GetDBName(account);
        // The path comes back even when there was no template to copy, so only the test on disk
        // tells whether a database is there. On false, dbPath is left as the caller passed it.
        if (path.empty() || !FileSys::IsPathFind(path)) return false;
        // The path is appended, not assigned, so a caller that wants the bare path passes an empty
        // string.
        dbPath->Append(path.c_str());
        return true;
    });
}

void CChannelProxy::SetNetProxy(NetProxyInfo* settings) {
    ContainedVoid(L"CChannelProxy::SetNetProxy", [&] {
        // A null pointer leaves the record kept so far unchanged.
        if (settings) CConfigData::GetInstance()->SetNetProxy(*settings);
    });
}

CStringT CChannelProxy::GetServerTime() {
    Sys::PinModule();
    return Contained(L"CChannelProxy::GetServerTime", CStringT(),
                     [] { return CStringT(CConfigData::GetInstance()->GetServerTime()); });
}

// Starts one pull for a user. The order matters: the settings are taken apart first, then the
// account, token and text form are checked, and only an accepted call changes the product code and
// the data path. Both are in place before the task starts, because they are process-wide settings
// and not part of the task's own entry.
void CChannelProxy::GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token,
                                  int32_t pullMode, const wchar_t* params) {
    ContainedVoid(L"CChannelProxy::GetRemoteData", [&] {
        const wchar_t* fn = L"CChannelProxy::GetRemoteData";
        const std::wstring acc = Arg(account), number = Arg(taxpayerNo), tok = Arg(token),
                           settings = Arg(params);
        // Each value needs its closing ";", the last one too: "areaCode=11" without it gives an
        // empty area code.
        const std::wstring areaCode = SettingValue(settings, L"areaCode");
        const std::wstring dataPath = SettingValue(settings, L"dataPath");
        const std::wstring productCode = SettingValue(settings, L"productCode");
        const std::wstring appKey = SettingValue(settings, L"appKey");
        SKLOG(fn, L"areaCode=%s,dataPath=%s,ProductCode=%s,appKey=%s", areaCode.c_str(), dataPath.c_str(),
              productCode.c_str(), Masked(appKey).c_str());
        // This happens before the checks below, so the shared state receives the arguments of a
        // refused pull as well.
        CShareInfo::GetInstance()->SetPullInfo(acc, number, tok, appKey, areaCode, pullMode);
        // The settings text carries the app key and may carry the token, so both are starred
        // inside it too; masking only the separate fields would still log them here.
        SKLOG(fn, L"acount=%s,taxpayerNo=%s,token=%s,params=%s", acc.c_str(), number.c_str(),
              Masked(tok).c_str(), MaskedIn(settings, {&appKey, &tok}).c_str());
        // An empty taxpayer number is accepted, since FindOrCreateTask then matches by the
        // account.
        if (tok.empty() || acc.empty()) {
            SKLOG(fn, L"%s", L"Token或Account为空");
            return;
        }
        // Text that is not UTF-16 would lose code units on its way to a folder name.
        if (!Text::IsValidWide(acc) || !Text::IsValidWide(number)) {
            SKLOG(fn, L"%s", L"account or taxpayer number is not valid UTF-16");
            return;
        }
        SKLOG(fn, L"areaCode=%s,dataPath=%s,strProductCode=%s", areaCode.c_str(), dataPath.c_str(),
              productCode.c_str());
        CShareInfo::GetInstance()->SetProductCode(productCode);
        // Settings without a dataPath clear an override set earlier, because the empty value is
        // passed on as it is.
        CConfigData::GetInstance()->SetDataPath(dataPath);
        CChannelTask* task = FindOrCreateTask(acc, number, tok, appKey, pullMode);
        // A task that does not report itself stopped is left to finish: no second pull starts for
        // this user, and the timer is not touched.
        if (!task->IsStoped()) return;
        task->GetRemoteData(acc, number, tok, appKey, pullMode, areaCode, productCode);
        // The key is set before Start, so the timer does not begin under an earlier one.
        m_timer.SetIntervalKey(L"taxBureauGetActivityTime");
        m_timer.Start();
    });
}

// With the empty settings text every SettingValue lookup is empty, so an accepted call also resets
// the product code to empty and clears the data path override.
void CChannelProxy::GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token) {
    // Through the interface, so an override of the full form is reached.
    static_cast<IChannelProxy*>(this)->GetRemoteData(account, taxpayerNo, token, 0, L"");
}

bool CChannelProxy::SendReceipt(int32_t activityId, const wchar_t* taxpayerNo, const wchar_t* fileId,
                                int32_t receiptType, int32_t origin) {
    ContainedVoid(L"CChannelProxy::SendReceipt", [&] {
        // The job holds strings of its own, so the host's pointers need to last only for this
        // call, however late the receipt is handled.
        ReceiptJob job;
        job.activityId = activityId;
        job.taxpayerNo = Arg(taxpayerNo);
        job.fileId = Arg(fileId);
        job.receiptType = receiptType;
        job.origin = origin;
        m_receipts.Post(std::move(job));
    });
    // True is returned whatever happened above, so the result does not tell whether the receipt
    // was queued or delivered.
    return true;
}
