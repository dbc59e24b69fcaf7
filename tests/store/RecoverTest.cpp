// A damaged user database is moved aside, never deleted, and the template
// takes its place; a sound or missing one is left as it is.
#include <filesystem>
#include <string>

#include "StoreFixture.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "store/DBHelper.h"

using testing_support::Exists;
using testing_support::LogCapture;
using testing_support::ReadAll;

namespace {

// Runs CDBHelper::RecoverIfCorrupt on damaged, sound, busy and missing databases. The tests write
// bytes straight over the user's database, call the recovery, then compare the database, the copy
// moved aside and the log lines. True means either that the template took over or that nothing
// needed doing; false is expected when damage is found and there is no template. The helper here
// replaces the whole file in binary mode, and its ASSERT ends only the helper, not the calling
// test.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = FileSys::OpenStream(Text::FromUtf8(path), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Files beside the database whose names start with its own.
std::vector<std::string> Beside(const std::string& db) {
    std::vector<std::string> names;
    std::filesystem::path path = std::filesystem::u8path(db);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        std::string name = entry.path().filename().u8string();
        // rfind from position 0 is a prefix test, so the list holds the database itself as well as
        // its \"-wal\" and \".corrupt-\" companions.
        if (name.rfind(path.filename().u8string(), 0) == 0) names.push_back(name);
    }
    // A directory is listed in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(StoreTest, ADamagedDatabaseIsMovedAsideAndReplacedByTheTemplate) {
    const std::string db = FileSys::ToNative(dbName);
    const std::string templ = ReadAll(FileSys::ToNative(CConfigData::GetInstance()->GetTemplateDBPath()));
    // The loop below overwrites bytes 8192 to 12287, which must lie inside the file.
    ASSERT_GT(templ.size(), 3 * 4096u);
    std::string damagedPages = templ;
    // The SQLite header at the start stays intact, so this damage shows only when the content
    // further in is checked.
    for (size_t i = 2 * 4096; i < 3 * 4096; ++i) damagedPages[i] = '\x55';
    // The empty case matters because SQLite itself takes a file of zero bytes for a valid database
    // without tables, so opening it raises no error.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a database", "this text was never a database, though it is long enough to have a header"},
        {"empty", ""},
        {"damaged pages", damagedPages},
    };
    Clock::SetFixed(1714550400);  // 2024-05-01 08:00:00 UTC
    std::tm local{};
    ASSERT_TRUE(Clock::LocalNow(local));
    char stamp[32];
    // The stamp is in local time, so it is computed here rather than written out; on a machine set
    // to UTC it is 20240501-080000.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands still, so a file kept by the previous case would already hold the
        // expected name and push this one to a numbered name.
        for (const std::string& old : Beside(db))
            std::filesystem::remove(std::filesystem::u8path(db).parent_path() / std::filesystem::u8path(old));
        WriteBytes(db, c.bytes);
        WriteBytes(db + "-wal", "the damaged file's journal");
        LogCapture log;
        EXPECT_TRUE(CDBHelper::RecoverIfCorrupt(dbName));
        EXPECT_EQ(ReadAll(db), templ);
        std::string aside = db + ".corrupt-" + stamp;
        EXPECT_EQ(ReadAll(aside), c.bytes) << "kept, not deleted";
        // SQLite finds a journal by the database's name plus \"-wal\", so the journal has to be
        // renamed along with the file to stay paired with it.
        EXPECT_EQ(ReadAll(aside + "-wal"), "the damaged file's journal");
        EXPECT_FALSE(Exists(db + "-wal")) << "an old journal must not be replayed into the fresh copy";
        std::vector<std::wstring> lines = log.MessagesOf(L"CDBHelper::RecoverIfCorrupt");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(L"moved aside to " + Text::FromUtf8(aside) + L" and replaced"),
                  std::wstring::npos)
            << Text::ToUtf8(lines[0]);
    }
    // A second damage within the same second does not overwrite the first one kept.
    WriteBytes(db, "damaged again");
    // The last case of the loop left its file under this stamp, so the name is taken and \"-1\" is
    // appended.
    EXPECT_TRUE(CDBHelper::RecoverIfCorrupt(dbName));
    EXPECT_EQ(ReadAll(db + ".corrupt-" + stamp + "-1"), "damaged again");
}

TEST_F(StoreTest, ASoundOrMissingDatabaseIsLeftAlone) {
    const std::string db = FileSys::ToNative(dbName);
    StoreActivity(*std::unique_ptr<CActivity>(SampleActivity(7)));
    std::string before = ReadAll(db);
    LogCapture log;
    EXPECT_TRUE(CDBHelper::RecoverIfCorrupt(dbName));
    // Comparing the bytes shows that the check itself writes nothing into a sound database.
    EXPECT_EQ(ReadAll(db), before);
    for (const std::string& name : Beside(db)) EXPECT_EQ(name.find(".corrupt"), std::string::npos) << name;
    EXPECT_EQ(Count(L"CONTENT_MSG"), 1);

    // A database another connection is writing is read as a snapshot, not judged damaged.
    CppSQLite3DBU writer;
    writer.open(dbName);
    // BEGIN IMMEDIATE takes the write lock at once, so the recovery check runs while another
    // connection holds it with an uncommitted delete.
    writer.execDML(L"BEGIN IMMEDIATE;");
    writer.execDML(L"DELETE FROM CONTENT_MSG;");
    EXPECT_TRUE(CDBHelper::RecoverIfCorrupt(dbName));
    writer.execDML(L"ROLLBACK;");
    writer.close();
    // The rollback brings the row back; a count of 1 also shows that the template did not replace
    // the file meanwhile.
    EXPECT_EQ(Count(L"CONTENT_MSG"), 1);

    std::wstring missing = dbName + L".none";
    EXPECT_TRUE(CDBHelper::RecoverIfCorrupt(missing));
    EXPECT_FALSE(FileSys::IsPathFind(missing));
    // The capture began before the first call, so this covers the sound, the busy and the missing
    // database together.
    EXPECT_TRUE(log.MessagesOf(L"CDBHelper::RecoverIfCorrupt").empty());
}

TEST_F(StoreTest, ADamagedDatabaseWithoutATemplateStaysWhereItIs) {
    const std::string db = FileSys::ToNative(dbName);
    std::filesystem::remove(std::filesystem::u8path(FileSys::ToNative(CConfigData::GetInstance()->GetTemplateDBPath())));
    WriteBytes(db, "not a database at all, and nothing to replace it with");
    LogCapture log;
    EXPECT_FALSE(CDBHelper::RecoverIfCorrupt(dbName));
    // Without a replacement the damaged file is not even moved aside, but the failure still leaves
    // one log line.
    EXPECT_EQ(ReadAll(db), "not a database at all, and nothing to replace it with");
    EXPECT_EQ(log.MessagesOf(L"CDBHelper::RecoverIfCorrupt").size(), 1u);
}
