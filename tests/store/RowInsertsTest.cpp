// Rows inserted many to a statement take the ids they would take one by one,
// and a row that fails is the one reported, with nothing of its statement kept.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "store/RowInserts.h"

namespace {

class RowInsertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring path = dir.wpath() + L"content.db";
        ASSERT_TRUE(FileSys::CopyFileTo(Text::FromUtf8(SKIFFLINE_BUILT_MODULE_DIR "/data/content.db"), path));
        db.open(path);
        db.execDML(L"CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT NOT NULL, N INTEGER UNIQUE)");
        db.execDML(L"INSERT INTO T (NAME, N) VALUES ('before', -1)");
        db.execDML(L"DELETE FROM T");  // the next id is 2 all the same
    }

    // The rows as "id:name:n", in id order.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (CppSQLite3QueryU q = db.execQuery(L"SELECT ID, NAME, N FROM T ORDER BY ID"); !q.eof(); q.nextRow())
            rows.push_back(std::to_string(q.getIntField(L"ID", 0)) + ":" + Text::ToUtf8(q.getStringField(L"NAME", L"")) +
                           ":" + std::to_string(q.getIntField(L"N", 0)));
        return rows;
    }

    testing_support::TempDir dir;
    CppSQLite3DBU db;
};

}  // namespace

TEST_F(RowInsertsTest, RowsTakeTheIdsOfSingleInsertsInTheirOrder) {
    for (const wchar_t* sql : {L"INSERT INTO T (NAME, N) VALUES (?, ?)", L" insert  into T (NAME, N) values(?,?) ;",
                               L"INSERT OR IGNORE INTO T (NAME, N) VALUES (?, ?)"}) {
        SCOPED_TRACE(Text::ToUtf8(sql));
        db.execDML(L"DELETE FROM T");
        int64_t first = 0;
        db.execDML(L"INSERT INTO T (NAME, N) VALUES ('first', 1000)");
        first = db.lastInsertRowId() + 1;
        CRowInserts inserts(sql);
        std::vector<std::string> expected{std::to_string(first - 1) + ":first:1000"};
        for (int i = 0; i < 103; ++i) {  // 64 + 32 + 4 + 2 + 1
            inserts.Add({std::wstring(L"名") + std::to_wstring(i), i});
            expected.push_back(std::to_string(first + i) + ":名" + std::to_string(i) + ":" + std::to_string(i));
        }
        std::vector<int64_t> ids;
        size_t failed = 99;
        ASSERT_TRUE(inserts.Insert(db, ids, failed));
        ASSERT_EQ(ids.size(), 103u);
        for (int i = 0; i < 103; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], first + i);
        EXPECT_EQ(Rows(), expected);
    }
}

TEST_F(RowInsertsTest, TheRowThatFailsIsReportedAndItsStatementLeavesNothing) {
    CRowInserts inserts(L"INSERT INTO T (NAME, N) VALUES (?, ?)");
    for (int i = 0; i < 70; ++i) inserts.Add({L"n", i == 66 ? 3 : i});  // 66 repeats the unique 3
    std::vector<int64_t> ids;
    size_t failed = 0;
    EXPECT_FALSE(inserts.Insert(db, ids, failed));
    EXPECT_EQ(failed, 66u);
    std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 66u) << "the first 64 in one statement, then 64 and 65 alone";
    EXPECT_EQ(rows.back(), "67:n:65");
}
