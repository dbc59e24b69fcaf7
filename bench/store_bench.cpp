// Figures of the content store: the cost of one catalog lookup (GetSQL) and
// the time to read back N stored activities with all their parts
// (GetActivityDetails), for N = 1,000 and 10,000. Prints figures; not a test.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/ConfigData.h"
#include "platform/CppSQLite3DBU.h"
#include "platform/FileSystem.h"
#include "shared/ShareInfo.h"
#include "store/AccessDB.h"
#include "store/DBTransaction.h"

namespace {
// The session of the user the benchmark set as current.
UserSession BenchSession() {
    return CConfigData::GetInstance()->MakeSession(CShareInfo::GetInstance()->GetUserInfo(), L"");
}
}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void BenchLookup() {
    CConfigData* config = CConfigData::GetInstance();
    const wchar_t* ids[] = {L"ADD_ACTIVITY", L"GET_ACTIVITY", L"GET_FEEDBACK_FILE", L"DELETE_ACTIVITY"};
    auto first = Clock::now();
    std::wstring sql = config->GetSQL(L"GET_UPLOAD_RULE");
    double cold = Seconds(first);
    const int rounds = 200000;
    size_t length = sql.size();
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) length += config->GetSQL(ids[i % 4]).size();
    double warm = Seconds(start) / rounds;
    std::printf("GetSQL: first lookup (parses ChannelSQL.xml) %.1f us; later lookups %.2f us each (%zu)\n",
                cold * 1e6, warm * 1e6, length % 10);
}

// One activity with two rules, one download file, one upload file, one form
// and one feedback with one file, written through the store's writers.
void StoreOne(CppSQLite3DBU& db, int32_t n) {
    CActivity activity;
    activity.activityId = n;
    activity.activityName = L"活动 " + std::to_wstring(n);
    activity.description = L"说明 " + std::to_wstring(n);
    activity.bizType = L"xxbs";
    activity.publishTime = L"2024-05-01 08:00:00";
    activity.validEndDate = L"2024-12-31 00:00:00";
    for (int r = 0; r < 2; ++r) {
        CRequirement* rule = new CRequirement();
        rule->ruleId = 100 + r;
        rule->ruleType = r;
        rule->ruleValue = L"{\"fileName\":\"x\"}";
        activity.requirements.Add(rule);
    }
    CDownLoadFileInfo* file = new CDownLoadFileInfo();
    file->fileUrlPath = L"group1/M00/a.pdf";
    file->fileShowName = L"a.pdf";
    activity.downloadFiles.Add(file);
    CAccessDB::AddActivity(BenchSession(), L"T1", &activity, db);
    CUploadFileInfo upload;
    upload.fileShowName = L"报表.xls";
    CAccessDB::AddUploadFileInfo(&upload, activity.id, db);
    CFormFileInfo form;
    form.formName = L"A1";
    form.templateFilePath = L"/t/";
    CAccessDB::AddFormFileInfo(&form, activity.id, db);
    CFeedBackInfo feedback;
    feedback.activityId = n;
    feedback.feedbackDesc = L"ok";
    feedback.feedbackType = L"1";
    feedback.files.Add(new CFeedBackFileInfo());
    CAccessDB::AddFeedbackInfo(L"T1", &feedback, db);
}

void BenchDetails(int count) {
    std::wstring account = L"bench" + std::to_wstring(count);
    CShareInfo::GetInstance()->SetUserInfo(account, L"T1", L"g", L"p", L"pos", L"tok", L"key");
    std::wstring dbName = CConfigData::GetInstance()->GetDBName(account);
    {
        CppSQLite3DBU db;
        db.open(dbName);
        CDBTransaction transaction(db, kBeginImmediate, kCommit, kRollback);
        for (int32_t n = 1; n <= count; ++n) StoreOne(db, n);
        transaction.Commit();
    }
    auto opening = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        CppSQLite3DBU db;
        db.open(dbName);
    }
    double perOpen = Seconds(opening) / 1000;
    auto start = Clock::now();
    int parts = 0;
    for (int32_t n = 1; n <= count; ++n) {
        CActivity activity;
        if (!CAccessDB::GetActivityDetails(BenchSession(), std::to_wstring(n), &activity))
            std::printf("read %d failed\n", n);
        parts += activity.requirements.GetSize() + activity.downloadFiles.GetSize() +
                 activity.uploadFiles.GetSize() + activity.formFiles.GetSize() + activity.feedbacks.GetSize();
    }
    double total = Seconds(start);
    std::printf(
        "GetActivityDetails: N=%d in %.3f s, %.1f us per activity (%d parts read); "
        "of which opening and closing the database %.1f us\n",
        count, total, total / count * 1e6, parts, perOpen * 1e6);
}

}  // namespace

int main() {
    char rootTemplate[] = "/tmp/store_bench_XXXXXX";
    if (!mkdtemp(rootTemplate)) return 1;
    std::string root = std::string(rootTemplate) + "/";
    setenv("SKIFFLINE_MODULE_DIR", SKIFFLINE_BUILT_MODULE_DIR "/", 1);
    setenv("SKIFFLINE_SYSTEM_ROOT", root.c_str(), 1);
    setenv("SKIFFLINE_LOG_DIR", (root + "log").c_str(), 1);

    BenchLookup();
    BenchDetails(1000);
    BenchDetails(10000);

    Singleton<CConfigData>::DeleteInstance();
    Singleton<CShareInfo>::DeleteInstance();
    std::filesystem::remove_all(root);
    return 0;
}
