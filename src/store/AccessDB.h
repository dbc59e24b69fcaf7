// The content store: every read and write of the user's content database.
// CAccessDB has no state. Each operation works on the database of the session
// it is given (the caller's user: the facade's current user or a
// synchronization task's own), through the calling thread's kept connection
// of the session's pool (one of its own when the session has none), runs
// catalog statements with their values bound as parameters, and hands the
// connection back before it returns, cleaned: no statement running, no
// transaction open. The forms that take an open database work inside the
// caller's connection and transaction and never close it; ExecuteQuery and
// ExecuteDML, which take a file name, open a connection of their own.
// Records handed in stay the caller's; records appended to a caller's list
// belong to that list. Record ids are the ones the inserts themselves took.
// Any thread may call any operation: each thread uses its own connection and
// SQLite's file locking orders them. No operation throws; every failure is a
// false result and a log line under the operation's name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sqlite/CppSQLite3DBU.h"
#include "shared/ActivitySource.h"
#include "shared/UserSession.h"
#include "skiffline/Records.h"

class CFormStaging;

class CAccessDB {
public:
    // --- Core ---
    // Opens the file on the caller's database and runs the query into the
    // caller's cursor; the database stays open for the caller.
    static bool ExecuteQuery(const std::wstring& sql, const std::wstring& fileName, CppSQLite3DBU& db,
                             CppSQLite3QueryU& query, const SqlArgs& args = SqlArgs());
    // Opens the file, runs one changing statement, closes.
    static bool ExecuteDML(const std::wstring& sql, const std::wstring& fileName,
                           const SqlArgs& args = SqlArgs());
    // The record id the next insert into a table gets: its statement's "id" plus 1
    // (1 for a table that never had a row). The writers take the id their insert
    // was given instead, so no other writer can come in between.
    static bool GetRecordID(const wchar_t* statementId, CppSQLite3DBU& db, int32_t& id);
    // Runs one statement, as it stands, on the user's database (maintenance).
    static bool UpdateDB(const UserSession& session, const std::wstring& sql);

    // --- Activity ingestion ---
    // Stores a pulled list for the user in one transaction, all of it or none,
    // then its offset (unless 0 or negative). Skips revoked, expired and foreign
    // activities, and those stored already or repeated in the list.
    static bool HandleActivityList(const UserSession& session, int32_t origin, bool firstPull, int32_t offset,
                                   BaseLib::CList<CActivity>* list);
    // Called with each batch of the list once it is stored (all its activities,
    // skipped ones included): a stored activity has its id set, one left out
    // (a repeat, a filtered or a revoking one) keeps id 0.
    using StoredBatch = std::function<void(const std::vector<CActivity*>& batch)>;
    // The same for a list read a batch at a time from the source, inside the one transaction.
    static bool HandleActivityList(const UserSession& session, int32_t origin, bool firstPull, int32_t offset,
                                   IActivitySource& source, const StoredBatch& stored);
    // Sets the activity's id; a revoking activity voids its target instead of being stored.
    static bool AddActivity(const UserSession& session, const std::wstring& taxpayerNo, CActivity* activity,
                            CppSQLite3DBU& db);
    // What an activity's row takes from the user and the stored rows before it is inserted.
    static void ReadyToAdd(const UserSession& session, CActivity& activity, CppSQLite3DBU& db);
    // The values of ADD_ACTIVITY, ADD_UPLOAD_RULE and ADD_DOWNLOAD_FILE, in the order of their placeholders.
    static SqlArgs ActivityArgs(const CActivity& activity, const std::wstring& taxpayerNo);
    static SqlArgs RuleArgs(const CRequirement& rule, int32_t msgId);
    static SqlArgs DownloadFileArgs(const CDownLoadFileInfo& file, int32_t msgId);
    static bool InvalidActivity(CActivity* activity, CppSQLite3DBU& db);
    static bool AddActivityRule(CRequirement* rule, int32_t msgId, CppSQLite3DBU& db);
    // Form files ("1") are left to HandleDownloadFileInfo.
    static bool AddDownloadFileInfo(CDownLoadFileInfo* file, int32_t msgId, CppSQLite3DBU& db);
    static bool AddApplicableProduct(const UserSession& session, CActivity* activity, CppSQLite3DBU& db);
    static bool AddActivityDownload(const UserSession& session, int32_t offset, int32_t origin,
                                    const std::wstring& taxpayerNo, CppSQLite3DBU& db);
    static bool UpdateActivityOffset(const UserSession& session, int32_t offset,
                                     const std::wstring& taxpayerNo, int32_t origin, CppSQLite3DBU& db);
    static bool IsRevokedInList(BaseLib::CList<CActivity>* list, const CActivity* activity);
    static bool IsExpired(const CActivity* activity);  // by the module clock's local date
    static bool IsKestrelActivityStored(const UserSession& session, const CActivity* activity,
                                        CppSQLite3DBU& db);
    static bool IsActivityRead(int32_t activityId, CppSQLite3DBU& db);
    static int32_t CountFamilyCodes(const std::wstring& text);

    // --- Activity files and form repair (inside the ingestion's transaction) ---
    // With staging, form templates fetched before the transaction are moved into place instead of downloaded.
    static bool HandleDownLoadFileList(const UserSession& session, CActivity* activity, CppSQLite3DBU& db,
                                       CFormStaging* staging = nullptr);
    // Downloads and unpacks a form file's template and records the new form.
    static bool HandleDownloadFileInfo(CDownLoadFileInfo* file, CppSQLite3DBU& db, const UserSession& session,
                                       CActivity* activity, CFormStaging* staging = nullptr);
    // Records one upload file per fixed-file rule.
    static bool HandleActivityRule(CppSQLite3DBU& db, const UserSession& session, CActivity* activity);
    // Removes error="0" from the records of a form data file; only logged.
    static void RepairFormData(const std::wstring& path);
    static int32_t FindFormRuleId(const CActivity* activity, const std::wstring& formName);  // -1 when none
    static void GetReportActivityIds(const std::wstring& taxpayerNo, CppSQLite3DBU& db,
                                     std::vector<int32_t>& ids);
    static bool FindLatestUploadedForm(const std::wstring& formName, const std::wstring& taxpayerNo,
                                       CFormFileInfo& form, CppSQLite3DBU& db);

    // --- File records ---
    // Sets the record's fileId to the id of the new row.
    static bool AddUploadFileInfo(CUploadFileInfo* file, const UserSession& session, int32_t msgId);
    static bool AddUploadFileInfo(CUploadFileInfo* file, int32_t msgId, CppSQLite3DBU& db);
    static bool UpdateUploadFileInfo(const UserSession& session, CUploadFileInfo* file);
    static bool DeleteUploadFileInfo(const UserSession& session, int32_t fileId);
    // Sets the record's fileId to the id of the new row.
    static bool AddFormFileInfo(int32_t msgId, CFormFileInfo* file, const UserSession& session);
    // Inserts on an open database; an empty template path is taken from an
    // earlier form of the same rule. Does not set fileId.
    static bool AddFormFileInfo(CFormFileInfo* file, int32_t msgId, CppSQLite3DBU& db);
    // UPDATE_COLLECT_FILE by the record's file id.
    static bool UpdateFormFileInfo(const UserSession& session, CFormFileInfo* file);
    // UPDATE_COLLECT_FILEEX, which also names the session's taxpayer number.
    static bool UpdateFormFileInfo(CFormFileInfo* file, const UserSession& session);
    static bool GetTemplateFilePath(const UserSession& session, int32_t ruleId, std::wstring& path);
    static std::wstring GetTemplateFilePath(int32_t ruleId, CppSQLite3DBU& db);  // empty when none
    static bool UpdateDownloadFile(const UserSession& session, CDownLoadFileInfo* file);
    // Writes state, time, type, folder and name of a downloaded file's row by its id.
    static bool UpdateDownloadRow(const UserSession& session, const wchar_t* function,
                                  const wchar_t* statementId, const wchar_t* nullMessage,
                                  const CDownLoadFileInfo* file);
    static bool AddMainPageFile(const UserSession& session, const std::wstring& msgId,
                                const std::wstring& folder, const std::wstring& fileName);
    // Binds second, third, first, in that order, to the given statement.
    static bool UpdateFileState(const UserSession& session, int32_t first, int32_t second, int32_t third,
                                const wchar_t* statementId);
    static bool UpdateFileState(const UserSession& session, int32_t fileId, int32_t state,
                                const std::wstring& time, int32_t isRepeatUpload, int32_t remoteFileId,
                                const wchar_t* statementId);

    // --- Feedback ---
    // Stores the list (all but type "2") in one transaction: all of it or nothing.
    static bool AddFeedbackInfoList(BaseLib::CList<CFeedBackInfo>* list, const UserSession& session,
                                    const std::wstring& taxpayerNo);
    static bool AddFeedbackInfo(const std::wstring& taxpayerNo, CFeedBackInfo* feedback, CppSQLite3DBU& db);
    static bool AddFeedBackFileInfo(CFeedBackInfo* feedback, CFeedBackFileInfo* file, CppSQLite3DBU& db);
    static bool AddFeedbackDownload(const UserSession& session, const std::wstring& taxpayerNo,
                                    int32_t origin, int32_t offset);
    static bool UpdateFeedbackOffset(const UserSession& session, const std::wstring& taxpayerNo,
                                     int32_t origin, int32_t offset);
    // True with offset 0 when no record exists. unreadable, when given, tells
    // that the user's database is named but could not be opened or read (held
    // by another program): no offset is known then.
    static bool GetFeedbackOffset(const UserSession& session, const std::wstring& taxpayerNo, int32_t origin,
                                  int32_t& offset, bool* unreadable = nullptr);
    static bool UpdateFeedBackFileState(const UserSession& session, CFeedBackFileInfo* file);
    static bool GetFeedBackInfo(CActivity* activity, CppSQLite3DBU& db);
    static bool GetFeedBackFileInfo(CFeedBackInfo* feedback, CppSQLite3DBU& db);

    // --- Content queries, offsets and states ---
    // Fills the caller's activity with its row and all its lists.
    static bool GetActivityDetails(const UserSession& session, const std::wstring& msgId,
                                   CActivity* activity);
    static bool GetActivity(const std::wstring& msgId, CppSQLite3DBU& db, CActivity* activity);
    static bool GetActivityBaseInfo(const UserSession& session, int32_t activityId, int32_t origin,
                                    CActivity* activity);
    // False also when the statement yields no row.
    static bool GetActivityBySql(const std::wstring& sql, CppSQLite3DBU& db, CActivity* activity,
                                 const SqlArgs& args = SqlArgs());
    static bool GetRequirement(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db);
    static bool GetDownloadFileInfo(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db);
    static bool GetUploadFileInfo(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db);
    static bool GetFormFileInfo(const std::wstring& msgId, CActivity* activity, CppSQLite3DBU& db);
    static void ReadFormFileInfo(CFormFileInfo* form, const CppSQLite3QueryU& query);
    static bool GetDownloadFileList(const UserSession& session, int32_t msgId,
                                    BaseLib::CList<CDownLoadFileInfo>* files);
    // The first stored page of the message whose file exists, a ".htm" page or a
    // downloaded ".zip" package (empty when none), and its activity's server id
    // (-1 when the message is not stored).
    static bool GetMainPage(const UserSession& session, const std::wstring& msgId, int32_t& activityId,
                            std::wstring& path);
    // Taxpayer numbers joined by ",".
    static bool GetTaxpayerList(const UserSession& session, int32_t first, int32_t second,
                                std::wstring& text);
    // True with record id 0 and an empty type when the activity is not stored.
    static bool GetContentID(const UserSession& session, int32_t origin, int32_t activityId,
                             const std::wstring& taxpayerNo, std::wstring& bizType, int32_t& recordId);
    static bool GetBizCode(const UserSession& session, const std::wstring& msgId, std::wstring& bizType);
    // Offsets are 0 when no record exists; false only when the statement is
    // missing. unreadable as for GetFeedbackOffset.
    static bool GetTaxBureauActivityOffset(const UserSession& session, const std::wstring& taxpayerNo,
                                           int32_t origin, int32_t& offset, bool* unreadable = nullptr);
    static bool GetKestrelActivityOffset(const UserSession& session, const std::wstring& taxpayerNo,
                                         const std::wstring& familyCode, int32_t origin, int32_t& offset,
                                         bool* unreadable = nullptr);
    // Reads OFFSET of the statement's first row; logs under the given operation's name.
    static bool GetActivityOffset(const std::wstring& sql, const SqlArgs& args, const UserSession& session,
                                  int32_t& offset, const wchar_t* function = L"CAccessDB::GetActivityOffset");
    static bool UpdateReadState(const UserSession& session, const std::wstring& msgId, int32_t state);
    static bool UpdateContentState(const UserSession& session, const std::wstring& msgId, int32_t state);
    static bool DeleteActivity(const UserSession& session, int32_t activityId, int32_t origin);
};
