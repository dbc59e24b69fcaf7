// The core of the content store: opening, running statements, record ids and
// the maintenance statement, with their failures.
#include <gtest/gtest.h>

#include <memory>

#include "StoreFixture.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"
#include "store/DBHelper.h"

using testing_support::LogCapture;

namespace {

class AccessDBCoreTest : public StoreTest {};

}  // namespace

// Opening fails in two ways here: the file is not there, or it is there but is not a database.
TEST_F(AccessDBCoreTest, AMissingOrUnreadableFileFailsToOpenWithItsMessages) {
    LogCapture log;
    std::wstring missing = fixture.root().wpath() + L"none.db";
    CppSQLite3DBU db;
    EXPECT_FALSE(CDBHelper::OpenDB(missing, db));
    EXPECT_FALSE(CDBHelper::OpenDB(L"", db));
    EXPECT_TRUE(log.Contains(L"数据库文件不存在。dbname=" + missing));
    EXPECT_TRUE(log.Contains(L"数据库文件不存在。dbname="));
    // SQLite can create a file it is asked to open; a failed open here must not leave an empty
    // database behind.
    EXPECT_FALSE(FileSys::IsPathFind(missing));

    // SQLite looks at a file's header when it first reads it, so junk content shows up as error
    // 26, "not a database", rather than as a missing file.
    std::wstring junk = Text::FromUtf8(fixture.root().Write("junk.db", "this is not a database at all"));
    EXPECT_FALSE(CAccessDB::ExecuteDML(L"DELETE FROM CONTENT_MSG", junk));
    EXPECT_TRUE(log.Contains(L"数据库打开失败。dbname=" + junk));
    EXPECT_TRUE(log.Contains(L"数据库打开失败,数据库文件名=" + junk));
    auto errors = log.MessagesOf(L"CDBHelper::OpenDB");
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find(L"SQLite error 26"), std::wstring::npos);  // SQLite's own code
}

TEST_F(AccessDBCoreTest, EmptyAndFailingStatementsAreReportedAndChangeNothing) {
    LogCapture log;
    CppSQLite3DBU db;
    CppSQLite3QueryU query;
    EXPECT_FALSE(CAccessDB::ExecuteQuery(L"", dbName, db, query));
    EXPECT_FALSE(CAccessDB::ExecuteDML(L"", dbName));
    // The whole list is compared, so an empty statement must give exactly one line under each
    // function's name.
    EXPECT_EQ(log.MessagesOf(L"CAccessDB::ExecuteQuery"), std::vector<std::wstring>{L"sql语句为空"});
    EXPECT_EQ(log.MessagesOf(L"CAccessDB::ExecuteDML"), std::vector<std::wstring>{L"sql语句为空"});

    std::wstring bad = L"INSERT INTO NO_SUCH_TABLE (A) VALUES (?)";
    // The bound values are logged after the statement, so the one value x appears as ['x'] in both
    // failure lines.
    EXPECT_FALSE(CAccessDB::ExecuteDML(bad, dbName, {L"x"}));
    EXPECT_TRUE(log.Contains(L"执行数据库更新失败,sql=" + bad + L" ['x']"));
    EXPECT_TRUE(log.Contains(L"操作失败,sql=" + bad + L" ['x']"));
    EXPECT_TRUE(log.Contains(L"SQLite error 1: no such table: NO_SUCH_TABLE"));

    EXPECT_FALSE(CAccessDB::ExecuteQuery(L"SELECT NOPE FROM CONTENT_MSG", dbName, db, query));
    EXPECT_TRUE(log.Contains(L"查询失败 sql=SELECT NOPE FROM CONTENT_MSG"));
    EXPECT_TRUE(log.Contains(L"执行sql语句失败,sql=SELECT NOPE FROM CONTENT_MSG"));

    // The same database and query objects served the failed calls above; they must still be usable
    // for a good statement.
    EXPECT_TRUE(CAccessDB::ExecuteQuery(L"SELECT count(*) AS n FROM CONTENT_MSG", dbName, db, query));
    EXPECT_TRUE(db.isOpen());  // left open for the caller's reads
    EXPECT_EQ(query.getIntField(L"n", -1), 0);
}

TEST_F(AccessDBCoreTest, RecordIdsFollowTheLargestIdEverUsed) {
    CppSQLite3DBU db;
    db.open(dbName);
    int32_t id = 0;
    ASSERT_TRUE(CAccessDB::GetRecordID(L"GET_ACTIVITY_RECORD_ID", db, id));
    EXPECT_EQ(id, 1);  // a table that never had a row
    // An explicit ID of 41 moves the sequence on, so the next id is 42 although the table holds a
    // single row.
    db.execDML(L"INSERT INTO CONTENT_MSG (ID, ACTIVITY_ID) VALUES (41, 1)");
    ASSERT_TRUE(CAccessDB::GetRecordID(L"GET_ACTIVITY_RECORD_ID", db, id));
    EXPECT_EQ(id, 42);
    db.execDML(L"DELETE FROM CONTENT_MSG");
    ASSERT_TRUE(CAccessDB::GetRecordID(L"GET_ACTIVITY_RECORD_ID", db, id));
    EXPECT_EQ(id, 42);  // never handed out twice
    // With no ID given, SQLite picks one itself. A plain rowid table that has been emptied would
    // start again at 1; getting 42 shows that the id predicted by GetRecordID and the one SQLite
    // assigns come out the same.
    db.execDML(L"INSERT INTO CONTENT_MSG (ACTIVITY_ID) VALUES (2)");
    EXPECT_EQ(db.execQuery(L"SELECT ID FROM CONTENT_MSG").getIntField(L"ID"), 42);  // SQLite agrees

    LogCapture log;
    // Two different failures: the first statement is gone from the catalog, the second is there
    // but names a table that does not exist. They have separate messages, and the second one
    // includes the statement.
    RemoveStatement(L"GET_FEEDBACK_INFO_ID");
    ReplaceStatement(L"GET_FORM_FILE_ID", L"SELECT max(FILE_ID) AS id FROM NO_SUCH_TABLE");
    EXPECT_FALSE(CAccessDB::GetRecordID(L"GET_FEEDBACK_INFO_ID", db, id));
    EXPECT_FALSE(CAccessDB::GetRecordID(L"GET_FORM_FILE_ID", db, id));
    EXPECT_TRUE(log.Contains(L"未获得记录ID的sql语句"));
    EXPECT_TRUE(log.Contains(L"未获得记录ID,sql=SELECT max(FILE_ID) AS id FROM NO_SUCH_TABLE"));
}

TEST_F(AccessDBCoreTest, UpdateDBRunsTheMaintenanceStatementOnTheUsersDatabase) {
    UserInfo user;
    user.account = kAccount;
    StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(5)));
    LogCapture log;
    // An empty maintenance statement returns false without a log line, unlike the empty statements
    // given to ExecuteDML and ExecuteQuery.
    EXPECT_FALSE(CAccessDB::UpdateDB(testing_support::SessionOf(user), L""));
    EXPECT_TRUE(log.Messages().empty());

    EXPECT_FALSE(CAccessDB::UpdateDB(testing_support::SessionOf(user),
                                     L"UPDATE CONTENT_MSG SET HANDLE_STATE = 9 WHERE"));
    // The stored sample has the handling state 2, so a 9 here would mean that the cut-off
    // statement took effect.
    EXPECT_EQ(Scalar(L"SELECT HANDLE_STATE AS v FROM CONTENT_MSG"), L"2");
    EXPECT_TRUE(log.Contains(L"更新数据失败，sql=UPDATE CONTENT_MSG SET HANDLE_STATE = 9 WHERE"));

    // The first statement is valid and the second names an unknown column. The text must therefore
    // run as one transaction, or the 9 from the first would stay.
    std::wstring halfBroken = L"UPDATE CONTENT_MSG SET HANDLE_STATE = 9; UPDATE CONTENT_MSG SET NOPE = 1";
    EXPECT_FALSE(CAccessDB::UpdateDB(testing_support::SessionOf(user), halfBroken));
    EXPECT_EQ(Scalar(L"SELECT HANDLE_STATE AS v FROM CONTENT_MSG"), L"2");  // the first half is undone too
    EXPECT_TRUE(log.Contains(L"更新数据失败，sql=" + halfBroken));

    EXPECT_TRUE(CAccessDB::UpdateDB(
        testing_support::SessionOf(user),
        L"UPDATE CONTENT_MSG SET HANDLE_STATE = 9; UPDATE CONTENT_MSG SET READ_STATE = '1'"));
    // Joining both columns checks both statements at once: 9 from the first and 1 from the second
    // make "91".
    EXPECT_EQ(Scalar(L"SELECT HANDLE_STATE || READ_STATE AS v FROM CONTENT_MSG"), L"91");
}

// Operations keep their thread's connection between calls; deleting the
// configuration (module release) closes it, and sessions made before then
// still work, each operation on a connection of its own.
TEST_F(AccessDBCoreTest, KeptConnectionsCloseWhenTheConfigurationIsDeleted) {
    int32_t id = StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(5)));
    UserSession session = testing_support::CurrentSession();
    // This shared pointer keeps the pool alive past the deletion of the configuration, so its
    // count can still be read afterwards.
    std::shared_ptr<CppSQLite3Pool> pool = session.connections;
    ASSERT_TRUE(pool);
    EXPECT_TRUE(CAccessDB::UpdateContentState(session, std::to_wstring(id), 7));
    CActivity read;
    EXPECT_TRUE(CAccessDB::GetActivityDetails(session, std::to_wstring(id), &read));
    EXPECT_EQ(read.handleState, 7);
    // Two operations ran on this thread, yet one connection is kept: the second used the first
    // one's.
    EXPECT_EQ(pool->KeptCount(), 1u);
    // In WAL mode the "-wal" file stays while a connection is open, and SQLite removes it when the
    // last one closes cleanly. Its presence here and absence below show from outside whether the
    // connection was really closed.
    EXPECT_TRUE(FileSys::IsPathFind(dbName + L"-wal"));

    Singleton<CConfigData>::DeleteInstance();
    EXPECT_EQ(pool->KeptCount(), 0u);
    EXPECT_FALSE(FileSys::IsPathFind(dbName + L"-wal"));  // closed, and the log cleaned up

    EXPECT_TRUE(CAccessDB::UpdateContentState(session, std::to_wstring(id), 8));
    // The session still works after the deletion, but its connection is not put back into the
    // pool; otherwise the database file would stay open after the module's release.
    EXPECT_EQ(pool->KeptCount(), 0u);
    EXPECT_EQ(Scalar(L"SELECT HANDLE_STATE AS v FROM CONTENT_MSG"), L"8");
}
