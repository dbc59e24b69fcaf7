// A process that ingests large lists is killed (SIGKILL, TerminateProcess) at random points,
// many times. After every kill the database is sound, the stored offset is
// never ahead of the stored activities, every stored form has its template,
// and what the dead process left half-done is never taken for real by the
// next cycle, which then recovers normally.
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "ChildProcess.h"
#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;

namespace {

// Activities of each list (three of them carry a zipped form); smaller under
// ThreadSanitizer and under Wine, which make storing and starting the child
// several times slower (at 1500 the Windows run took up to 9 minutes).
#if defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr int kPerList = 600;
#else
constexpr int kPerList = 1500;
#endif
constexpr int kFormEvery = kPerList / 3;

// The list the server answers at an offset: the next kPerList ids, then offset + 1.
std::string ListAt(int offset) {
    std::string activities;
    for (int i = 1; i <= kPerList; ++i) {
        int id = offset * kPerList + i;
        if (i > 1) activities += ",";
        activities += i % kFormEvery == 0 ? FormActivity(id) : Activity(id);
    }
    return List(offset + 1, activities);
}

struct Db {
    explicit Db(const std::string& path) {
        // Read-write, as the next cycle opens it: a journal left by the dead process is rolled back.
        if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(handle);
            handle = nullptr;
        }
        if (handle) sqlite3_busy_timeout(handle, 10000);
    }
    ~Db() { sqlite3_close(handle); }
    std::string Text(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return result;
    }
    int Int(const std::string& sql) const { return std::atoi(Text(sql).c_str()); }
    std::vector<std::string> Column(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        std::vector<std::string> result;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                result.push_back(sqlite3_column_text(statement, 0)
                                     ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                                     : "");
        sqlite3_finalize(statement);
        return result;
    }
    sqlite3* handle = nullptr;
};

// Names below the folder that only a transfer, an unpacking or a staging in progress makes.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().u8string();
        for (const char* mark : {".part-", ".unzip-", ".staging-", ".tmp"})
            if (name.find(mark) != std::string::npos) found.push_back(it->path().generic_u8string());
    }
    return found;
}

long Elapsed(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
            .count());
}

}  // namespace

class CrashConsistencyTest : public SyncTest {
protected:
    CrashConsistencyTest() {
        ServeForms();
        server.On(kTaxList, [](const httplib::Request& in, httplib::Response& out) {
            out.set_content(ListAt(std::atoi(in.get_param_value("offset").c_str())), "application/json");
        });
    }

    CycleChild Spawn() {
        return CycleChild({SKIFFLINE_CRASH_CHILD, Text::ToUtf8(kAccount), Text::ToUtf8(kTaxpayer),
                           Text::ToUtf8(kToken), Text::ToUtf8(kSettings)});
    }

    // Whether the last child was killed after every form of its last list was
    // fetched and before that list was committed: while it was going into the database.
    bool KilledWhileStoring(int storedOffset) {
        std::vector<Seen> seen = server.Requests("");
        size_t last = seen.size();
        for (size_t i = seenBefore; i < seen.size(); ++i)
            if (seen[i].path == kTaxList) last = i;
        if (last == seen.size() || std::atoi(seen[last].Param("offset").c_str()) != storedOffset)
            return false;
        int forms = 0;
        for (size_t i = last + 1; i < seen.size(); ++i) {
            if (seen[i].path != kTaxFiles) return false;
            ++forms;
        }
        return forms == kPerList / kFormEvery;
    }

    size_t seenBefore = 0;

    // The invariants that hold between any two instants of an ingestion; the stored offset.
    int Verify(const std::string& path) {
        Db db(path);
        if (!db.handle) {
            ADD_FAILURE() << "the database cannot be opened";
            return 0;
        }
        EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
        EXPECT_LE(db.Int("select count(*) from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), 1);
        int offset = db.Int("select OFFSET from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0");
        int stored = offset * kPerList;  // lists 0 .. offset-1, each whole
        EXPECT_EQ(db.Int("select count(*) from CONTENT_MSG where ORIGIN=0"), stored) << "offset " << offset;
        EXPECT_EQ(db.Int("select count(distinct ACTIVITY_ID) from CONTENT_MSG"), stored);
        EXPECT_EQ(db.Int("select coalesce(max(ACTIVITY_ID),0) from CONTENT_MSG"), stored);
        EXPECT_EQ(db.Int("select count(*) from CHNL_COLLECT_FILE_UPLOAD"), stored / kFormEvery);
        EXPECT_EQ(db.Int("select count(*) from CHNL_COLLECT_FILE_UPLOAD where MSG_ID not in "
                         "(select ID from CONTENT_MSG)"),
                  0);
        for (const std::string& folder : db.Column("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD"))
            EXPECT_TRUE(testing_support::Exists(folder + "Quarterly.xml")) << folder;
        return offset;
    }
};

TEST_F(CrashConsistencyTest, KilledAtRandomPointsTheStoreStaysWholeAndTheNextCycleRecovers) {
    std::string path = DbPath();
    ASSERT_FALSE(path.empty());
    std::string userFolder = testing_support::Slashed(path);
    userFolder.resize(userFolder.rfind('/') + 1);

    // An undisturbed cycle first: how long one takes in this build on this machine,
    // and how long its list takes from the last form's request to the end.
    const size_t kForms = kPerList / kFormEvery;
    auto start = std::chrono::steady_clock::now();
    long storeMs = 0;
    {
        CycleChild child = Spawn();
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(server.WaitForRequests(kTaxFiles, kForms, 120000));
        auto formsDone = std::chrono::steady_clock::now();
        ASSERT_TRUE(child.WaitFor('F', 120000));
        storeMs = Elapsed(formsDone);
        ASSERT_TRUE(child.Kill());
    }
    const long cycleMs = Elapsed(start);
    ASSERT_EQ(Verify(path), 1);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> anywhere(0, std::max<long>(cycleMs * 3 / 2, 50));
    std::uniform_int_distribution<long> afterForms(0, std::max<long>(storeMs, 5));
    // At least 30 kills, more (up to 50) until one has come while a list was being stored.
    const int kKills = 30, kMostKills = 50;
    int lastOffset = 1, storing = 0;
    int kill = 0;
    for (; (kill < kKills || (storing == 0 && kill < kMostKills)) && !HasFailure(); ++kill) {
        // Every other kill is timed from the last form's request: the store is a
        // short part of a cycle, which kills placed anywhere under load can all miss.
        const bool aimed = kill % 2 == 1;
        long ms = aimed ? afterForms(random) : anywhere(random);
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(ms) + " ms" +
                     (aimed ? " from the last form" : ""));
        {
            seenBefore = server.Requests("").size();
            const size_t formsBefore = server.Requests(kTaxFiles).size();
            CycleChild child = Spawn();
            ASSERT_TRUE(child.Started());
            ASSERT_TRUE(child.WaitFor('S', 60000));
            if (aimed) {
                ASSERT_TRUE(server.WaitForRequests(kTaxFiles, formsBefore + kForms, 60000));
            }
            // The random delay is the point of the test: it places the kill anywhere in its span.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            EXPECT_TRUE(child.Kill()) << "the child ended on its own";
        }
        int offset = Verify(path);
        if (KilledWhileStoring(offset)) ++storing;
        EXPECT_GE(offset, lastOffset);  // a commit is never undone
        lastOffset = offset;
    }
    EXPECT_GT(lastOffset, 1) << "no list was committed between kills: the delays never reached a commit";

    // What the killed processes left behind is theirs alone: a normal cycle stores the next list whole.
    std::vector<std::string> left = Leftovers(userFolder);
    Cycle();
    EXPECT_EQ(Verify(path), lastOffset + 1);
    EXPECT_EQ(Count("CONTENT_MSG"), (lastOffset + 1) * kPerList);
    // Staging folders of dead processes are removed, and a form folder a killed
    // ingestion placed but never committed is replaced, not downloaded into.
    for (const std::string& name : Leftovers(userFolder))
        ADD_FAILURE() << "left behind after a normal cycle: " << name;
    EXPECT_GT(storing, 0) << "no kill came while a list was being stored";
    std::cout << storing << " of " << kill << " kills while a list was being stored, " << left.size()
              << " temporary names left before the normal cycle\n";
}
