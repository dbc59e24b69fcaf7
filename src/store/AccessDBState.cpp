// Looks-ups by id (main page, taxpayers, record ids, business types), the
// activity offsets, and the read state, content state and deletion of activities.
#include "config/ConfigData.h"
#include "platform/base/Log.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/StoreSupport.h"

namespace {

// ReadActivityId logs under this name as well, so both steps of the main-page lookup appear as one
// operation in the log.
const wchar_t* const kMainPage = L"CAccessDB::GetMainPage";
const wchar_t* const kReadState = L"CAccessDB::UpdateReadState";

// A page the host can open: a ".htm" page, or a package the module downloaded
// (named ".zip"), whose file is still there.
bool IsUsablePage(const std::wstring& url) {
    // ".htm" may stand anywhere in the text, which also covers ".html", while ".zip" has to be the
    // ending. The size test keeps size() - 4 from wrapping round on short texts and refuses a bare
    // ".zip": "a.zip" has 5 characters and is compared from position 1. Both tests are
    // case-sensitive.
    const bool page = url.find(L".htm") != std::wstring::npos ||
                      (url.size() > 4 && url.compare(url.size() - 4, 4, L".zip") == 0);
    // The name test runs first, so the file system is not asked about texts that cannot be a page.
    return page && FileSys::IsPathFind(url);
}

// Walks the main-page rows: the activity id of each, the first usable page.
bool ReadMainPages(CppSQLite3QueryU& query, int32_t& activityId, std::wstring& path) {
    for (; !query.eof(); query.nextRow()) {
        // The id is overwritten on each row visited. If the second of three rows has the usable
        // page, the id is that of the second row and the third is not read. With no rows at all it
        // keeps the value it came in with.
        activityId = query.getIntField(L"ACTIVITY_ID", 0);
        std::wstring url = query.getStringField(L"FILE_URL_PATH", L"");
        if (IsUsablePage(url)) {
            path += url;
            break;
        }
    }
    // Ends this statement before GetMainPage may run its second query on the same connection.
    query.finalize();
    return true;
}

// The fallback of GetMainPage when no usable page was found: it still supplies the activity id,
// from a statement of its own.
bool ReadActivityId(CppSQLite3DBU& db, const std::wstring& msgId, int32_t& activityId) {
    std::wstring sql = Store::Sql(L"GET_ACTIVITYID");
    std::wstring text = DescribeSql(sql, {msgId});
    CppSQLite3QueryU query;
    if (sql.empty() || !CDBHelper::ExecuteSQL(sql, db, query, {msgId})) {
        SKLOG(kMainPage, L"获取活动ID失败,sql=%s", text.c_str());
        return false;
    }
    return Store::Guarded(
        kMainPage,
        [&] {
            // A message without a row and a NULL id both give -1 and count as success, so the
            // caller has to check for -1 and not rely on the result alone.
            activityId = query.eof() ? -1 : query.getIntField(L"ACTIVITY_ID", -1);
            return true;
        },
        L"获取活动ID失败,sql=%s", text);
}

}  // namespace

// Looks for a page first and asks for the activity id separately if there is none. The path must
// be empty on entry, because the page is appended to it and a non-empty path is taken to mean that
// a page was found.
bool CAccessDB::GetMainPage(const UserSession& session, const std::wstring& msgId, int32_t& activityId,
                            std::wstring& path) {
    CppSQLite3DBU db;
    if (!Store::Open(kMainPage, session, db)) return false;
    std::wstring sql = Store::Sql(L"GET_MAIN_PAGE_FILE_BYID");
    if (sql.empty()) {
        SKLOG(kMainPage, L"%s", L"没有获得活动sql语句");
        return false;
    }
    std::wstring text = DescribeSql(sql, {msgId});
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query, {msgId})) {
        SKLOG(kMainPage, L"获取主页文件信息失败,sql=%s", text.c_str());
        return false;
    }
    if (!Store::Guarded(
            kMainPage, [&] { return ReadMainPages(query, activityId, path); }, L"获取主页文件信息失败,sql=%s",
            text)) {
        return false;
    }
    // With a page in hand the id from its row stands. Otherwise ReadActivityId replaces it and
    // decides the result, so true together with an empty path means that the activity has no page
    // to open.
    return !path.empty() || ReadActivityId(db, msgId, activityId);
}

bool CAccessDB::GetTaxpayerList(const UserSession& session, int32_t first, int32_t second,
                                std::wstring& text) {
    const wchar_t* function = L"CAccessDB::GetTaxpayerList";
    std::wstring sql = Store::Sql(L"GET_TAXPAYERLIST");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获得活动sql语句");
        return false;
    }
    return Store::QueryFile(function, sql, session, {first, second}, L"查询失败 sql=%s",
                            [&](CppSQLite3QueryU& query) {
                                for (; !query.eof(); query.nextRow()) {
                                    // The comma goes in front of each number once the text holds
                                    // something, so rows A1 and B2 give "A1,B2" with none at the
                                    // end. Text already in the buffer is kept and continued: "X"
                                    // becomes "X,A1,B2". No rows leave it unchanged and still
                                    // succeed.
                                    if (!text.empty()) text += L",";
                                    text += query.getStringField(L"TAXPAYER_NO", L"");
                                }
                                return true;
                            });
}

bool CAccessDB::GetContentID(const UserSession& session, int32_t origin, int32_t activityId,
                             const std::wstring& taxpayerNo, std::wstring& bizType, int32_t& recordId) {
    const wchar_t* function = L"CAccessDB::GetContentID";
    // Both results are reset before anything can fail, so no value from an earlier call survives a
    // false return.
    recordId = 0;
    bizType.clear();
    // Origin 1 has its own statement, which also takes the family code from the session. The
    // statement and the argument list are chosen by the same flag and must change together: origin
    // 1 binds four values, the others three.
    bool kestrel = origin == 1;
    std::wstring sql = Store::Sql(kestrel ? L"GET_CONTENT_IDEX" : L"GET_CONTENT_ID");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获得活动sql语句");
        return false;
    }
    SqlArgs args = kestrel ? SqlArgs{activityId, 1, taxpayerNo, session.FamilyCode()}
                           : SqlArgs{activityId, origin, taxpayerNo};
    return Store::QueryFile(function, sql, session, args, L"查询失败 sql=%s", [&](CppSQLite3QueryU& query) {
        // No row is not an error here: the call returns true with recordId still 0. A row whose ID
        // is NULL gives -1, so callers must test recordId before using it.
        if (!query.eof()) {
            recordId = query.getIntField(L"ID", -1);
            bizType = query.getStringField(L"BIZ_TYPE", L"");
        }
        return true;
    });
}

// In contrast to GetContentID, a lookup without a row returns false, and bizType then keeps the
// caller's value.
bool CAccessDB::GetBizCode(const UserSession& session, const std::wstring& msgId, std::wstring& bizType) {
    const wchar_t* function = L"CAccessDB::GetBizCode";
    std::wstring sql = Store::Sql(L"GET_BIZ_TYPE");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获得业务类型sql语句");
        return false;
    }
    return Store::QueryFile(
        function, sql, session, {msgId}, L"查询失败 sql=%s", [&](CppSQLite3QueryU& query) {
            // A message that is not stored has no business type.
            if (query.eof()) {
                SKLOG(function, L"没有查询到数据 sql=%s", DescribeSql(sql, {msgId}).c_str());
                return false;
            }
            bizType = query.getStringField(L"BIZ_TYPE", L"");
            return true;
        });
}

// Common query behind the two offset lookups below. The offset is 0 from the start, so a failed
// query, an empty result and a NULL column all leave 0. The caller must have checked that the
// statement text is not empty. The function name is used for logging and may be left out, as both
// callers do.
bool CAccessDB::GetActivityOffset(const std::wstring& sql, const SqlArgs& args, const UserSession& session,
                                  int32_t& offset, const wchar_t* function) {
    offset = 0;
    return Store::QueryFile(function, sql, session, args, L"执行sql语句失败，sql=%s",
                            [&](CppSQLite3QueryU& query) {
                                if (!query.eof()) offset = query.getIntField(L"OFFSET", 0);
                                return true;
                            });
}

bool CAccessDB::GetTaxBureauActivityOffset(const UserSession& session, const std::wstring& taxpayerNo,
                                           int32_t origin, int32_t& offset, bool* unreadable) {
    offset = 0;
    if (unreadable) *unreadable = false;
    std::wstring sql = Store::Sql(L"GET_ACTIVITY_OFFSET");
    if (sql.empty()) {
        SKLOG(L"CAccessDB::GetTaxBureauActivityOffset", L"%s", L"没有获取sql语句");
        return false;
    }
    const bool read = GetActivityOffset(sql, {taxpayerNo, origin}, session, offset);
    if (unreadable) *unreadable = !read && !session.dbPath.empty();
    return true;
}

bool CAccessDB::GetKestrelActivityOffset(const UserSession& session, const std::wstring& taxpayerNo,
                                         const std::wstring& familyCode, int32_t origin, int32_t& offset,
                                         bool* unreadable) {
    offset = 0;
    if (unreadable) *unreadable = false;
    std::wstring sql = Store::Sql(L"GET_ACTIVITY_OFFSETEX");
    if (sql.empty()) {
        SKLOG(L"CAccessDB::GetKestrelActivityOffset", L"%s", L"没有获取sql语句");
        return false;
    }
    const bool read = GetActivityOffset(sql, {taxpayerNo, familyCode, origin}, session, offset);
    if (unreadable) *unreadable = !read && !session.dbPath.empty();
    return true;
}

namespace {

// The activity id, origin and business type stored for the message; zeros when it has no row.
bool ReadIdentity(CppSQLite3QueryU& query, const std::wstring& msgId, const std::wstring& text,
                  int32_t& activityId, int32_t& origin, bool& localMessage) {
    activityId = 0;
    origin = 0;
    localMessage = false;
    if (query.eof()) {
        SKLOG(kReadState, L"没有查询到数据 sql=%s", text.c_str());
        // A message without a row is logged but is no failure, so UpdateReadState goes on and runs
        // its update with activity id 0 and origin 0.
        return true;
    }
    activityId = query.getIntField(L"ACTIVITY_ID", -1);
    origin = query.getIntField(L"ORIGIN", -1);
    // Origin 3 with business type "90" marks a local message, which is addressed by its message id
    // instead of an activity id. For message "57" with stored activity id 12, the id handed on is
    // 57. UpdateReadState picks its update statement by the same flag, so the id and the statement
    // stay matched.
    localMessage = origin == 3 && query.getStringField(L"BIZ_TYPE", L"") == L"90";
    if (localMessage) activityId = Text::ToInt(msgId);
    // Closes the SELECT before the caller runs its update on the same connection.
    query.finalize();
    return true;
}

}  // namespace

// Works in two steps, because the update is keyed by activity id and origin while the caller has
// just a message id: ReadIdentity finds the key, then the update is run with it.
bool CAccessDB::UpdateReadState(const UserSession& session, const std::wstring& msgId, int32_t state) {
    std::wstring sql = Store::Sql(L"GET_ACTIVITYID_ORIGIN");
    if (sql.empty()) {
        SKLOG(kReadState, L"%s", L"没有获得sql语句");
        return false;
    }
    std::wstring text = DescribeSql(sql, {msgId});
    SKLOG(kReadState, L"%s", text.c_str());
    // The connection is declared before the query so that the query is destroyed first.
    // ExecuteQuery is given the session to open it, and it stays open for the update below.
    CppSQLite3DBU db;
    CppSQLite3QueryU query;
    if (!Store::ExecuteQuery(sql, session, db, query, {msgId})) {
        SKLOG(kReadState, L"查询失败 sql=%s", text.c_str());
        return false;
    }
    int32_t activityId = 0, origin = 0;
    bool localMessage = false;
    if (!Store::Guarded(
            kReadState, [&] { return ReadIdentity(query, msgId, text, activityId, origin, localMessage); },
            L"查询失败 sql=%s", text)) {
        return false;
    }
    std::wstring update = Store::Sql(localMessage ? L"UPDATE_LOCALMSG_READSTATE" : L"UPDATE_READSTATE_EX");
    if (update.empty()) {
        SKLOG(kReadState, L"%s", L"没有获取sql语句");
        return false;
    }
    // Both update statements receive the same three values in this order, so a change to the
    // parameters of one affects the other.
    SqlArgs args{state, activityId, origin};
    std::wstring updateText = DescribeSql(update, args);
    SKLOG(kReadState, L"%s", updateText.c_str());
    if (!CDBHelper::ExecuteDML(update, db, args)) {
        SKLOG(kReadState, L"更新内容阅读状态失败，sql=%s", updateText.c_str());
        return false;
    }
    return true;
}

// This statement is keyed by the message id itself, so no lookup is needed first, unlike in
// UpdateReadState. The new state is bound before the id.
bool CAccessDB::UpdateContentState(const UserSession& session, const std::wstring& msgId, int32_t state) {
    const wchar_t* function = L"CAccessDB::UpdateContentState";
    std::wstring sql = Store::Sql(L"UPDATE_CONTENT_STATE");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取sql语句");
        return false;
    }
    SqlArgs args{state, msgId};
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(function, L"更新内容处理状态失败，sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

// The activity is named by id and origin together, the same pair that GetActivityBaseInfo uses. A
// single statement is run from here, so whatever else should go with the activity has to be
// handled by that statement or by the caller.
bool CAccessDB::DeleteActivity(const UserSession& session, int32_t activityId, int32_t origin) {
    const wchar_t* function = L"CAccessDB::DeleteActivity";
    std::wstring sql = Store::Sql(L"DELETE_ACTIVITY");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取sql语句");
        return false;
    }
    SqlArgs args{activityId, origin};
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(function, L"删除活动失败，sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}
