// Activity ingestion: a pulled activity list goes into the user's database in
// one transaction with its rules, files, applicable products, red reversals,
// form files and fixed upload files, followed by the offset of the next pull.
#include <json/json.h>

#include <ctime>
#include <unordered_set>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/os/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/LogBudget.h"
#include "store/AccessDB.h"
#include "store/ActivityRepeats.h"
#include "store/DBTransaction.h"
#include "store/FormStaging.h"
#include "store/RowInserts.h"
#include "shared/ListActivitySource.h"
#include "store/StoreSupport.h"

namespace {

// Takes a list of activities through filters into the database as one unit. HandleActivityList
// first lets PrefetchForms fetch templates while no transaction is open, then StoreActivities
// writes batch after batch inside one, and StoreOffset records where the next pull begins. For
// each activity AddActivity must run before the file and rule handlers, because it sets the
// activity->id they use. An activity that cannot be stored rolls back the whole list, so the
// stored offset does not move past it. Revoking activities only change the activity they point at.
const wchar_t* const kHandle = L"CAccessDB::HandleActivityList";
const wchar_t* const kAdd = L"CAccessDB::AddActivity";
const wchar_t* const kProduct = L"CAccessDB::AddApplicableProduct";

// An empty part is found in any text, so callers for whom an empty code must not match have to
// test for it first, as CountFamilyCodes does.
bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

constexpr size_t kBatch = 64;  // activities read and stored at a time

// The filters of step 4: true when the activity is not to be stored.
// pending: the kestrel activities of the batch to be inserted, which count as stored.
bool Skipped(const UserSession& session, const std::unordered_set<int32_t>& revoked, CActivity* activity,
             int32_t origin, bool softProduct, const std::wstring& softCode, CppSQLite3DBU& db,
             bool logged = true, const std::unordered_set<int32_t>* pending = nullptr) {
    if (revoked.count(activity->activityId) || CAccessDB::IsExpired(activity)) return true;
    if (origin == 1 && activity->deficitActivityId <= 0 && activity->bizType.Str() != L"wsdc") {
        const std::wstring& appointment = activity->appointment.Str();
        if (softProduct && !Contains(appointment, softCode)) return true;
        if (!Contains(appointment, session.FamilyCode())) return true;
        if (activity->origin == 1 && pending && pending->count(activity->activityId)) return true;
        if (CAccessDB::IsKestrelActivityStored(session, activity, db)) return true;
    }
    if (!activity->validEndDate.IsEmpty() && activity->validStartDate.Str() > activity->validEndDate.Str()) {
        if (logged)
            SKLOG(kHandle, L"活动有效起始日期大于截止日期,活动名称=%s", activity->activityName.GetData());
        return true;
    }
    return false;
}

// A release in progress: the list is rolled back and pulled again next time.
bool Stopped(const UserSession& session) {
    if (!session.Stopping()) return false;
    SKLOG(kHandle, L"%s", L"module is being released, the list is not stored");
    return true;
}

// What the filters of one list read once.
struct ListFilter {
    ListFilter(const UserSession& session, const IActivitySource& source)
        : softProduct(CConfigData::GetInstance()->IsSoftCodeProduct(session.productCode)),
          softCode(CConfigData::GetInstance()->GetSoftCode()),
          revoked(source.RevokedIds()) {}
    bool softProduct;
    std::wstring softCode;
    // A reference and not a copy, so the source must outlive the filter.
    const std::unordered_set<int32_t>& revoked;
};

// The list's statements of the rows of stored activities, each prepared once per batch size.
struct ListInserts {
    CRowInserts activities{Store::Sql(L"ADD_ACTIVITY")};
    CRowInserts rules{Store::Sql(L"ADD_UPLOAD_RULE")};
    CRowInserts files{Store::Sql(L"ADD_DOWNLOAD_FILE")};
    std::vector<CActivity*> owners;  // the activity of each rule or file row
    std::vector<CDownLoadFileInfo*> fileRecords;
    std::vector<int64_t> ids;
};

bool Failed(const CActivity* activity) {
    SKLOG(kHandle, L"活动保存失败,活动名称=%s", activity->activityName.GetData());
    return false;
}

// The rows, each of the activity at its place in inserts.owners, into
// inserts.ids; false, logged as a single insert logs it, when one fails.
bool InsertRows(CRowInserts& rows, ListInserts& inserts, CppSQLite3DBU& db, const wchar_t* function,
                const wchar_t* noStatement, const wchar_t* failFormat) {
    if (rows.Size() > 0 && rows.Sql().empty()) {
        SKLOG(function, L"%s", noStatement);
        return Failed(inserts.owners.front());
    }
    size_t failed = 0;
    if (rows.Insert(db, inserts.ids, failed)) return true;
    SKLOG(function, failFormat, DescribeSql(rows.Sql(), rows.Row(failed)).c_str());
    return Failed(inserts.owners[failed]);
}

// The rules and download files of the batch's new activities, a statement
// for many rows; false (logged as the single inserts log it) when one fails.
bool AddBatchParts(const std::vector<CActivity*>& added, ListInserts& inserts, CppSQLite3DBU& db) {
    inserts.rules.Clear();
    inserts.owners.clear();
    for (CActivity* activity : added)
        for (int i = 0; i < activity->requirements.GetSize(); ++i)
            if (CRequirement* rule = activity->requirements.GetAt(i)) {
                inserts.rules.Add(CAccessDB::RuleArgs(*rule, activity->id));
                inserts.owners.push_back(activity);
            }
    if (!InsertRows(inserts.rules, inserts, db, L"CAccessDB::AddActivityRule", L"参数不正确或没有获得sql语句",
                    L"保存规则失败,sql=%s"))
        return false;
    inserts.files.Clear();
    inserts.owners.clear();
    inserts.fileRecords.clear();
    for (CActivity* activity : added)
        for (int i = 0; i < activity->downloadFiles.GetSize(); ++i) {
            CDownLoadFileInfo* file = activity->downloadFiles.GetAt(i);
            if (!file || file->fileExtType.Str() == L"1") continue;
            file->msgId = activity->id;
            inserts.files.Add(CAccessDB::DownloadFileArgs(*file, activity->id));
            inserts.owners.push_back(activity);
            inserts.fileRecords.push_back(file);
        }
    if (!InsertRows(inserts.files, inserts, db, L"CAccessDB::AddDownloadFileInfo", L"参数不正确",
                    L"文件信息保存失败,sql=%s"))
        return false;
    for (size_t i = 0; i < inserts.fileRecords.size(); ++i)
        inserts.fileRecords[i]->fileId = static_cast<int32_t>(inserts.ids[i]);
    return true;
}

// The batch's activities to be inserted, in list order, with their rules and
// files; then each one's products, forms and fixed-file rules.
bool AddBatch(const UserSession& session, const std::vector<CActivity*>& added, ListInserts& inserts,
              CppSQLite3DBU& db, CFormStaging& staging) {
    if (added.empty()) return true;
    if (inserts.activities.Sql().empty()) {
        SKLOG(kAdd, L"%s", L"没有获取到配置的添加活动sql语句");
        return Failed(added.front());
    }
    inserts.activities.Clear();
    for (CActivity* activity : added) {
        CAccessDB::ReadyToAdd(session, *activity, db);
        inserts.activities.Add(CAccessDB::ActivityArgs(*activity, session.user.taxpayerNo));
    }
    size_t failed = 0;
    if (!inserts.activities.Insert(db, inserts.ids, failed)) {
        SKLOG(kAdd, L"添加活动信息失败 sql=%s",
              DescribeSql(inserts.activities.Sql(), inserts.activities.Row(failed)).c_str());
        return Failed(added[failed]);
    }
    for (size_t i = 0; i < added.size(); ++i) added[i]->id = static_cast<int32_t>(inserts.ids[i]);
    if (!AddBatchParts(added, inserts, db)) return false;
    for (CActivity* activity : added) {
        if (Stopped(session)) return false;  // a template may still be fetched here
        CAccessDB::AddApplicableProduct(session, activity, db);
        if (!CAccessDB::HandleDownLoadFileList(session, activity, db, &staging) ||
            !CAccessDB::HandleActivityRule(db, session, activity))
            return false;
    }
    return true;
}

// Stores the list a batch at a time, each batch handed to stored once it is
// in; false at the first failure (an activity that cannot be read included).
// Each activity is stored unless a filter skips it or it is a repeat.
bool StoreActivities(const UserSession& session, int32_t origin, IActivitySource& source, CppSQLite3DBU& db,
                     CFormStaging& staging, const CAccessDB::StoredBatch& stored) {
    const ListFilter filter(session, source);
    CActivityRepeats repeats(session.user.taxpayerNo);
    ListInserts inserts;
    std::vector<CActivity*> batch, added;
    std::unordered_set<int32_t> pending;
    for (size_t first = 0; first < source.Count(); first += kBatch) {
        if (!source.Load(first, kBatch, batch)) return false;
        repeats.Look(batch, db);
        added.clear();
        pending.clear();
        for (CActivity* activity : batch) {
            if (Stopped(session)) return false;
            if (!activity || Skipped(session, filter.revoked, activity, origin, filter.softProduct,
                                     filter.softCode, db, true, &pending))
                continue;
            if (repeats.IsRepeat(*activity)) continue;
            if (activity->deficitActivityId > 0) {
                // A revoking activity is never stored; no activity it revokes is in this list.
                if (!CAccessDB::AddActivity(session, session.user.taxpayerNo, activity, db)) return Failed(activity);
                continue;
            }
            added.push_back(activity);
            pending.insert(activity->activityId);
        }
        if (!AddBatch(session, added, inserts, db, staging)) return false;
        if (stored) stored(batch);
        source.Done(first + batch.size());
    }
    repeats.Report(kHandle, origin);
    return !Stopped(session);  // a download the stop cut short must not be kept
}

// The form templates of the activities the store will keep, before its transaction.
bool PrefetchForms(const UserSession& session, int32_t origin, IActivitySource& source, CppSQLite3DBU& db,
                   CFormStaging& staging) {
    const ListFilter filter(session, source);
    // Repeats need no template; the transaction decides again, on the state it locked.
    CActivityRepeats repeats(session.user.taxpayerNo);
    auto wanted = [&](CActivity* activity) {
        return !Skipped(session, filter.revoked, activity, origin, filter.softProduct, filter.softCode, db, false) &&
               !repeats.IsRepeat(*activity);
    };
    // The marked elements a batch at a time: one read each, one repeats query per batch.
    std::vector<size_t> places;
    std::vector<CActivity*> batch;
    for (size_t i = 0; i <= source.Count() && !session.Stopping(); ++i) {
        if (i < source.Count() && !source.MayHaveForm(i)) continue;
        if (i < source.Count()) places.push_back(i);
        if (places.empty() || (places.size() < kBatch && i < source.Count())) continue;
        if (!source.LoadAt(places, batch)) return false;
        places.clear();
        repeats.Look(batch, db);
        for (CActivity* activity : batch) staging.Prefetch(activity, wanted);
    }
    staging.Finish();
    return true;
}

bool StoreOffset(const UserSession& session, int32_t origin, bool firstPull, int32_t offset,
                 CppSQLite3DBU& db) {
    const UserInfo& user = session.user;
    SKLOG(kHandle,
          firstPull ? L"添加下载记录信息 account=%s,taxpayerno=%s,origin=%d,offset=%d"
                    : L"更新下载记录信息 account=%s,taxpayerno=%s,origin=%d,offset=%d",
          user.account.c_str(), user.taxpayerNo.c_str(), origin, offset);
    // The first pull inserts the record that later pulls update. The two calls take origin and
    // taxpayerNo in different order.
    return firstPull ? CAccessDB::AddActivityDownload(session, offset, origin, user.taxpayerNo, db)
                     : CAccessDB::UpdateActivityOffset(session, offset, user.taxpayerNo, origin, db);
}

// The rules, download files and applicable products of a stored activity;
// false when a rule or a file could not be stored.
bool AddActivityParts(const UserSession& session, CActivity* activity, CppSQLite3DBU& db) {
    // Null rules are passed over. The first rule that fails ends the work before files or products
    // are touched.
    for (int i = 0; i < activity->requirements.GetSize(); ++i) {
        CRequirement* rule = activity->requirements.GetAt(i);
        if (rule && !CAccessDB::AddActivityRule(rule, activity->id, db)) return false;
    }
    bool filesStored = true;
    // filesStored in the condition ends the loop after the first file that failed.
    for (int i = 0; i < activity->downloadFiles.GetSize() && filesStored; ++i) {
        CDownLoadFileInfo* file = activity->downloadFiles.GetAt(i);
        if (file) filesStored = CAccessDB::AddDownloadFileInfo(file, activity->id, db);
    }
    // The result is not used: an activity whose product list cannot be read is still stored. The
    // call also runs after a failed file, whose false is returned below.
    CAccessDB::AddApplicableProduct(session, activity, db);
    return filesStored;
}

// The "num" of a count query on db; 0 when it fails.
int32_t CountOf(const wchar_t* function, const wchar_t* sql, const SqlArgs& args, CppSQLite3DBU& db) {
    CppSQLite3QueryU query;
    // A failed query and a true count of zero look the same to the callers, which read both as not
    // stored or not read. The statement has to name its column num.
    int32_t count = 0;
    if (!CDBHelper::ExecuteSQL(sql, db, query, args)) return 0;
    Store::Guarded(function, [&] {
        count = query.getIntField(L"num", 0);
        return true;
    });
    return count;
}

}  // namespace

bool CAccessDB::HandleActivityList(const UserSession& session, int32_t origin, bool firstPull, int32_t offset,
                                   BaseLib::CList<CActivity>* list) {
    // The source lives for this call only, which is enough because the list is stored before the
    // overload returns. The empty StoredBatch tests false, so no batch is reported.
    CListActivitySource source(list);
    return HandleActivityList(session, origin, firstPull, offset, source, StoredBatch());
}

bool CAccessDB::HandleActivityList(const UserSession& session, int32_t origin, bool firstPull, int32_t offset,
                                   IActivitySource& source, const StoredBatch& stored) {
    LogBudget::Scope budget;  // per-row lines of a long list are bounded
    if (source.Count() == 0) {
        SKLOG(kHandle, L"%s", L"没有活动列表");
        return true;
    }
    CppSQLite3DBU db;
    if (!Store::Open(kHandle, session, db)) return false;
    try {
        if (db.isReadOnly()) {
            // Said once, before any template is fetched for a list that cannot be stored.
            SKLOG(kHandle, L"the database file is read-only, the list is not stored, dbname=%s",
                  session.dbPath.c_str());
            return false;
        }
        // Form templates come first, outside the transaction; a rollback removes them again.
        CFormStaging staging(session);
        if (!PrefetchForms(session, origin, source, db, staging)) return false;
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        if (!StoreActivities(session, origin, source, db, staging, stored)) {
            transaction.Rollback();
            return false;
        }
        bool result = true;
        if (offset < 0) {
            // Stored, it would restart the next pull from the beginning.
            SKLOG(kHandle, L"the reply's offset %d is negative and is not stored, the stored offset stays",
                  offset);
        } else if (offset != 0) {
            result = StoreOffset(session, origin, firstPull, offset, db);
        }
        transaction.Commit();  // a failed offset write still keeps the activities
        staging.Keep();
        // What the cache took goes back before the host's records of the list are made.
        db.releaseMemory();
        return result;
    } catch (const CppSQLite3Exception& error) {
        SKLOG(kHandle, L"%s", L"保存活动列表失败");
        CDBHelper::LogError(kHandle, error);
        return false;
    }
}

// An activity is revoked when some entry of the list carries its activityId as deficitActivityId.
// The list is searched from the start for each question.
bool CAccessDB::IsRevokedInList(BaseLib::CList<CActivity>* list, const CActivity* activity) {
    if (!list || !activity) return false;
    for (int i = 0; i < list->GetSize(); ++i) {
        const CActivity* other = list->GetAt(i);
        if (other && other->deficitActivityId == activity->activityId) return true;
    }
    return false;
}

// Without an end date, or when the local time cannot be read, an activity counts as not expired,
// so it is kept in doubt.
bool CAccessDB::IsExpired(const CActivity* activity) {
    std::tm now{};
    if (!activity || activity->validEndDate.IsEmpty() || !Clock::LocalNow(now)) return false;
    wchar_t today[16] = {0};
    // wcsftime returns 0 when the text does not fit. Ten characters and the end mark fit into the
    // 16.
    if (std::wcsftime(today, 16, L"%Y-%m-%d", &now) == 0) return false;
    // Ten characters hold year, month and day, so a time behind them is cut off. The comparison is
    // strict, and an activity stays valid through its whole last day.
    std::wstring end = activity->validEndDate.Str().substr(0, 10);
    return std::wstring(today) > end;
}

bool CAccessDB::IsKestrelActivityStored(const UserSession& session, const CActivity* activity,
                                        CppSQLite3DBU& db) {
    if (!activity || activity->origin != 1) return false;
    // Stored kestrel activities carry the family code as their receiver (AddActivity).
    return CountOf(L"CAccessDB::IsKestrelActivityStored",
                   L"SELECT count(1) num FROM CONTENT_MSG where ORIGIN=1 and ACTIVITY_ID=? and RECEIVER_ID=?",
                   {activity->activityId, session.FamilyCode()}, db) > 0;
}

bool CAccessDB::IsActivityRead(int32_t activityId, CppSQLite3DBU& db) {
    // One stored copy marked as read is enough, however many copies there are.
    return CountOf(L"CAccessDB::IsActivityRead",
                   L"select count(1) as num from content_msg where ACTIVITY_ID=? and READ_STATE='1'",
                   {activityId}, db) > 0;
}

bool CAccessDB::AddActivity(const UserSession& session, const std::wstring& taxpayerNo, CActivity* activity,
                            CppSQLite3DBU& db) {
    if (!activity) {
        SKLOG(kAdd, L"%s", L"活动对象为空");
        return false;
    }
    if (activity->deficitActivityId > 0) {
        SKLOG(kAdd, L"有作废的活动，红冲ID=%ld", activity->deficitActivityId);
        InvalidActivity(activity, db);
        return true;
    }
    std::wstring sql = Store::Sql(L"ADD_ACTIVITY");
    if (sql.empty()) {
        SKLOG(kAdd, L"%s", L"没有获取到配置的添加活动sql语句");
        return false;
    }
    ReadyToAdd(session, *activity, db);
    SqlArgs args = ActivityArgs(*activity, taxpayerNo);
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(kAdd, L"添加活动信息失败 sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    activity->id = static_cast<int32_t>(db.lastInsertRowId());  // the id the insert took
    return AddActivityParts(session, activity, db);
}

void CAccessDB::ReadyToAdd(const UserSession& session, CActivity& activity, CppSQLite3DBU& db) {
    if (activity.validStartDate.Str() > activity.publishTime.Str())
        activity.publishTime = activity.validStartDate;
    else
        activity.validStartDate = activity.publishTime;
    if (activity.origin == 1) activity.receiverId = session.FamilyCode();
    if (Contains(CConfigData::GetInstance()->GetNotifyBizTypes(), activity.bizType.Str())) {
        activity.readState = IsActivityRead(activity.activityId, db);
    }
}

SqlArgs CAccessDB::ActivityArgs(const CActivity& activity, const std::wstring& taxpayerNo) {
    return {activity.activityId,
            Store::Encoded(activity.activityName.Str()),
            activity.appId,
            activity.bizType,
            activity.publishDeptId,
            activity.publishTime,
            activity.validStartDate,
            activity.validEndDate,
            activity.deficitActivityId,
            activity.mainPageType,
            activity.receiverId,
            Store::Encoded(activity.description.Str()),
            activity.appointment,
            activity.validState ? 1 : 0,
            activity.readState ? 1 : 0,
            activity.handleState,
            taxpayerNo,
            GetNowText(),
            activity.origin};
}

SqlArgs CAccessDB::RuleArgs(const CRequirement& rule, int32_t msgId) {
    return {msgId, rule.ruleId, rule.ruleType, Store::Encoded(rule.ruleValue.Str())};
}

SqlArgs CAccessDB::DownloadFileArgs(const CDownLoadFileInfo& file, int32_t msgId) {
    // The stored name is kept as it is: its readers and the download find the file by it.
    return {file.serverFileId, msgId,      file.fileUrlPath, file.fileType,  file.fileExtType,
            file.filePath,     file.storedName, file.fileState, GetNowText(), file.fileShowName};
}

bool CAccessDB::InvalidActivity(CActivity* activity, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::InvalidActivity";
    if (!activity) {
        SKLOG(function, L"%s", L"活动对象为空");
        return false;
    }
    // An activity that revokes nothing is a success with no change, not an error.
    if (activity->deficitActivityId <= 0) {
        SKLOG(function, L"%s", L"红冲ID小于等于0,不需要作废");
        return true;
    }
    std::wstring sql = Store::Sql(L"UPDATE_ACTIVITY_VALID");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取到格式化sql语句");
        return false;
    }
    // The 0 comes first, then the id of the revoked activity and the origin. The second value is
    // deficitActivityId, not the revoking activity's own id.
    SqlArgs args{0, activity->deficitActivityId, activity->origin};
    std::wstring text = DescribeSql(sql, args);
    SKLOG(function, L"活动作废,sql=%s", text.c_str());
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(function, L"作废失败,sql=%s", text.c_str());
        return false;
    }
    return true;
}

bool CAccessDB::AddActivityRule(CRequirement* rule, int32_t msgId, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::AddActivityRule";
    std::wstring sql = Store::Sql(L"ADD_UPLOAD_RULE");
    if (sql.empty() || msgId == -1 || !rule) {
        SKLOG(function, L"%s", L"参数不正确或没有获得sql语句");
        return false;
    }
    SqlArgs args = RuleArgs(*rule, msgId);
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(function, L"保存规则失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    return true;
}

bool CAccessDB::AddDownloadFileInfo(CDownLoadFileInfo* file, int32_t msgId, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::AddDownloadFileInfo";
    std::wstring sql = Store::Sql(L"ADD_DOWNLOAD_FILE");
    if (sql.empty() || !file) {
        SKLOG(function, L"%s", L"参数不正确");
        return false;
    }
    if (file->fileExtType.Str() == L"1") return true;
    file->msgId = msgId;
    SqlArgs args = DownloadFileArgs(*file, msgId);
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(function, L"文件信息保存失败,sql=%s", DescribeSql(sql, args).c_str());
        return false;
    }
    file->fileId = static_cast<int32_t>(db.lastInsertRowId());
    return true;
}

// Counts how many of the three configured codes occur in the text, not how often. A text with the
// first code twice and the third once gives 2.
int32_t CAccessDB::CountFamilyCodes(const std::wstring& text) {
    CConfigData* config = CConfigData::GetInstance();
    int32_t count = 0;
    for (const std::wstring& code :
         {config->GetFamilyCode1(), config->GetFamilyCode2(), config->GetFamilyCode3()}) {
        // The empty test is needed, since an unset code would be found in any text and raise the
        // count.
        if (!code.empty() && Contains(text, code)) ++count;
    }
    return count;
}

namespace {

// Whether a software id of an applicable product is recorded for this user.
bool SoftIdWanted(const std::wstring& softId, bool familyFilter, const std::wstring& familyCode) {
    if (softId.empty()) return false;
    // Drops the user's own family code when the list also names more specific ids; AddProduct
    // decides when that is so.
    if (familyFilter && softId == familyCode) {
        SKLOG(kProduct, L"过滤掉客户代码,客户端代码=%s", softId.c_str());
        return false;
    }
    CConfigData* config = CConfigData::GetInstance();
    for (const std::wstring& code :
         {config->GetFamilyCode1(), config->GetFamilyCode2(), config->GetFamilyCode3()}) {
        // Codes of the other families are dropped whatever familyFilter says. The user's own code
        // gets past this test and is kept when the filter is off.
        if (code != familyCode && softId == code) return false;  // another product family's code
    }
    return true;
}

// Records the software ids of one product; false when an insert failed.
bool AddProduct(const UserSession& session, CActivity* activity, const Json::Value& product, int32_t count,
                CppSQLite3DBU& db) {
    // A product without a softList array has nothing to record and does not count as a failure.
    if (!product.isObject() || !product.isMember("softList") || !product["softList"].isArray()) return true;
    std::wstring productId = CWebJsonParser::GetJsonStringValue(product, L"productId");
    const Json::Value& softList = product["softList"];
    int32_t n = static_cast<int32_t>(softList.size());
    // n is the length of this product's list, count the number of family codes in the whole
    // appointment. With n = 3 and count = 2 the list holds more than family codes, so the user's
    // own code is left out. With n = 1, or n = 2 and count = 2, it is recorded.
    bool familyFilter = n != 1 && n != count;
    std::wstring familyCode = session.FamilyCode();
    for (Json::ArrayIndex i = 0; i < softList.size(); ++i) {
        std::wstring softId = CWebJsonParser::GetJsonStringValue(softList[i], L"softId");
        if (!SoftIdWanted(softId, familyFilter, familyCode)) continue;
        std::wstring sql = Store::Sql(L"ADD_APPLYTO_PRODUCT");
        SqlArgs args{activity->id, productId, softId};
        SKLOG(kProduct, L"添加适用产品信息,sql=%s", DescribeSql(sql, args).c_str());
        // The first failed insert ends this product only. Ids already inserted stay, and
        // AddApplicableProduct goes on with the next product.
        if (!CDBHelper::ExecuteDML(sql, db, args)) {
            SKLOG(kProduct, L"%s", L"添加适用产品信息失败");
            return false;
        }
    }
    return true;
}

}  // namespace

bool CAccessDB::AddApplicableProduct(const UserSession& session, CActivity* activity, CppSQLite3DBU& db) {
    if (!activity) return false;
    // Only activities of the notice application carry a product list in their appointment. For
    // others, or without an appointment, there is nothing to do and the result is true.
    if (activity->appId.Str() != CConfigData::GetInstance()->GetNoticeAppId() ||
        activity->appointment.IsEmpty()) {
        return true;
    }
    SKLOG(kProduct, L"业务规内容=%s", activity->appointment.GetData());
    Json::Value root;
    if (!CWebJsonParser::ReadContent(activity->appointment.Str(), root)) {
        SKLOG(kProduct, L"%s", L"业务规则数据格式有问题，可能这个业务规则不是json格式的");
        return false;
    }
    // isObject has to be tested first, because JsonCpp does not accept a member lookup on a value
    // of another type, such as an array.
    if (!root.isObject() || !root.isMember("productList") || !root["productList"].isArray()) {
        SKLOG(kProduct, L"%s", L"产品列表格式有问题，可能这个业务规则不是json格式的");
        return false;
    }
    // Counted once over the whole text, so all products of the activity are judged against the
    // same number.
    int32_t count = CountFamilyCodes(activity->appointment.Str());
    bool result = true;
    const Json::Value& products = root["productList"];
    for (Json::ArrayIndex i = 0; i < products.size(); ++i) {
        // One failed product makes the result false but does not keep the others from being
        // recorded.
        if (!AddProduct(session, activity, products[i], count, db)) result = false;
    }
    return result;
}

bool CAccessDB::AddActivityDownload(const UserSession& session, int32_t offset, int32_t origin,
                                    const std::wstring& taxpayerNo, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::AddActivityDownload";
    std::wstring sql = Store::Sql(L"ADD_ACTIVITY_DOWNLOAD");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取sql语句");
        return false;
    }
    // For origin 1 the family code takes the place of the user's position, matching the receiver
    // that AddActivity gives such activities.
    SqlArgs args{taxpayerNo, session.user.personId,
                 origin == 1 ? session.FamilyCode() : session.user.position, offset, origin};
    std::wstring text = DescribeSql(sql, args);
    SKLOG(function, L"添加下载记录 sql=%s", text.c_str());
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(function, L"添加活动下载记录失败，sql=%s", text.c_str());
        return false;
    }
    return true;
}

bool CAccessDB::UpdateActivityOffset(const UserSession& session, int32_t offset,
                                     const std::wstring& taxpayerNo, int32_t origin, CppSQLite3DBU& db) {
    const wchar_t* function = L"CAccessDB::UpdateActivityOffset";
    std::wstring sql = Store::Sql(L"UPDATE_ACTIVITY_OFFSET");
    if (sql.empty()) {
        SKLOG(function, L"%s", L"没有获取到配置的sql语句");
        return false;
    }
    // The new offset comes first and the values after it pick out the record, while
    // AddActivityDownload binds the offset fourth.
    SqlArgs args{offset, taxpayerNo, origin == 1 ? session.FamilyCode() : L"", origin};
    std::wstring text = DescribeSql(sql, args);
    SKLOG(function, L"更新偏移量 sql=%s", text.c_str());
    if (!CDBHelper::ExecuteDML(sql, db, args)) {
        SKLOG(function, L"更新活动偏移量失败,sql=%s", text.c_str());
        return false;
    }
    return true;
}
