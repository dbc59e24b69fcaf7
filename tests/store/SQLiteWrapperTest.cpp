// The SQLite wrapper on real files: errors keep SQLite's code and message,
// values are bound, cursors convert NULLs and bad column data safely, and
// connections wait for each other instead of failing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

namespace {

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.wpath() + L"content.db";
        ASSERT_TRUE(FileSys::CopyFileTo(Text::FromUtf8(SKIFFLINE_BUILT_MODULE_DIR "/data/content.db"), path));
        db.open(path);
        db.execDML(L"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL, N INTEGER)");
    }

    int Code(const std::function<void()>& body) {
        try {
            body();
        } catch (const CppSQLite3Exception& error) {
            message = error.errorMessage();
            return error.errorCode();
        }
        return SQLITE_OK;
    }

    testing_support::TempDir dir;
    std::wstring path;
    CppSQLite3DBU db;
    std::string message;
};

}  // namespace

TEST_F(WrapperTest, ErrorsCarrySQLiteCodeAndMessage) {
    CppSQLite3DBU other;
    EXPECT_EQ(Code([&] { other.open(dir.wpath() + L"missing.db"); }), SQLITE_CANTOPEN);
    EXPECT_FALSE(FileSys::IsPathFind(dir.wpath() + L"missing.db"));  // never created

    std::wstring junk = Text::FromUtf8(dir.Write("junk.db", std::string(4096, 'x')));
    EXPECT_EQ(Code([&] { other.open(junk); }), SQLITE_NOTADB);
    EXPECT_FALSE(other.isOpen());

    EXPECT_EQ(Code([&] { db.execQuery(L"SELEC 1"); }), SQLITE_ERROR);
    EXPECT_NE(message.find("syntax error"), std::string::npos);
    EXPECT_EQ(Code([&] {
                  db.execDML(L"INSERT INTO T (ID, NAME) VALUES (?, ?)", {1, SqlArg(nullptr)});
              }),
              SQLITE_OK);
    EXPECT_EQ(Code([&] {
                  db.execDML(L"INSERT INTO T (ID, NAME) VALUES (?, ?)", {1, L"x"});
              }),
              SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(Code([&] { db.execDML(L"INSERT INTO T (ID, NAME) VALUES (?, ?)", {2}); }), SQLITE_RANGE);
    EXPECT_NE(message.find("takes 2 values, 1 given"), std::string::npos);
}

TEST_F(WrapperTest, ValuesAreBoundAndNeverBecomeSql) {
    const wchar_t* values[] = {L"O'Brien", L"x'); DROP TABLE T; --", L"1 or 1=1", L"税务局 ✓", L""};
    int id = 0;
    for (const wchar_t* value : values) {
        db.execDML(L"INSERT INTO T (ID, NAME) VALUES (?, ?)", {++id, value});
        CppSQLite3QueryU query = db.execQuery(L"SELECT NAME FROM T WHERE ID = ?", {id});
        ASSERT_FALSE(query.eof());
        EXPECT_EQ(query.getStringField(L"name"), value);  // column names match in any case
    }
    CppSQLite3QueryU none = db.execQuery(L"SELECT NAME FROM T WHERE ID = ?", {L"1 or 1=1"});
    EXPECT_TRUE(none.eof());
    CppSQLite3QueryU count = db.execQuery(L"SELECT count(*) AS n FROM T");
    EXPECT_EQ(count.getIntField(L"n"), 5);
}

TEST_F(WrapperTest, ATextHoldsOneStatementWhenValuesAreBound) {
    db.execDML(L"INSERT INTO T (ID, NAME) VALUES (1, 'a')");
    EXPECT_EQ(Code([&] { db.execQuery(L"SELECT * FROM T; DELETE FROM T"); }), SQLITE_MISUSE);
    EXPECT_EQ(Code([&] { db.execDML(L"UPDATE T SET N = ?; DELETE FROM T", {5}); }), SQLITE_MISUSE);
    CppSQLite3QueryU row = db.execQuery(L"SELECT N FROM T WHERE ID = 1");
    EXPECT_EQ(row.getIntField(L"N", -1), -1);  // the refused update did not run either
    row.finalize();
    // A maintenance script without values runs statement after statement.
    db.execDML(L"UPDATE T SET N = 1; UPDATE T SET N = N + 1; -- done");
    EXPECT_EQ(db.execQuery(L"SELECT N FROM T").getIntField(L"N"), 2);
    EXPECT_EQ(Code([&] { db.execDML(L"  -- nothing "); }), SQLITE_MISUSE);
}

// A script is one unit: when any of its statements fails, none of them stays
// applied (a maintenance script is retried at every cycle until it succeeds).
TEST_F(WrapperTest, AScriptRunsWhollyOrNotAtAll) {
    db.execDML(L"INSERT INTO T (ID, NAME, N) VALUES (1, 'a', 0)");
    struct Case {
        const wchar_t* script;
        int code;  // SQLITE_OK when it runs
        int n;     // N afterwards
    };
    const Case cases[] = {
        {L"UPDATE T SET N = N + 1; UPDATE NO_SUCH SET X = 1", SQLITE_ERROR, 0},
        {L"UPDATE T SET N = N + 1; INSERT INTO T (ID, NAME) VALUES (1, 'again')",
         SQLITE_CONSTRAINT_PRIMARYKEY, 0},
        {L"UPDATE T SET N = N + 1; COMMIT", SQLITE_MISUSE, 0},
        {L"BEGIN; UPDATE T SET N = N + 1; COMMIT", SQLITE_MISUSE, 0},
        {L"UPDATE T SET N = N + 1; /* then */ -- end it\n end transaction", SQLITE_MISUSE, 0},
        {L"UPDATE T SET N = N + 1;; UPDATE T SET N = N + 1;", SQLITE_OK, 2},
        {L"CREATE TABLE U (X); INSERT INTO U VALUES (1); UPDATE T SET N = (SELECT X FROM U)", SQLITE_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text::ToUtf8(c.script));
        db.execDML(L"UPDATE T SET N = 0");
        EXPECT_EQ(Code([&] { db.execDML(c.script); }), c.code) << message;
        EXPECT_EQ(db.execQuery(L"SELECT N FROM T").getIntField(L"N", -1), c.n);
    }
    EXPECT_EQ(db.execQuery(L"SELECT count(*) AS n FROM T").getIntField(L"n"), 1);
    db.execDML(L"BEGIN IMMEDIATE TRANSACTION");  // the connection is usable and outside any transaction
    db.execDML(L"ROLLBACK TRANSACTION");
}

TEST_F(WrapperTest, CursorGivesDefaultsForNullsAndRefusesWhatItCannotRead) {
    CppSQLite3QueryU q = db.execQuery(
        L"SELECT NULL AS a, 'abc' AS b, 5000000000 AS c, CAST(X'FF41' AS TEXT) AS d, '42' AS e, 7 AS f");
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getIntField(L"a", 9), 9);
    EXPECT_EQ(q.getStringField(L"a", L"dflt"), L"dflt");
    EXPECT_EQ(q.getIntField(L"b", 9), 0);
    EXPECT_EQ(q.getIntField(L"c", 9), 9);  // beyond 32 bits
    EXPECT_EQ(q.getIntField(L"e"), 42);
    EXPECT_EQ(q.getStringField(L"f"), L"7");
    EXPECT_EQ(Code([&] { q.getStringField(L"d"); }), SQLITE_MISMATCH);
    EXPECT_EQ(Code([&] { q.getIntField(L"nosuch"); }), SQLITE_RANGE);
    q.nextRow();
    EXPECT_TRUE(q.eof());
    q.nextRow();  // past the end stays at the end
    EXPECT_TRUE(q.eof());

    CppSQLite3QueryU moved;
    EXPECT_TRUE(moved.eof());
    moved = db.execQuery(L"SELECT 1 AS one");
    EXPECT_EQ(moved.getIntField(L"one"), 1);
}

// The template keeps write-ahead logging: a reader is never blocked by an open
// write transaction, and a writer's commit is never blocked by a reader.
TEST_F(WrapperTest, ReadersAndTheWriterOfAnIngestionDoNotBlockEachOther) {
    EXPECT_EQ(db.execQuery(L"PRAGMA journal_mode").getStringField(L"journal_mode"), L"wal");
    db.execDML(L"PRAGMA cache_size = 10");  // make the writer spill pages before it commits
    db.execDML(L"BEGIN IMMEDIATE TRANSACTION");
    for (int i = 0; i < 3000; ++i) db.execDML(L"INSERT INTO T (NAME) VALUES (?)", {std::wstring(200, L'x')});

    CppSQLite3DBU host;
    host.open(path);
    CppSQLite3QueryU reading = host.execQuery(L"SELECT count(*) AS n FROM T");
    EXPECT_EQ(reading.getIntField(L"n"), 0);  // the committed state, at once
    db.execDML(L"COMMIT TRANSACTION");        // while the host's cursor is still open
    reading.finalize();
    EXPECT_EQ(host.execQuery(L"SELECT count(*) AS n FROM T").getIntField(L"n"), 3000);
}

TEST_F(WrapperTest, AWriterWaitsForAnotherConnectionsTransaction) {
    db.execDML(L"BEGIN IMMEDIATE TRANSACTION");
    db.execDML(L"INSERT INTO T (ID, NAME) VALUES (1, 'sync')");
    std::atomic<bool> committed{false};
    std::atomic<bool> waitedForCommit{false};
    int code = -1;
    std::thread host([&] {
        CppSQLite3DBU other;
        other.open(path);
        code = Code([&] { other.execDML(L"INSERT INTO T (ID, NAME) VALUES (2, 'host')"); });
        waitedForCommit = committed.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    committed = true;
    db.execDML(L"COMMIT TRANSACTION");
    host.join();
    EXPECT_EQ(code, SQLITE_OK) << message;
    EXPECT_TRUE(waitedForCommit);
    EXPECT_EQ(db.execQuery(L"SELECT count(*) AS n FROM T").getIntField(L"n"), 2);
}

// What a long list leaves prepared on a kept connection goes back with its
// cache; a cursor still open keeps its statement, and the others are
// prepared again at their next use.
TEST_F(WrapperTest, ReleasingMemoryGivesBackIdleStatementsAndKeepsACursorInUse) {
    for (int id = 1; id <= 3; ++id) db.execDML(L"INSERT INTO T (ID, NAME, N) VALUES (?, 'n', ?)", {id, id});
    CppSQLite3QueryU open = db.execQuery(L"SELECT ID FROM T ORDER BY ID");
    ASSERT_EQ(open.getIntField(L"ID"), 1);
    // Statements of some size (each a long list of values), kept once given back.
    std::wstring values;
    for (int i = 0; i < 3000; ++i) values += (i ? L"," : L"") + std::to_wstring(i);
    auto countAll = [&](int k) {
        return db.execQuery(L"SELECT count(*) AS n FROM T WHERE N <> " + std::to_wstring(-k) + L" AND ID IN (" +
                            values + L")")
            .getIntField(L"n");
    };
    for (int k = 0; k < 4; ++k) ASSERT_EQ(countAll(k), 3);
    const sqlite3_int64 before = sqlite3_memory_used();
    db.releaseMemory();
    EXPECT_GT(before - sqlite3_memory_used(), 200 * 1024);  // a page cache of this table is a few KB
    open.nextRow();
    ASSERT_FALSE(open.eof());
    EXPECT_EQ(open.getIntField(L"ID"), 2);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(countAll(k), 3);
}
