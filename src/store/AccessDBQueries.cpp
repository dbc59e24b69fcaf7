// Reading content back (an activity with its parts, files, main page,
// taxpayers, record ids, business types, offsets) and changing an activity's
// read state and content state or deleting it.
#include <optional>

#include "config/ConfigData.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/DBTransaction.h"
#include "store/StoreSupport.h"

namespace {

// Runs a catalog query on an open database and reads its rows with read. A
// missing statement, a failed query and rows that cannot be read are each
// logged under the operation with its own messages.
template <typename Read>
bool QueryRows(const wchar_t* function, const wchar_t* id, const wchar_t* missing, const wchar_t* failFormat,
               CppSQLite3DBU& db, const SqlArgs& args, Read read) {
    // The lookup yields an empty text when there is no statement under the id, so that case ends
    // before the database is touched. failFormat serves both later failures, a query that does not
    // run and rows that cannot be read, and so must hold exactly one %s, which receives the
    // described statement.
    std::wstring sql = Store::Sql(id);
    if (sql.empty()) {
        SKLOG(function, L"%s", missing);
        return false;
    }
    // The query lives in this frame and is lent to read by reference, so read has to copy what it
    // needs into its own records and must not keep hold of the query.
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query, args)) {
        SKLOG(function, failFormat, DescribeSql(sql, args).c_str());
        return false;
    }
    return Store::Guarded(
        function, [&] { return read(query); }, failFormat, sql, args);
}

// Columns are read by name with a fallback that stands in for NULL, so a stored NULL becomes 0 or
// an empty text. The statement has to return each column named here, because CppSQLite3 throws on
// a name it cannot find. The path is taken as stored; a caller that needs it adjusted does so
// afterwards.
void ReadDownloadFile(CDownLoadFileInfo* file, const CppSQLite3QueryU& query) {
    file->fileId = query.getIntField(L"FILE_ID", 0);
    file->msgId = query.getIntField(L"MSG_ID", 0);
    file->serverFileId = query.getIntField(L"REMOTE_FILE_ID", 0);
    file->fileUrlPath = query.getStringField(L"FILE_URL_PATH", L"");
    file->filePath = query.getStringField(L"FILE_PATH", L"");
    file->storedName = query.getStringField(L"STORED_NAME", L"");
    file->fileType = query.getStringField(L"FILE_TYPE", L"");
    file->fileState = query.getIntField(L"FILE_STATE", 0);
    file->downloadTime = query.getStringField(L"DOWNLOAD_TIME", L"");
    file->fileShowName = query.getStringField(L"FILE_SHOW_NAME", L"");
}

// NULL columns fall back as in ReadDownloadFile. The display name is the one text here that passes
// through Decoded; the names and paths used for the file itself are copied as they are.
void ReadUploadFile(CUploadFileInfo* file, const CppSQLite3QueryU& query) {
    file->fileId = query.getIntField(L"FILE_ID", 0);
    file->msgId = query.getIntField(L"MSG_ID", 0);
    file->fileShowName = Store::Decoded(query.getStringField(L"FILE_SHOW_NAME", L""));
    file->storedName = query.getStringField(L"STORED_NAME", L"");
    file->fileType = query.getStringField(L"FILE_TYPE", L"");
    file->filePath = query.getStringField(L"FILE_PATH", L"");
    file->ruleId = query.getIntField(L"RULE_ID", 0);
    file->fileState = query.getIntField(L"FILE_STATE", 0);
    file->uploadTime = query.getStringField(L"UPLOAD_TIME", L"");
    file->fileShowType = query.getStringField(L"FILE_SHOW_TYPE", L"");
    file->remoteFileId = query.getIntField(L"REMOTE_FILE_ID", 0);
    file->fileUrlPath = query.getStringField(L"FILE_URL_PATH", L"");
    file->isRepeatUpload = query.getIntField(L"IS_REPEAT_UPLOAD", 0);
}

// Appends one new record per row to the list, filled by read.
template <typename T, typename Read>
bool ReadRows(CppSQLite3QueryU& query, BaseLib::CList<T>& list, Read read) {
    // Testing eof first makes an empty result a success that adds nothing, so callers can tell "no
    // records" from a failure. Rows are appended: a list that already holds 2 records and a result
    // of 3 rows end up as 5, so a caller who wants just this result must pass an empty list.
    for (; !query.eof(); query.nextRow()) {
        T* record = new T();
        // The record joins the list before it is filled, so if reading a column throws, the list
        // still has it and the pointer is not lost with this frame. After a failure the last
        // record may therefore be half filled.
        list.Add(record);
        read(record, query);
    }
    query.finalize();
    return true;
}

}  // namespace

bool CAccessDB::GetActivityDetails(const UserSession& session, const std::wstring& msgId,
                                   CActivity* activity) {
    const wchar_t* function = L"CAccessDB::GetActivityDetails";
    if (!activity) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    CppSQLite3DBU db;
    if (!Store::Open(function, session, db)) return false;
    // Every part from one state of the file, whose read lock is then taken once.
    std::optional<CDBTransaction> snapshot;
    try {
        snapshot.emplace(db, L"BEGIN", kCommit, kRollback);
    } catch (...) {
        // Read part by part, as each statement would alone.
    }
    return GetActivity(msgId, db, activity) && GetRequirement(msgId, activity, db) &&
           GetDownloadFileInfo(msgId, activity, db) && GetUploadFileInfo(msgId, activity, db) &&
           GetFormFileInfo(msgId, activity, db) && GetFeedBackInfo(activity, db);
}

// There is no null check on the activity here because GetActivityBySql makes it before running the
// query.
bool CAccessDB::GetActivity(const std::wstring& msgId, CppSQLite3DBU& db, CActivity* activity) {
    std::wstring sql = Store::Sql(L"GET_ACTIVITY");
    if (sql.empty()) {
        SKLOG(L"CAccessDB::GetActivity", L"%s", L"没有获得活动sql语句");
        return false;
    }
    return GetActivityBySql(sql, db, activity, {msgId});
}

// Finds the activity by its id together with its origin instead of by message id. It fills the
// activity's own fields and leaves the lists of rules and files alone.
bool CAccessDB::GetActivityBaseInfo(const UserSession& session, int32_t activityId, int32_t origin,
                                    CActivity* activity) {
    const wchar_t* function = L"CAccessDB::GetActivityBaseInfo";
    std::wstring sql = Store::Sql(L"GET_ACTIVITY_BASE");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获得活动sql语句");
        return false;
    }
    CppSQLite3DBU db;
    if (!Store::Open(function, session, db)) return false;
    return GetActivityBySql(sql, db, activity, {activityId, origin});
}

// Shared by GetActivity and GetActivityBaseInfo, so both statements must return all the columns
// read below. A column added here has to be added to both.
bool CAccessDB::GetActivityBySql(const std::wstring& sql, CppSQLite3DBU& db, CActivity* activity,
                                 const SqlArgs& args) {
    const wchar_t* function = L"CAccessDB::GetActivityBySql";
    CppSQLite3QueryU query;
    // The null test comes first, so no query runs without a target; both cases share one log
    // message.
    if (!activity || !CDBHelper::ExecuteSQL(sql, db, query, args)) {
        SKLOG(function, L"获取活动信息失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return Store::Guarded(
        function,
        [&] {
            // Unlike the list readers, where no rows is a valid answer, a missing activity is a
            // failure. GetActivityDetails relies on this to stop before reading the parts.
            if (query.eof()) {
                SKLOG(function, L"没有查询到数据 sql=%s", DescribeSql(sql, args).c_str());
                return false;
            }
            activity->id = query.getIntField(L"ID", 0);
            activity->activityId = query.getIntField(L"ACTIVITY_ID", 0);
            activity->activityName = Store::Decoded(query.getStringField(L"ACTIVITY_NAME", L""));
            activity->appId = query.getStringField(L"APP_ID", L"");
            activity->bizType = query.getStringField(L"BIZ_TYPE", L"");
            activity->publishDeptId = query.getStringField(L"PUBLISH_DEPT_ID", L"");
            activity->publishTime = query.getStringField(L"PUBLISH_TIME", L"");
            activity->validStartDate = query.getStringField(L"VALID_START_DATE", L"");
            activity->validEndDate = query.getStringField(L"VALID_END_DATE", L"");
            activity->appointment = query.getStringField(L"APPOINTMENT", L"");
            activity->receiverId = query.getStringField(L"RECEIVER_ID", L"");
            activity->mainPageType = query.getStringField(L"MAIN_PAGE_TYPE", L"");
            activity->deficitActivityId = query.getIntField(L"DEFICIT_ACTIVITY_ID", 0);
            activity->description = Store::Decoded(query.getStringField(L"DESCRIPTION", L""));
            activity->origin = query.getIntField(L"ORIGIN", 0);
            // The two flags are stored as numbers and any non-zero value counts as set, so 0 or
            // NULL gives false and 2 gives true. handleState keeps its number, since it is not
            // reduced to yes or no.
            activity->readState = query.getIntField(L"READ_STATE", 0) != 0;
            activity->validState = query.getIntField(L"VALID_STATE", 0) != 0;
            activity->handleState = query.getIntField(L"HANDLE_STATE", 0);
            query.finalize();
            return true;
        },
        L"获取活动信息失败,sql=%s", sql, args);
}

// The rules are appended to activity->requirements; a message without rules succeeds and leaves
// the list as it was.
bool CAccessDB::GetRequirement(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::GetRequirement";
    if (!activity) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    return QueryRows(function, L"GET_UPLOAD_RULE", L"没有获得活动规则sql语句", L"获取活动规则失败,sql=%s", db,
                     {msgId}, [&](CppSQLite3QueryU& query) {
                         return ReadRows(query, activity->requirements,
                                         [](CRequirement* rule, const CppSQLite3QueryU& row) {
                                             rule->ruleId = row.getIntField(L"RULE_ID", 0);
                                             // The rule type comes from the column RULE_CODE, so
                                             // the names differ between record and table.
                                             rule->ruleType = row.getIntField(L"RULE_CODE", 0);
                                             rule->ruleValue =
                                                 Store::Decoded(row.getStringField(L"RULE_VALUE", L""));
                                         });
                     });
}

bool CAccessDB::GetDownloadFileInfo(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::GetDownloadFileInfo";
    if (!activity) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    // The statement takes a second value, "0", besides the message id. GetDownloadFileList runs
    // the same statement with the same pair, so a change to its parameters must be made in both
    // places.
    return QueryRows(function, L"GET_DOWNLOAD_FILE", L"没有获得sql语句", L"获取下载文件信息失败,sql=%s", db,
                     {msgId, L"0"}, [&](CppSQLite3QueryU& query) {
                         return ReadRows(query, activity->downloadFiles,
                                         [](CDownLoadFileInfo* file, const CppSQLite3QueryU& row) {
                                             ReadDownloadFile(file, row);
                                             // This has to follow ReadDownloadFile, which sets the
                                             // stored path that is replaced here. Keeping the step
                                             // out of the shared reader lets GetDownloadFileList
                                             // return the path unchanged.
                                             file->filePath = Store::RerootMissing(file->filePath.Str());
                                         });
                     });
}

bool CAccessDB::GetUploadFileInfo(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::GetUploadFileInfo";
    if (!activity) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    // ReadUploadFile fits the call made by ReadRows as it stands, so no wrapper is needed, and the
    // paths stay as stored.
    return QueryRows(
        function, L"GET_COMMON_FILE", L"没有获得sql语句", L"获取上传普通文件信息失败,sql=%s", db, {msgId},
        [&](CppSQLite3QueryU& query) { return ReadRows(query, activity->uploadFiles, ReadUploadFile); });
}

bool CAccessDB::GetFormFileInfo(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::GetFormFileInfo";
    if (!activity) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    // ReadFormFileInfo can be passed by its bare name because it is a static member; it would need
    // a wrapper if it came to depend on an object.
    return QueryRows(
        function, L"GET_COLLECT_FILE", L"没有获得sql语句", L"获取表单文件信息失败,sql=%s", db, {msgId},
        [&](CppSQLite3QueryU& query) { return ReadRows(query, activity->formFiles, ReadFormFileInfo); });
}

// The null check serves direct callers, as ReadRows passes a freshly created record.
void CAccessDB::ReadFormFileInfo(CFormFileInfo* form, const CppSQLite3QueryU& query) {
    if (!form) return;
    form->fileId = query.getIntField(L"FILE_ID", 0);
    form->msgId = query.getIntField(L"MSG_ID", 0);
    form->formName = Store::Decoded(query.getStringField(L"FORM_NAME", L""));
    form->remoteFileId = query.getIntField(L"REMOTE_FILE_ID", 0);
    // A form has two local files, the template and the form itself, and both paths go through
    // RerootMissing. The two URL paths further down are copied unchanged.
    form->templateFilePath = Store::RerootMissing(query.getStringField(L"TEMPLATE_FILE_PATH", L""));
    form->filePath = Store::RerootMissing(query.getStringField(L"FILE_PATH", L""));
    form->storedName = query.getStringField(L"STORED_NAME", L"");
    form->fileType = query.getStringField(L"FILE_TYPE", L"");
    form->ruleId = query.getIntField(L"RULE_ID", 0);
    form->fileState = query.getIntField(L"FILE_STATE", 0);
    form->uploadTime = query.getStringField(L"UPLOAD_TIME", L"");
    form->fileUrlPath = query.getStringField(L"FILE_URL_PATH", L"");
    form->templateUrlPath = query.getStringField(L"TEMPLATE_URL_PATH", L"");
}

// Reads the download files of one message without loading its activity, so it opens its own
// connection and fills the caller's list.
bool CAccessDB::GetDownloadFileList(const UserSession& session, int32_t msgId,
                                    BaseLib::CList<CDownLoadFileInfo>* files) {
    const wchar_t* function = L"CAccessDB::GetDownloadFileList";
    if (!files) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    CppSQLite3DBU db;
    if (!Store::Open(function, session, db)) return false;
    // The id is turned into text to match the argument GetDownloadFileInfo passes to this
    // statement.
    return QueryRows(function, L"GET_DOWNLOAD_FILE", L"没有获得sql语句", L"获取下载文件信息失败,sql=%s", db,
                     {std::to_wstring(msgId), L"0"}, [&](CppSQLite3QueryU& query) {
                         return ReadRows(query, *files, ReadDownloadFile);
                     });  // paths as stored
}
