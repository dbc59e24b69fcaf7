// Feedback records: storing a pulled feedback list, the feedback offsets, the
// state of a downloaded feedback file, and reading feedback back.
#include "config/ConfigData.h"
#include "platform/os/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/LogBudget.h"
#include "store/AccessDB.h"
#include "store/DBTransaction.h"
#include "store/StoreSupport.h"

namespace {

// Operation names for the log, shared so that helpers and exception handlers report under the same
// name as the operation itself.
const wchar_t* const kList = L"CAccessDB::AddFeedbackInfoList";
const wchar_t* const kInfo = L"CAccessDB::AddFeedbackInfo";
const wchar_t* const kFile = L"CAccessDB::AddFeedBackFileInfo";
const wchar_t* const kGetInfo = L"CAccessDB::GetFeedBackInfo";
const wchar_t* const kGetFile = L"CAccessDB::GetFeedBackFileInfo";

// The list holds the write lock from its start, so it never fails half-way
// for a writer that came in after its first read.
const wchar_t* const kBegin = L"begin immediate transaction;";
const wchar_t* const kCommitList = L"commit transaction;";
const wchar_t* const kRollbackList = L"rollback transaction;";

// Stores the entries in list order inside one transaction. Null entries and those of type "2" are
// passed over without counting as failures: types "1", "2", "1" give two feedback rows. An
// exception thrown by a statement leaves this function and becomes a false result in
// AddFeedbackInfoList.
bool StoreList(BaseLib::CList<CFeedBackInfo>* list, const std::wstring& taxpayerNo, CppSQLite3DBU& db) {
    CDBTransaction transaction(db, kBegin, kCommitList, kRollbackList);
    for (int i = 0; i < list->GetSize(); ++i) {
        CFeedBackInfo* feedback = list->GetAt(i);
        if (!feedback || feedback->feedbackType.Str() == L"2") continue;
        if (!CAccessDB::AddFeedbackInfo(taxpayerNo, feedback, db)) {
            SKLOG(kList, L"%s", L"反馈信息保存失败");
            // One bad entry undoes the rows of the entries before it. The ids already written into
            // those records are not reset, so after a failure they name no stored row.
            transaction.Rollback();
            return false;
        }
    }
    transaction.Commit();
    return true;
}

}  // namespace

bool CAccessDB::AddFeedbackInfoList(BaseLib::CList<CFeedBackInfo>* list, const UserSession& session,
                                    const std::wstring& taxpayerNo) {
    LogBudget::Scope budget;  // per-row lines of a long list are bounded
    // An empty pull is a success, decided before the database is opened.
    if (!list || list->GetSize() == 0) {
        SKLOG(kList, L"%s", L"没有反馈信息列表");
        return true;
    }
    CppSQLite3DBU db;
    if (!Store::Open(kList, session, db)) return false;
    // CppSQLite3 reports errors by throwing; catching here keeps the promise that store operations
    // return false instead.
    try {
        return StoreList(list, taxpayerNo, db);
    } catch (const CppSQLite3Exception& error) {
        SKLOG(kList, L"%s", L"保存反馈信息列表失败");
        CDBHelper::LogError(kList, error);
        return false;
    }
}

// Inserts the feedback row first and its files after it, because each file row carries the new
// feedback id. It opens no transaction: on false, rows already inserted remain until the caller
// rolls back, as StoreList does.
bool CAccessDB::AddFeedbackInfo(const std::wstring& taxpayerNo, CFeedBackInfo* feedback, CppSQLite3DBU& db) {
    if (!feedback) {
        SKLOG(kInfo, L"%s", L"参数不正确");
        return false;
    }
    std::wstring sql = Store::Sql(L"ADD_FEEDBACK_INFO");
    if (sql.empty()) {
        SKLOG(kInfo, L"%s", L"获取获取到sql格式化语句");
        return false;
    }
    // Values are bound by position, so this order must match the placeholders of the catalog
    // statement. The description is stored encoded and GetFeedBackInfo decodes it; the feedback's
    // own time and the present time are stored as separate values.
    SqlArgs args{feedback->activityId,   feedback->receiverId,
                 feedback->feedbackTime, Store::Encoded(feedback->feedbackDesc.Str()),
                 feedback->feedbackType, GetNowText(),
                 feedback->origin,       taxpayerNo};
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(kInfo, L"添加反馈信息失败，sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    // Read at once, before the file inserts below change the connection's last row id.
    feedback->id = static_cast<int32_t>(db.lastInsertRowId());
    // A null file entry or a failed insert fails the whole feedback, and with it the list being
    // stored.
    for (int i = 0; i < feedback->files.GetSize(); ++i) {
        if (!AddFeedBackFileInfo(feedback, feedback->files.GetAt(i), db)) return false;
    }
    return true;
}

// Expects feedback->id to hold the id of a stored row, as AddFeedbackInfo sets it just before
// calling.
bool CAccessDB::AddFeedBackFileInfo(CFeedBackInfo* feedback, CFeedBackFileInfo* file, CppSQLite3DBU& db) {
    if (!feedback || !file) {
        SKLOG(kFile, L"%s", L"参数不正确");
        return false;
    }
    // Such a file is left out on purpose of the result: no row is written, fileId keeps its value,
    // and the caller carries on as after a success.
    if (file->fileExtType.Str() == L"1") return true;
    std::wstring sql = Store::Sql(L"ADD_FEEDBACK_FILE");
    if (sql.empty()) {
        SKLOG(kFile, L"%s", L"没有获取到sql格式化语句");
        return false;
    }
    // feedback->id links the row to its feedback, and GetFeedBackFileInfo later selects by it.
    // Only the display name is encoded.
    SqlArgs args{file->serverFileId, feedback->id,   file->fileUrlPath, file->fileType,
                 file->fileExtType,  file->filePath, file->storedName,  Store::Encoded(file->showName.Str()),
                 file->fileState,    GetNowText()};
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(kFile, L"文件信息保存失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    file->fileId = static_cast<int32_t>(db.lastInsertRowId());
    return true;
}

// Records the offset together with the session's person and position, which UpdateFeedbackOffset
// does not touch. It uses a connection of its own through the session, so it is not part of a
// list's transaction.
bool CAccessDB::AddFeedbackDownload(const UserSession& session, const std::wstring& taxpayerNo,
                                    int32_t origin, int32_t offset) {
    const wchar_t* function = L"CAccessDB::AddFeedbackDownload";
    std::wstring sql = Store::Sql(L"ADD_FEEDBACK_DOWNLOAD");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取sql语句");
        return false;
    }
    SqlArgs args{taxpayerNo, session.user.personId, session.user.position, offset, origin};
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(function, L"添加反馈下载记录失败，sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

bool CAccessDB::UpdateFeedbackOffset(const UserSession& session, const std::wstring& taxpayerNo,
                                     int32_t origin, int32_t offset) {
    const wchar_t* function = L"CAccessDB::UpdateFeedbackOffset";
    std::wstring sql = Store::Sql(L"UPDATE_FEEDBACK_OFFSET");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取到配置的sql语句");
        return false;
    }
    // The offset comes first here, while AddFeedbackDownload binds it fourth; the two orders
    // follow different statements and cannot be swapped.
    SqlArgs args{offset, taxpayerNo, origin};
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(function, L"更新活动偏移量失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

bool CAccessDB::GetFeedbackOffset(const UserSession& session, const std::wstring& taxpayerNo, int32_t origin,
                                  int32_t& offset, bool* unreadable) {
    const wchar_t* function = L"CAccessDB::GetFeedbackOffset";
    offset = 0;
    if (unreadable) *unreadable = false;
    std::wstring sql = Store::Sql(L"GET_FEEDBACK_OFFSET");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取sql语句");
        return false;
    }
    const bool read = GetActivityOffset(sql, {taxpayerNo, origin}, session, offset, function);
    if (unreadable) *unreadable = !read && !session.dbPath.empty();
    return read;
}

// A feedback file is accepted as a CDownLoadFileInfo, so the common row update serves it; only the
// statement and the log texts differ.
bool CAccessDB::UpdateFeedBackFileState(const UserSession& session, CFeedBackFileInfo* file) {
    return UpdateDownloadRow(session, L"CAccessDB::UpdateFeedBackFileState", L"UPDATE_FEEDBACK_FILE_STATE",
                             L"参数不正确", file);
}

// Finds feedback by the activity's id and origin, so both must be filled in beforehand. Rows are
// appended to activity->feedbacks without clearing it: a second call on the same activity would
// list each feedback twice.
bool CAccessDB::GetFeedBackInfo(CActivity* activity, CppSQLite3DBU& db) {
    std::wstring sql = Store::Sql(L"GET_FEEDBACK_INFO");
    if (sql.empty() || !activity) {
        SKLOG(kGetInfo, L"%s", sql.empty() ? L"没有获得sql语句" : L"参数不正确");
        return false;
    }
    SqlArgs args{activity->activityId, activity->origin};
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query, args)) {
        SKLOG(kGetInfo, L"获取下载文件信息失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return Store::Guarded(
        kGetInfo,
        [&] {
            for (; !query.eof(); query.nextRow()) {
                CFeedBackInfo* feedback = new CFeedBackInfo();
                // Added before its fields are read, so the list already owns the record if a read
                // throws. After such a failure the list keeps the records added so far, the last
                // one perhaps half filled.
                activity->feedbacks.Add(feedback);
                feedback->activityId = activity->activityId;
                feedback->feedbackDesc = Store::Decoded(query.getStringField(L"FEEDBACK_DESC", L""));
                feedback->id = query.getIntField(L"ID", 0);
                feedback->receiverId = query.getStringField(L"RECEIVER_ID", L"");
                feedback->feedbackTime = query.getStringField(L"FEEDBACK_TIME", L"");
                feedback->feedbackType = query.getStringField(L"FEEDBACK_TYPE", L"");
                feedback->origin = query.getIntField(L"ORIGIN", 0);
                // Needs feedback->id, read above. It runs a second statement on the same
                // connection while this cursor is still open. Its result is ignored, so a feedback
                // whose files cannot be read is still returned, with the files read until then.
                GetFeedBackFileInfo(feedback, db);
            }
            // Ends the statement inside the guarded block, so an error raised by finalizing is
            // handled like one from reading.
            query.finalize();
            return true;
        },
        L"获取下载文件信息失败,sql=%s", sql, args);
}

// Selects by feedback->id and appends to feedback->files, again without clearing. It logs its own
// failures, which matters because GetFeedBackInfo does not look at the result.
bool CAccessDB::GetFeedBackFileInfo(CFeedBackInfo* feedback, CppSQLite3DBU& db) {
    if (!feedback) {
        SKLOG(kGetFile, L"%s", L"参数不正确");
        return false;
    }
    std::wstring sql = Store::Sql(L"GET_FEEDBACK_FILE");
    if (sql.empty()) {
        SKLOG(kGetFile, L"%s", L"没有获得sql语句");
        return false;
    }
    SqlArgs args{feedback->id};
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query, args)) {
        SKLOG(kGetFile, L"获取下载文件信息失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return Store::Guarded(
        kGetFile,
        [&] {
            for (; !query.eof(); query.nextRow()) {
                CFeedBackFileInfo* file = new CFeedBackFileInfo();
                // As with the feedback records, the list takes ownership before any field read can
                // throw.
                feedback->files.Add(file);
                file->fileId = query.getIntField(L"FILE_ID", 0);
                file->fileUrlPath = query.getStringField(L"FILE_URL_PATH", L"");
                file->filePath = Store::RerootMissing(query.getStringField(L"FILE_PATH", L""));
                file->storedName = query.getStringField(L"STORED_NAME", L"");
                file->showName = query.getStringField(L"FILE_SHOW_NAME", L"");  // as stored, not decoded
                file->fileType = query.getStringField(L"FILE_TYPE", L"");
                file->fileExtType = query.getStringField(L"FILE_EXT_TYPE", L"");
                file->fileState = query.getIntField(L"FILE_STATE", 0);
                file->downloadTime = query.getStringField(L"DOWNLOAD_TIME", L"");
                file->feedbackInfoId = query.getIntField(L"FEEDBACK_INFO_ID", 0);
                file->serverFileId = query.getIntField(L"REMOTE_FILE_ID", 0);
            }
            query.finalize();
            return true;
        },
        L"获取下载文件信息失败,sql=%s", sql, args);
}
