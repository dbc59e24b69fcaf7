// Kept connections on real files: one per file and thread, reused, cleaned
// between uses, re-opened when the file was replaced or deleted (without its
// old log), a log that stays short, and closed when their thread exits or the
// pool closes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "platform/sqlite/CppSQLite3Exception.h"
#include "platform/sqlite/CppSQLite3Pool.h"

namespace {

const char* kTemplate = SKIFFLINE_BUILT_MODULE_DIR "/data/content.db";

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.wpath() + L"content.db";
        ASSERT_TRUE(FileSys::CopyFileTo(Text::FromUtf8(kTemplate), path));
        CppSQLite3DBU setup;
        setup.open(path);
        setup.execDML(L"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL)");
    }

    // Inserts a row on a kept connection and hands it back; the row's id.
    int64_t InsertKept(const std::wstring& name) {
        CppSQLite3DBU db;
        db.open(path, pool);
        db.execDML(L"INSERT INTO T (NAME) VALUES (?)", {name});
        return db.lastInsertRowId();
    }
    // The last id the kept connection of this thread inserted: 0 for a new one.
    int64_t LastIdOfKept() {
        CppSQLite3DBU db;
        db.open(path, pool);
        return db.lastInsertRowId();
    }
    std::wstring Names(CppSQLite3DBU& db) {
        std::wstring names;
        for (CppSQLite3QueryU q = db.execQuery(L"SELECT NAME FROM T ORDER BY ID"); !q.eof(); q.nextRow())
            names += q.getStringField(L"NAME") + L";";
        return names;
    }
    bool Exists(const std::wstring& suffix) { return std::filesystem::exists(Text::ToUtf8(path + suffix)); }
    int64_t LogSize() { return FileSys::FileSize(path + L"-wal"); }

    testing_support::TempDir dir;
    std::wstring path;
    std::shared_ptr<CppSQLite3Pool> pool = std::make_shared<CppSQLite3Pool>();
};

}  // namespace

TEST_F(ConnectionPoolTest, EachThreadKeepsOneConnectionPerFileUntilItExitsOrThePoolCloses) {
    int64_t id = InsertKept(L"a");
    EXPECT_EQ(LastIdOfKept(), id);  // the same connection again
    EXPECT_EQ(pool->KeptCount(), 1u);
    {
        CppSQLite3DBU outer;
        outer.open(path, pool);
        CppSQLite3DBU nested;  // the kept one is in use further up: a connection of its own
        nested.open(path, pool);
        EXPECT_EQ(outer.lastInsertRowId(), id);
        EXPECT_EQ(nested.lastInsertRowId(), 0);
        EXPECT_EQ(pool->KeptCount(), 1u);
    }

    size_t whileRunning = 0;
    std::thread worker([&] {
        InsertKept(L"b");
        whileRunning = pool->KeptCount();
    });
    worker.join();
    EXPECT_EQ(whileRunning, 2u);
    EXPECT_EQ(pool->KeptCount(), 1u);  // the worker's closed as it exited

    EXPECT_TRUE(Exists(L"-wal"));
    pool->CloseAll();
    EXPECT_EQ(pool->KeptCount(), 0u);
    EXPECT_FALSE(Exists(L"-wal"));  // the last connection closed and cleaned up its log
    EXPECT_EQ(LastIdOfKept(), 0);   // still usable, but nothing is kept any more
    EXPECT_EQ(pool->KeptCount(), 0u);
}

TEST_F(ConnectionPoolTest, AConnectionInUseWhenThePoolClosesIsClosedWhenHandedBack) {
    CppSQLite3DBU db;
    db.open(path, pool);
    pool->CloseAll();
    EXPECT_EQ(pool->KeptCount(), 1u);
    db.execDML(L"INSERT INTO T (NAME) VALUES ('late')");
    db.close();
    EXPECT_EQ(pool->KeptCount(), 0u);
    EXPECT_FALSE(Exists(L"-wal"));
}

// What an operation leaves behind (an open transaction, a cursor not read to
// its end) must not reach the next one: no lock held, no old snapshot read.
TEST_F(ConnectionPoolTest, AConnectionHandedBackIsCleanedForTheNextUse) {
    InsertKept(L"first");
    int64_t keptId = InsertKept(L"second");
    {
        CppSQLite3DBU db;
        db.open(path, pool);
        db.execDML(L"BEGIN IMMEDIATE TRANSACTION");
        db.execDML(L"INSERT INTO T (NAME) VALUES ('never committed')");
        CppSQLite3QueryU unread = db.execQuery(L"SELECT NAME FROM T ORDER BY ID");
        unread.finalize();
        CppSQLite3QueryU running = db.execQuery(L"SELECT count(*) AS n FROM T");
        running.finalize();
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Text::ToUtf8(path).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO T (NAME) VALUES ('other'); COMMIT", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);  // no busy wait: the kept connection holds no lock
    sqlite3_close(other);

    CppSQLite3DBU db;
    db.open(path, pool);
    EXPECT_EQ(db.lastInsertRowId() > keptId, true);  // the same connection, which tried one more insert
    EXPECT_EQ(Names(db), L"first;second;other;");    // sees the other's commit, not the rolled-back row
    db.execDML(L"BEGIN IMMEDIATE TRANSACTION");      // and can begin again
    db.execDML(L"COMMIT TRANSACTION");
}

TEST_F(ConnectionPoolTest, TheSameTextTwiceAtOnceAndValuesNeverCarriedOver) {
    for (const wchar_t* name : {L"a", L"b"}) InsertKept(name);
    CppSQLite3DBU db;
    db.open(path, pool);
    const std::wstring sql = L"SELECT NAME FROM T WHERE NAME >= ? ORDER BY ID";
    std::wstring pairs;
    for (CppSQLite3QueryU outer = db.execQuery(sql, {L"a"}); !outer.eof(); outer.nextRow()) {
        for (CppSQLite3QueryU inner = db.execQuery(sql, {L"b"}); !inner.eof(); inner.nextRow())
            pairs += outer.getStringField(L"NAME") + inner.getStringField(L"NAME") + L" ";
    }
    EXPECT_EQ(pairs, L"ab bb ");
    EXPECT_THROW(db.execQuery(sql), CppSQLite3Exception);  // a kept statement still wants its value
    EXPECT_EQ(db.execQuery(sql, {L"b"}).getStringField(L"NAME"), L"b");
}

// Another file renamed over the database (a restored backup) is read as it
// is, whichever thread opens it first: the log that the pool's connections
// wrote for the file that went is never replayed into it.
TEST_F(ConnectionPoolTest, AFileReplacedOrDeletedIsNeverUsedThroughTheOldConnectionOrItsLog) {
    const std::wstring fresh = dir.wpath() + L"fresh.db";
    ASSERT_TRUE(FileSys::CopyFileTo(Text::FromUtf8(kTemplate), fresh));
    {
        CppSQLite3DBU setup;
        setup.open(fresh);
        setup.execDML(L"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME TEXT NOT NULL)");
        setup.execDML(L"INSERT INTO T (NAME) VALUES ('new file')");
    }
    const std::string freshBytes = testing_support::ReadAll(Text::ToUtf8(fresh));
    struct Case {
        const char* name;
        bool otherThread;  // opened first by a thread that kept no connection to the old file
    };
    for (const Case& c :
         {Case{"reopened by the same thread", false}, Case{"opened first by another thread", true}}) {
        SCOPED_TRACE(c.name);
        InsertKept(L"old file");
        EXPECT_GT(LogSize(), 0) << "the old file's pages wait in its log";
        {
            std::ofstream out(std::filesystem::u8path(Text::ToUtf8(fresh)),
                              std::ios::binary | std::ios::trunc);
            out << freshBytes;
        }
        if (!FileSys::MoveTo(fresh, path)) {
            // What cannot be done to an open file cannot be missed either.
            EXPECT_TRUE(testing_support::OnWindows()) << "Windows replaces no file a connection holds open";
            continue;
        }
        std::wstring seen;
        auto read = [&] {
            CppSQLite3DBU db;
            db.open(path, pool);
            EXPECT_EQ(db.lastInsertRowId(), 0);  // a new connection
            seen = Names(db);
            db.execDML(L"INSERT INTO T (NAME) VALUES ('kept')");
        };
        if (c.otherThread)
            std::thread(read).join();
        else
            read();
        EXPECT_EQ(seen, L"new file;");
        CppSQLite3DBU db;
        db.open(path, pool);
        EXPECT_EQ(Names(db), L"new file;kept;");
        db.close();
        pool->CloseThread();
        CppSQLite3DBU check;
        check.open(path);
        EXPECT_EQ(Names(check), L"new file;kept;");
        EXPECT_EQ(check.execQuery(L"PRAGMA integrity_check").getStringField(L"integrity_check"), L"ok");
        check.execDML(L"DELETE FROM T WHERE NAME = 'kept'");
    }

    InsertKept(L"before the delete");
    if (!FileSys::DeleteFileAt(path) && testing_support::OnWindows())
        GTEST_SKIP() << "Windows deletes no file that a kept connection holds open";
    CppSQLite3DBU db;
    EXPECT_THROW(db.open(path, pool), CppSQLite3Exception);
    EXPECT_FALSE(Exists(L""));      // not created anew
    EXPECT_FALSE(Exists(L"-wal"));  // nor is the old log left to be taken for a new file's
    EXPECT_FALSE(Exists(L"-shm"));
    EXPECT_EQ(pool->KeptCount(), 0u);
}

// Threads using the pool while it closes (a release during a cycle): every
// write lands, and nothing stays kept.
TEST_F(ConnectionPoolTest, ThreadsWritingWhileThePoolClosesLoseNothing) {
    const int threads = 4, rows = 40;
    std::atomic<int> written{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rows; ++i) {
                CppSQLite3DBU db;
                db.open(path, pool);
                db.execDML(L"INSERT INTO T (NAME) VALUES (?)", {std::to_wstring(t * rows + i)});
                if (db.lastInsertRowId() > 0) ++written;
            }
        });
    }
    while (written < threads * rows / 2) std::this_thread::yield();
    pool->CloseAll();
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(written, threads * rows);
    EXPECT_EQ(pool->KeptCount(), 0u);
    CppSQLite3DBU check;
    check.open(path);
    EXPECT_EQ(check.execQuery(L"SELECT count(*) AS n FROM T").getIntField(L"n"), threads * rows);
}

// Between uses the log is left to SQLite's own checkpoints, yet it stays
// short: many small writes keep it near their 1000 pages, and the log of one
// long transaction (a stored list) is cut back once it starts over.
TEST_F(ConnectionPoolTest, TheLogStaysShortOverManyWritesAndAfterALongTransaction) {
    const int64_t bound = int64_t{5} << 20;  // 4 MB of limit, and room for the frames of one commit past it
    {
        CppSQLite3DBU db;
        db.open(path, pool);
        db.execDML(L"BEGIN");
        for (int i = 0; i < 20000; ++i)
            db.execDML(L"INSERT INTO T (NAME) VALUES (?)", {std::wstring(500, L'a')});
        db.execDML(L"COMMIT");
    }
    EXPECT_GT(LogSize(), bound) << "the long transaction's log, as SQLite writes it";
    int64_t longest = 0;
    for (int i = 0; i < 3000; ++i) {
        InsertKept(std::wstring(200, L'b') + std::to_wstring(i));
        longest = std::max(longest, LogSize());
    }
    EXPECT_LE(longest, bound);
    CppSQLite3DBU check;
    check.open(path);
    EXPECT_EQ(check.execQuery(L"SELECT count(*) AS n FROM T").getIntField(L"n"), 23000);
}

// A wait for another connection's write lock lasts until the lock is free,
// unless the stop flag is set: then it ends at once (a release must not wait
// a minute for a lock the host holds).
TEST_F(ConnectionPoolTest, AWaitForAnotherConnectionsLockEndsOnceTheStopFlagIsSet) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Text::ToUtf8(path).c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto writeUnder = [&](std::atomic<bool>& ended, std::atomic<bool>& failed) {
        return std::thread([&] {
            CppSQLite3DBU db;
            db.open(path, pool, stop);
            try {
                db.execDML(L"INSERT INTO T (NAME) VALUES ('w')");
            } catch (const CppSQLite3Exception&) {
                failed = true;
            }
            ended = true;
        });
    };

    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> ended{false}, failed{false};
    std::thread waiting = writeUnder(ended, failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended);
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    waiting.join();
    EXPECT_FALSE(failed);  // it waited and then wrote

    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> stoppedEnded{false}, stoppedFailed{false};
    std::thread stopped = writeUnder(stoppedEnded, stoppedFailed);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop->store(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stoppedEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(stoppedEnded) << "the wait went on after the stop";
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    stopped.join();
    EXPECT_TRUE(stoppedFailed);
    sqlite3_close(holder);
}
