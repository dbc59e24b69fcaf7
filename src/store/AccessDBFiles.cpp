// File records: upload ("common") files, collected forms, downloaded files,
// main pages and the state columns of every file kind.
//
// STORED_NAME is kept as it is in every file table: its readers hand it back
// unchanged and the files are found on disk by it, so no writer encodes it.
#include "config/ConfigData.h"
#include "platform/os/Clock.h"
#include "platform/base/Log.h"
#include "store/AccessDB.h"
#include "store/StoreSupport.h"

namespace {

// The functions here change and look up the file rows of a user's database. Each takes its
// statement by id from the configuration and passes the values as SqlArgs, whose order must follow
// the placeholders of that statement. Functions that take only a session work on a connection
// opened for the call. Those that take a CppSQLite3DBU run on the caller's connection, which lets
// the activity ingestion include them in its transaction. Failures come back as false, or as an
// empty text for the template path.
const wchar_t* const kAddUpload = L"CAccessDB::AddUploadFileInfo";
// Overloads of one method share one of these names, so their log lines read the same whichever
// overload ran.
const wchar_t* const kAddForm = L"CAccessDB::AddFormFileInfo";
const wchar_t* const kUpdateForm = L"CAccessDB::UpdateFormFileInfo";
const wchar_t* const kTemplate = L"CAccessDB::GetTemplateFilePath";
const wchar_t* const kFileState = L"CAccessDB::UpdateFileState";

// Runs one changing statement on the session's database.
bool RunOn(const wchar_t* function, const UserSession& session, const std::wstring& sql, const SqlArgs& args,
           const wchar_t* startFormat, const wchar_t* failFormat) {
    // The connection lives only for this call. When it cannot be opened, no statement text has
    // been built and no line is logged here.
    CppSQLite3DBU db;
    if (!Store::Open(function, session, db)) return false;
    // Built once, because both the start line and the failure line print it.
    std::wstring text = DescribeSql(sql, args);
    // A null startFormat means no line before the statement runs, as DeleteUploadFileInfo asks
    // for. failFormat is used without a test and must not be null. Each format takes one %s, the
    // described statement.
    if (startFormat) SKLOG(function, startFormat, text.c_str());
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(function, failFormat, text.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Opens a connection and leaves the work to the overload below. That overload reads the new row's
// id from this same connection, so the two steps must not be split over two connections.
bool CAccessDB::AddUploadFileInfo(CUploadFileInfo* file, const UserSession& session, int32_t msgId) {
    CppSQLite3DBU db;
    if (!Store::Open(kAddUpload, session, db)) return false;
    return AddUploadFileInfo(file, msgId, db);
}

// For callers that already hold a connection, such as HandleActivityRule inside the ingest
// transaction. On success file->fileId is the id of the new row; on failure it keeps its earlier
// value.
bool CAccessDB::AddUploadFileInfo(CUploadFileInfo* file, int32_t msgId, CppSQLite3DBU& db) {
    std::wstring sql = Store::Sql(L"ADD_COMMON_FILE");
    // When the statement and the file are both missing, the log names the statement, since it is
    // tested first.
    if (sql.empty() || !file) {
        SKLOG(kAddUpload, L"%s", sql.empty() ? L"没有获取sql语句" : L"文件空指针");
        return false;
    }
    // Twelve values. The activity id is the msgId argument and not file->msgId, only the shown
    // name is encoded, and uploadTime is bound twice, as the eighth and the last value.
    SqlArgs args{msgId,
                 file->storedName,
                 Store::Encoded(file->fileShowName.Str()),
                 file->fileType,
                 file->fileShowType,
                 file->ruleId,
                 file->fileState,
                 file->uploadTime,
                 GetNowText(),
                 file->remoteFileId,
                 file->fileUrlPath,
                 file->uploadTime};
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(kAddUpload, L"增加普通文件信息失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    // Only once the row exists (a record with an id counts as stored), and the
    // id the insert itself took, so no other writer can come in between.
    file->fileId = static_cast<int32_t>(db.lastInsertRowId());
    return true;
}

bool CAccessDB::UpdateUploadFileInfo(const UserSession& session, CUploadFileInfo* file) {
    const wchar_t* function = L"CAccessDB::UpdateUploadFileInfo";
    std::wstring sql = Store::Sql(L"UPDATE_COMMON_FILE");
    if (sql.empty() || !file) {
        SKLOG(function, L"%s", sql.empty() ? L"没有获取到配置的sql语句" : L"文件空指针");
        return false;
    }
    // The row id goes last, after the four values to write. State and remote id are not part of
    // this update; UpdateFileState carries those.
    SqlArgs args{file->filePath, file->storedName, file->fileType, file->isRepeatUpload, file->fileId};
    return RunOn(function, session, sql, args, L"更新上传文件信息 sql=%s", L"更新上传文件信息失败,sql=%s");
}

bool CAccessDB::DeleteUploadFileInfo(const UserSession& session, int32_t fileId) {
    const wchar_t* function = L"CAccessDB::DeleteUploadFileInfo";
    std::wstring sql = Store::Sql(L"DELETE_COMMON_FILE");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取到配置的sql语句");
        return false;
    }
    // The null start format leaves a successful delete without a log line.
    return RunOn(function, session, sql, {fileId}, nullptr, L"更新上传文件信息失败,sql=%s");
}

// Unlike the overload it calls, this one also writes the new row's id into file->fileId. The null
// test comes first, so a missing file never opens the database.
bool CAccessDB::AddFormFileInfo(int32_t msgId, CFormFileInfo* file, const UserSession& session) {
    if (!file) {
        SKLOG(kAddForm, L"%s", L"文件空指针");
        return false;
    }
    CppSQLite3DBU db;
    if (!Store::Open(kAddForm, session, db)) return false;
    if (!AddFormFileInfo(file, msgId, db)) return false;
    file->fileId = static_cast<int32_t>(db.lastInsertRowId());  // the id of the row just inserted
    return true;
}

// Inserts on the caller's connection and does not set file->fileId. A caller that needs the id
// must read lastInsertRowId from db before the next insert. A msgId of -1 counts as no activity
// and is refused.
bool CAccessDB::AddFormFileInfo(CFormFileInfo* file, int32_t msgId, CppSQLite3DBU& db) {
    std::wstring sql = Store::Sql(L"ADD_COLLECT_FILE");
    if (msgId == -1 || !file || sql.empty()) {
        SKLOG(kAddForm, L"%s", L"参数不正确");
        return false;
    }
    // A form without a template folder gets the one recorded for its rule. HandleDownloadFileInfo
    // relies on this when a template could not be fetched: it passes an empty path. The lookup
    // uses the same connection, so it also sees rows of the open transaction. If it finds nothing,
    // the row is inserted with an empty path, and file itself is not changed.
    std::wstring templatePath = file->templateFilePath.Str();
    if (templatePath.empty()) templatePath = GetTemplateFilePath(file->ruleId, db);
    // Thirteen values. The form name is encoded here, and FindLatestUploadedForm encodes the name
    // it searches for in the same way; both must change together.
    SqlArgs args{msgId,           file->remoteFileId,    Store::Encoded(file->formName.Str()),
                 templatePath,    file->filePath,        file->storedName,
                 file->fileType,  file->ruleId,          file->fileState,
                 GetNowText(),    file->templateUrlPath, file->fileUrlPath,
                 file->uploadTime};
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(kAddForm, L"文件信息保存失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

// The two overloads differ only in the order of their arguments, and that order chooses the
// statement. Session first writes the local side of the form: path, stored name, type and repeat
// flag. File first writes the server side through UPDATE_COLLECT_FILEEX. Swapped arguments still
// compile and update other columns.
bool CAccessDB::UpdateFormFileInfo(const UserSession& session, CFormFileInfo* file) {
    std::wstring sql = Store::Sql(L"UPDATE_COLLECT_FILE");
    if (sql.empty() || !file) {
        SKLOG(kUpdateForm, L"%s", sql.empty() ? L"没有获取到配置的sql语句" : L"文件空指针");
        return false;
    }
    SqlArgs args{file->filePath, file->storedName, file->fileType, file->isRepeatUpload, file->fileId};
    return RunOn(kUpdateForm, session, sql, args, L"更新表单信息 sql=%s", L"更新表单文件信息失败,sql=%s");
}

bool CAccessDB::UpdateFormFileInfo(CFormFileInfo* file, const UserSession& session) {
    if (!file) {
        SKLOG(kUpdateForm, L"%s", L"文件空指针");
        return false;
    }
    std::wstring sql = Store::Sql(L"UPDATE_COLLECT_FILEEX");
    if (sql.empty()) {
        SKLOG(kUpdateForm, L"%s", L"没有获取到配置的sql语句");
        return false;
    }
    // The state, remote id, URL and upload time go together with the stored name; the row id is
    // last again.
    SqlArgs args{file->storedName,   file->fileUrlPath, file->fileState,
                 file->remoteFileId, file->uploadTime,  file->fileId};
    return RunOn(kUpdateForm, session, sql, args, L"更新表单信息 sql=%s", L"更新表单文件信息失败,sql=%s");
}

// An empty result stands for a missing statement, a failed query and an empty column alike, so
// callers can only test whether a path was found.
std::wstring CAccessDB::GetTemplateFilePath(int32_t ruleId, CppSQLite3DBU& db) {
    std::wstring sql = Store::Sql(L"GET_TEMPLATE_FILE_PATH");
    if (sql.empty()) {
        SKLOG(kTemplate, L"%s", L"参数不正确");
        return std::wstring();
    }
    CppSQLite3QueryU query;
    if (!CDBHelper::ExecuteSQL(sql, db, query, {ruleId})) {
        SKLOG(kTemplate, L"%s", L"查询失败");
        return std::wstring();
    }
    std::wstring path;
    // The column is read inside Store::Guarded, and a false result from it becomes an empty path.
    if (!Store::Guarded(
            kTemplate,
            [&] {
                path = query.getStringField(L"TEMPLATE_FILE_PATH", L"");
                return true;
            },
            L"%s", L"查询失败")) {
        return std::wstring();
    }
    // What callers get is the result of Store::RerootMissing for the recorded path, not the column
    // as it stands.
    return Store::RerootMissing(path);
}

// The caller's path is assigned only after a non-empty result, so it keeps its old value on
// failure.
bool CAccessDB::GetTemplateFilePath(const UserSession& session, int32_t ruleId, std::wstring& path) {
    CppSQLite3DBU db;
    if (!Store::Open(kTemplate, session, db)) return false;
    std::wstring found = GetTemplateFilePath(ruleId, db);
    if (found.empty()) {
        SKLOG(kTemplate, L"%s", L"查询不到模板路径");
        return false;
    }
    path = found;
    return true;
}

bool CAccessDB::UpdateDownloadFile(const UserSession& session, CDownLoadFileInfo* file) {
    return UpdateDownloadRow(session, L"CAccessDB::UpdateDownloadFile", L"UPDATE_DOWNLOAD_FILE",
                             L"文件空指针", file);
}

// The shared body of a download row update. The caller supplies the statement id, the name to log
// under and the message for a null file. A statement used with it must take the same six values in
// the same order, ending with the row id.
bool CAccessDB::UpdateDownloadRow(const UserSession& session, const wchar_t* function,
                                  const wchar_t* statementId, const wchar_t* nullMessage,
                                  const CDownLoadFileInfo* file) {
    std::wstring sql = Store::Sql(statementId);
    if (sql.empty() || !file) {
        SKLOG(function, L"%s", sql.empty() ? L"没有获取sql语句" : nullMessage);
        return false;
    }
    SqlArgs args{file->fileState, file->downloadTime, file->fileType,
                 file->filePath,  file->storedName,   file->fileId};
    // No connection is opened here: Store::ExecuteDML is given the session itself.
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(function, L"更新下载文件信息失败，sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

bool CAccessDB::AddMainPageFile(const UserSession& session, const std::wstring& msgId,
                                const std::wstring& folder, const std::wstring& fileName) {
    const wchar_t* function = L"CAccessDB::AddMainPageFile";
    std::wstring sql = Store::Sql(L"ADD_MAIN_PAGE_FILE");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取sql语句");
        return false;
    }
    // The activity id arrives as text here, unlike the int32_t of the other functions, and the
    // fourth value is the fixed text 1.
    SqlArgs args{msgId, folder, fileName, L"1", GetNowText()};
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(function, L"添加主页文件信息失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

// The statement id decides what the three numbers mean, so this overload fits any configured
// statement with three placeholders of this order.
bool CAccessDB::UpdateFileState(const UserSession& session, int32_t first, int32_t second, int32_t third,
                                const wchar_t* statementId) {
    CppSQLite3DBU db;
    if (!Store::Open(kFileState, session, db)) return false;
    std::wstring sql = Store::Sql(statementId);
    if (sql.empty()) {
        SKLOG(kFileState, L"%s", L"没有获取sql语句");
        return false;
    }
    // The first argument is bound last. A call with 7, 2, 0 binds 2, 0, 7, so callers put the
    // value of the last placeholder first.
    SqlArgs args{second, third, first};
    std::wstring text = DescribeSql(sql, args);
    SKLOG(kFileState, L"开始更新状态，sql=%s", text.c_str());
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(kFileState, L"更新状态失败，sql=%s", text.c_str());
        return false;
    }
    return true;
}

bool CAccessDB::UpdateFileState(const UserSession& session, int32_t fileId, int32_t state,
                                const std::wstring& time, int32_t isRepeatUpload, int32_t remoteFileId,
                                const wchar_t* statementId) {
    std::wstring sql = Store::Sql(statementId);
    if (sql.empty()) {
        SKLOG(kFileState, L"%s", L"没有获取sql语句");
        return false;
    }
    // The same turn as in the shorter overload: fileId is the first number of the call but the
    // last value bound, after state, time, repeat flag and remote id.
    SqlArgs args{state, time, isRepeatUpload, remoteFileId, fileId};
    if (!Store::ExecuteDML(sql, session, args)) {
        SKLOG(kFileState, L"更新状态失败，sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}
