/*
 * Sets up the current user and database for a store test and gives it ways to write and read that
 * database. SetUp leaves the file's path in dbName, which StoreActivity, Scalar and Count then
 * open, each with a connection of its own. The catalog edits rewrite channel/ChannelSQL.xml inside
 * the fixture's module folder.
 */
#include "StoreFixture.h"

#include <pugixml.hpp>

#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"

namespace {

std::string CatalogPath(const testing_support::ModuleFixture& fixture) {
    return fixture.module().File("channel/ChannelSQL.xml");
}

}  // namespace

void StoreTest::SetUp() {
    // Both singletons outlive a test, so an instance left by an earlier one would carry its user
    // and settings into this one.
    Singleton<CConfigData>::DeleteInstance();
    Singleton<CShareInfo>::DeleteInstance();
    CShareInfo::GetInstance()->SetUserInfo(kAccount, kTaxpayer, L"g1", L"person1", L"pos1", L"token", L"key");
    dbName = CConfigData::GetInstance()->GetDBName(kAccount);
    // A fatal failure in SetUp keeps the test body from running without its database file.
    ASSERT_TRUE(FileSys::IsPathFind(dbName));
}

void StoreTest::TearDown() {
    Singleton<CConfigData>::DeleteInstance();
    Singleton<CShareInfo>::DeleteInstance();
    Clock::Clear();
}

int32_t StoreTest::StoreActivity(const CActivity& activity, const std::wstring& taxpayerNo) {
    CActivity copy(activity);  // the writer fills in ids and aligns times
    CppSQLite3DBU db;
    db.open(dbName);
    // ASSERT_TRUE needs a void function, so a failed write is reported and the id in the copy is
    // still returned.
    EXPECT_TRUE(CAccessDB::AddActivity(testing_support::CurrentSession(), taxpayerNo, &copy, db));
    return copy.id;
}

// The caller owns the returned activity.
CActivity* StoreTest::SampleActivity(int32_t activityId, int32_t origin) {
    CActivity* a = new CActivity();
    a->activityId = activityId;
    a->activityName = L"季度申报通知 O'Brien";
    a->appId = L"app-7";
    a->bizType = L"xxbs";
    a->publishDeptId = L"dept-3";
    a->publishTime = L"2024-05-01 08:00:00";
    a->validStartDate = L"2024-05-01 08:00:00";
    a->validEndDate = L"2024-06-30 23:59:59";
    a->appointment = L"{\"productList\":[]}";
    a->receiverId = L"r-1";
    a->mainPageType = L"1";
    a->description = L"请于月底前上传报表";
    a->origin = origin;
    a->handleState = 2;
    for (int i = 0; i < 2; ++i) {
        CRequirement* rule = new CRequirement();
        rule->ruleId = 100 + i;
        rule->ruleType = i == 0 ? 1 : 2;
        // The form name A1 is also the fileShowName of the second file below, so the second rule
        // has a file to match.
        rule->ruleValue =
            i == 0 ? L"{\"fileName\":\"$#NSRSBH#$_report\",\"ext\":\"xls\"}" : L"{\"formName\":\"A1\"}";
        a->requirements.Add(rule);
    }
    for (int i = 0; i < 2; ++i) {
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        file->serverFileId = 500 + i;
        file->fileUrlPath = i == 0 ? L"group1/M00/notice.pdf" : L"files/2024/A1.zip";
        file->fileShowName = i == 0 ? L"通知.pdf" : L"A1";
        file->fileExtType = i == 0 ? L"0" : L"1";
        a->downloadFiles.Add(file);
    }
    return a;
}

void StoreTest::RemoveStatement(const std::wstring& id) { ReplaceStatement(id, L""); }

// An empty sql removes the row, which is what RemoveStatement relies on. Only the first row with
// the id changes, and an unknown id fails the test before the file is saved.
void StoreTest::ReplaceStatement(const std::wstring& id, const std::wstring& sql) {
    pugi::xml_document doc;
    std::string path = CatalogPath(fixture);
    ASSERT_TRUE(doc.load_file(Text::FromUtf8(path).c_str()));
    std::string wanted = Text::ToUtf8(id);
    bool found = false;
    for (pugi::xpath_node node : doc.select_nodes("//row")) {
        pugi::xml_node row = node.node();
        if (wanted != row.attribute("id").value()) continue;
        found = true;
        if (sql.empty())
            row.parent().remove_child(row);
        else
            row.attribute("value").set_value(Text::ToUtf8(sql).c_str());
        break;
    }
    ASSERT_TRUE(found) << wanted;
    ASSERT_TRUE(doc.save_file(Text::FromUtf8(path).c_str()));
}

std::wstring StoreTest::Scalar(const std::wstring& sql, const SqlArgs& args) {
    CppSQLite3DBU db;
    db.open(dbName);
    CppSQLite3QueryU query = db.execQuery(sql, args);
    return query.eof() ? L"" : query.getStringField(L"v", L"");
}

int32_t StoreTest::Count(const std::wstring& table) {
    // The alias v is the column Scalar reads. The table name is joined into the text because
    // SQLite cannot bind one.
    return Text::ToInt(Scalar(L"SELECT count(*) AS v FROM " + table));
}
