// The cycle and the activity pull of one origin.
#include "sync/ChannelTask.h"

#include <json/json.h>

#include <new>

#include "config/ConfigData.h"
#include "parser/ActivityStream.h"
#include "parser/WebJsonParser.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/os/FileSystem.h"
#include "platform/base/IniFile.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "platform/os/System.h"
#include "store/AccessDB.h"
#include "store/DBHelper.h"
#include "sync/ReceiptSender.h"
#include "sync/WorkerMark.h"
#include "web/WebService.h"

namespace {

constexpr size_t kReplyShown = 4096;  // bytes of a reply the log keeps, unless asked for all

// What the log keeps of a reply: the whole of a short one; of a longer one its
// first 4 KiB (which hold the head) and its size, unless the environment
// variable SKIFFLINE_LOG_WHOLE_REPLY is 1. A list of thousands of activities
// would otherwise fill the log (and rotate it away) in one pull.
bool LoggedWhole(const std::string& reply) {
    return reply.size() <= kReplyShown || Sys::GetEnv("SKIFFLINE_LOG_WHOLE_REPLY") == L"1";
}

std::wstring ReplyLogText(const std::string& reply) {
    if (LoggedWhole(reply)) return Text::FromUtf8(reply);
    size_t cut = kReplyShown;
    while (cut > 0 && (static_cast<unsigned char>(reply[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return Text::FromUtf8(reply.substr(0, cut)) +
           Text::Format(L"... [%d bytes in all, the first %d shown]", static_cast<int32_t>(reply.size()),
                        static_cast<int32_t>(cut));
}

}  // namespace

CChannelTask::~CChannelTask() { Wait(); }

void CChannelTask::GetRemoteData(const std::wstring& account, const std::wstring& taxpayerNo,
                                 const std::wstring& token, const std::wstring& appKey, int32_t pullMode,
                                 const std::wstring& areaCode, const std::wstring& productCode) {
    if (!IsStoped()) {
        SKLOG(L"CChannelTask::GetRemoteData", L"线程未停止，不再拉取数据，taxpayerno=%s,accout=%s",
              taxpayerNo.c_str(), account.c_str());
        return;
    }
    m_user.account = account;
    m_user.SetTaxpayerNo(taxpayerNo);
    m_user.token = token;
    m_user.appKey = appKey;
    m_user.pullMode = pullMode;
    m_user.areaCode = areaCode;
    m_productCode = productCode;
    Start();
}

void CChannelTask::Run() {
    WorkerMark::MarkCurrentThread();
    Process();
}

void CChannelTask::Process() {
    const wchar_t* fn = L"CChannelTask::Process";
    SKLOG(fn, L"%s", L"开始执行任务");
    m_summary.Reset();
    // Whatever a step throws, the cycle still ends: a host waits for its end.
    try {
        RunSteps();
    } catch (const std::bad_alloc&) {
        SKLOG(fn, L"%s", L"out of memory: the cycle ends here");
    } catch (...) {
        SKLOG(fn, L"%s", L"unexpected exception: the cycle ends here");
    }
    // The cycle's session ends here: its kept database connections close (and
    // clean up the log files) before anyone is told the cycle is over.
    if (m_session.connections) m_session.connections->CloseThread();
    if (!Stopping()) {
        try {
            // Written out at once: whoever is told the cycle ended may read it next.
            SKLOG(fn, L"%s", m_summary.Line(m_user.taxpayerNo).c_str());
            CLog::Instance()->Flush();
        } catch (...) {
        }
    }
    if (!Stopping() && m_links.notifier) m_links.notifier->SyncFinished(m_user.taxpayerNo.c_str());
    SKLOG(fn, L"%s", L"任务执行结束");
}

void CChannelTask::RunSteps() {
    m_session = CConfigData::GetInstance()->MakeSession(m_user, m_productCode);
    m_session.requestToken = m_user.token;
    m_session.stop = m_links.stop;
    // A pull names no group, person or position; the offset records take them
    // from the current user, but only when that user is the one pulled.
    if (m_links.sessions) {
        const UserInfo current = m_links.sessions->CurrentSession().user;
        if (current.account == m_user.account) {
            m_session.user.groupId = current.groupId;
            m_session.user.personId = current.personId;
            m_session.user.position = current.position;
        }
    }
    {
        // A second cycle of the same user waits here and then starts from the offsets the first stored.
        std::shared_ptr<std::mutex> gate = m_links.gates
                                               ? m_links.gates->For(m_user.account, m_user.taxpayerNo)
                                               : std::make_shared<std::mutex>();
        std::lock_guard<std::mutex> pulling(*gate);
        if (!Stopping()) {
            // A damaged database is set aside for a fresh copy, which then pulls from offset 0.
            CDBHelper::RecoverIfCorrupt(m_session.dbPath, m_session.connections);
            RunDBRepair(m_session);
            // Receipts this user left waiting, in this process or an earlier one, go out again.
            if (m_links.receipts) m_links.receipts->Resume(m_session);
        }
        if (!Stopping()) GetAndHandleActivityList(0);
        if (!Stopping()) GetAndHandleFeedbackInfoList(0);
        if (!Stopping()) GetAndHandleActivityList(1);
        if (!Stopping()) GetAndHandleFeedbackInfoList(1);
    }
}

void CChannelTask::RunDBRepair(const UserSession& session) {
    std::wstring path = CConfigData::GetInstance()->GetModulePath() + L"Deamon.ini";
    if (!FileSys::IsPathFind(path)) return;
    CIniFile ini;
    ini.SetFilePath(path);
    std::wstring statement = ini.GetValue(L"DBRepair", L"UpdateSQL", L"");
    if (statement.empty()) return;
    // A statement that changes a user's database is never run unseen.
    const wchar_t* fn = L"CChannelTask::RunDBRepair";
    if (!CAccessDB::UpdateDB(session, statement)) {
        SKLOG(fn, L"the repair statement of %s failed on %s; it stays for the next cycle", path.c_str(),
              session.dbPath.c_str());
        return;
    }
    const bool cleared = ini.SetValue(L"DBRepair", L"UpdateSQL", L"") != 0;
    SKLOG(fn, cleared ? L"the repair statement of %s ran on %s and was cleared"
                      : L"the repair statement of %s ran on %s but could not be cleared; it will run again",
          path.c_str(), session.dbPath.c_str());
}

std::wstring CChannelTask::GetActivityOffset(int32_t origin, bool& unreadable) {
    int32_t offset = 0;
    bool read = origin == 1 ? CAccessDB::GetKestrelActivityOffset(m_session, m_user.taxpayerNo,
                                                                  m_session.FamilyCode(), 1, offset, &unreadable)
                            : CAccessDB::GetTaxBureauActivityOffset(m_session, m_user.taxpayerNo, origin, offset,
                                                                    &unreadable);
    if (!read || unreadable) {
        SKLOG(L"CChannelTask::GetActivityOffset", L"%s", L"可能数据库不存在，最新的活动偏移量获取失败");
        return std::wstring();
    }
    return offset > 0 ? Text::Format(L"%ld", offset) : std::wstring();
}

bool CChannelTask::SkipForUnreadOffset(int32_t origin, bool unreadable, const wchar_t* function) {
    if (!unreadable) return false;
    SKLOG(function, L"the offset could not be read, the pull is skipped: dbname=%s", m_session.dbPath.c_str());
    m_summary.Skipped(origin, L"offset not read (the database could not be opened or read)");
    return true;
}

void CChannelTask::NoteRequest(int32_t origin, const CWebService& web, bool received) {
    if (web.LastSent()) m_summary.Sent(origin);
    if (received) return;
    if (web.LastRefused())
        m_summary.Skipped(origin, web.LastFailure());
    else
        m_summary.Failed(origin, web.LastFailure());
}

void CChannelTask::NotifyContent(int32_t origin, BaseLib::CList<CActivity>* activities) {
    // Once the module is being released the host hears nothing more: it may be waiting in Release.
    if (Stopping() || !m_links.notifier) return;
    m_summary.Announced(origin, activities ? activities->GetSize() : 0);
    m_links.notifier->Notify(m_user.account.c_str(), m_user.taxpayerNo.c_str(), origin, activities);
}

void CChannelTask::GetAndHandleActivityList(int32_t origin) {
    const wchar_t* fn = L"CChannelTask::GetAndHandleActivityList";
    BaseLib::CList<CActivity> empty;
    bool unreadable = false;
    std::wstring offset = GetActivityOffset(origin, unreadable);
    if (SkipForUnreadOffset(origin, unreadable, fn)) {
        NotifyContent(origin, &empty);
        return;
    }
    bool firstPull = offset.empty();
    if (firstPull) offset = L"0";
    SKLOG(fn, L"纳税人识别号=%s,偏移量=%s", m_user.taxpayerNo.c_str(), offset.c_str());
    CWebService web;
    std::string reply;
    bool received = web.GetFilePackage(reply, origin, m_session, offset);
    NoteRequest(origin, web, received);
    if (origin == 1 && m_links.sessions) m_links.sessions->RecordRequestToken(m_user.token);
    const std::wstring logged = ReplyLogText(reply);
    const bool loggedWhole = LoggedWhole(reply);
    if (loggedWhole)
        CLog::Instance()->LogWhole(fn, __LINE__, logged);  // the log's cap on values does not apply here
    else
        SKLOG(fn, L"%s", logged.c_str());
    if (!received) {
        SKLOG(fn, L"%s", L"获取文件包裹失败");
        NotifyContent(origin, &empty);
        return;
    }
    // The activity array is read an element at a time while it is stored; the
    // envelope around it is parsed first.
    CActivityStream stream;
    if (!stream.Open(std::move(reply), origin)) {
        SKLOG(fn, L"解析头信息失败，%s", logged.c_str());
        m_summary.Failed(origin, stream.OutOfMemory() ? L"out of memory" : L"reply not parsed (not JSON)");
        NotifyContent(origin, &empty);
        return;
    }
    const Json::Value& root = stream.Envelope();
    std::wstring code, message, time;
    bool head = CWebJsonParser::ParseHead(root, code, message, time);
    CConfigData::GetInstance()->SetServerTime(time);
    // The head of a reply logged only in part, wherever in the reply it stood.
    if (head && !loggedWhole)
        SKLOG(fn, L"head code=%s,msg=%s,time=%s", code.c_str(), message.substr(0, 256).c_str(), time.c_str());
    if (!head || code != CWebJsonParser::kSuccessCode) {
        SKLOG(fn, L"服务端返回错误，返回内容为=%s", logged.c_str());
        m_summary.Failed(origin, RefusalReason(head, code));
        NotifyContent(origin, &empty);
        return;
    }
    int32_t newOffset = 0;
    {
        BaseLib::CList<CActivity> envelope;  // empty unless the array could not be read apart
        if (!CWebJsonParser::GetActivityList(root, origin, envelope, newOffset)) {
            SKLOG(fn, L"解析活动列表失败，内容为=%s", logged.c_str());
            m_summary.Failed(origin, L"reply not parsed (no activity list)");
            NotifyContent(origin, &empty);
            return;
        }
    }
    HandleActivitySource(origin, firstPull, newOffset, stream);
    if (stream.ReadFailed()) SKLOG(fn, L"解析头信息失败，%s", logged.c_str());
}
