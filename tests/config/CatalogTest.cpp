#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ConfigTestFixture.h"

namespace {

std::string Catalog(const std::string& rows) {
    return "<?xml version=\"1.0\"?>\n<catalog>\n" + rows + "</catalog>\n";
}

// Gives the file an old timestamp, as a catalog has once it is deployed.
void SetMtime(const std::string& path, std::time_t seconds, long nanoseconds) {
    ASSERT_TRUE(testing_support::SetModifiedTime(path, seconds, nanoseconds));
}

// Rewrites the file in place (same inode) with the given timestamp.
void Rewrite(const std::string& path, const std::string& content, std::time_t seconds) {
    FILE* f = FileSys::OpenStream(Text::FromUtf8(path), "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
    SetMtime(path, seconds, 0);
}

}  // namespace

class CatalogTest : public ConfigTest {
protected:
    std::string WriteSql(const std::string& rows) {
        return ModuleFile("channel/ChannelSQL.xml", Catalog(rows));
    }
};

TEST_F(CatalogTest, LookupMatchesTheFirstRowOfTheExactId) {
    WriteSql(
        "<row id=\"ADD_ACTIVITY\" value=\"INSERT INTO T VALUES (?, ?)\"/>\n"
        "<row id=\"ADD_ACTIVITY\" value=\"second\"/>\n"
        "<row id=\"EMPTY_VALUE\" value=\"\"/>\n"
        "<row id=\"NO_VALUE\"/>\n"
        "<row id=\"ESCAPED\" value=\"a &lt; b AND c = &apos;&amp;&apos;\"/>\n"
        "<group><row id=\"NESTED\" value=\"deep\"/></group>\n");
    struct Case {
        const wchar_t* id;
        const wchar_t* expected;
    } cases[] = {
        {L"ADD_ACTIVITY", L"INSERT INTO T VALUES (?, ?)"},
        {L"add_activity", L""},
        {L"EMPTY_VALUE", L""},
        {L"NO_VALUE", L""},
        {L"ESCAPED", L"a < b AND c = '&'"},
        {L"NESTED", L"deep"},
        {L"MISSING", L""},
        {L"IT'S", L""},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(config->GetSQL(c.id), c.expected) << c.id;
}

TEST_F(CatalogTest, TheTwoCatalogsAreSeparateNameSpaces) {
    WriteSql("<row id=\"GET_FEEDBACK_INFO\" value=\"SELECT 1\"/>");
    ModuleFile("channel/WebAPI.xml", Catalog("<row id=\"GET_FEEDBACK_INFO\" value=\"/feedback\"/>"));
    EXPECT_EQ(config->GetSQL(L"GET_FEEDBACK_INFO"), L"SELECT 1");
    EXPECT_EQ(config->GetWebApi(L"GET_FEEDBACK_INFO"), L"/feedback");
}

TEST_F(CatalogTest, AnEditedCatalogTakesEffectAtTheNextLookup) {
    // Two edits of the same size inside one timestamp tick keep the identity;
    // a file that recent is read again rather than trusted.
    std::time_t now = std::time(nullptr);
    std::string path = WriteSql("<row id=\"A\" value=\"one\"/>");
    SetMtime(path, now, 0);
    EXPECT_EQ(config->GetSQL(L"A"), L"one");
    WriteSql("<row id=\"A\" value=\"two\"/>");
    SetMtime(path, now, 0);
    EXPECT_EQ(config->GetSQL(L"A"), L"two");

    // A settled file: an edit shows through its new timestamp.
    SetMtime(path, 1700000000, 0);
    EXPECT_EQ(config->GetSQL(L"A"), L"two");
    WriteSql("<row id=\"A\" value=\"3ee\"/>");
    SetMtime(path, 1700000000, testing_support::FileTimeTick());  // one step of the file clock later
    EXPECT_EQ(config->GetSQL(L"A"), L"3ee");

    // A replaced file (new inode) with the same size and timestamp is noticed too.
    std::string fresh = ModuleFile("channel/new.xml", Catalog("<row id=\"A\" value=\"4ff\"/>"));
    SetMtime(fresh, 1700000000, testing_support::FileTimeTick());
    ASSERT_TRUE(FileSys::MoveTo(Text::FromUtf8(fresh), Text::FromUtf8(path)));
    EXPECT_EQ(config->GetSQL(L"A"), L"4ff");
}

TEST_F(CatalogTest, AnUnchangedSettledCatalogIsNotParsedAgain) {
    std::string path = WriteSql("<row id=\"A\" value=\"old\"/>");
    SetMtime(path, 1700000000, 5);
    EXPECT_EQ(config->GetSQL(L"A"), L"old");
    // Same bytes count, inode and timestamp: only a re-parse could see "new".
    WriteSql("<row id=\"A\" value=\"new\"/>");
    SetMtime(path, 1700000000, 5);
    EXPECT_EQ(config->GetSQL(L"A"), L"old");
}

TEST_F(CatalogTest, MissingOrBrokenCatalogGivesEmpty) {
    ModuleFile("channel/WebAPI.xml", Catalog("<row id=\"RECEIPT\" value=\"/receipt\"/>"));
    EXPECT_EQ(config->GetWebApi(L"RECEIPT"), L"/receipt");
    std::filesystem::remove(std::filesystem::u8path(ModulePath("channel/WebAPI.xml")));
    EXPECT_EQ(config->GetWebApi(L"RECEIPT"), L"") << "deleted while running";
    for (const char* broken : {"", "<catalog><row id=\"RECEIPT\" value=\"/receipt\">", "\xff\xfe garbage"}) {
        ModuleFile("channel/WebAPI.xml", broken);
        EXPECT_EQ(config->GetWebApi(L"RECEIPT"), L"") << broken;
    }
}

TEST_F(CatalogTest, ACatalogThatCouldNotBeReadIsReadAgain) {
    // A version that failed to read must not stick to the file's identity: here a
    // damaged copy is mended in place with the same size and timestamp, as a
    // passing failure (no descriptor left, a permission fixed) leaves it unchanged.
    std::string good = Catalog("<row id=\"A\" value=\"one\"/>");
    std::string damaged = good;
    damaged.replace(damaged.rfind("</catalog>"), 10, "</catalo!>");
    std::string path = WriteSql("<row id=\"A\" value=\"one\"/>");
    Rewrite(path, damaged, 1700000000);
    EXPECT_EQ(config->GetSQL(L"A"), L"");
    Rewrite(path, good, 1700000000);
    EXPECT_EQ(config->GetSQL(L"A"), L"one") << "a failed read must not stick to an unchanged identity";
}

TEST_F(CatalogTest, ConcurrentLookupsDuringEditsSeeOneVersion) {
    std::string path = WriteSql("<row id=\"A\" value=\"v0\"/>");
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int i = 1; i <= 200; ++i) {
            std::string next = ModuleFile(
                "channel/next.xml", Catalog("<row id=\"A\" value=\"v" + std::to_string(i % 2) + "\"/>"));
            FileSys::MoveTo(Text::FromUtf8(next), Text::FromUtf8(path));
        }
        stop = true;
    });
    bool consistent = true;
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                std::wstring v = config->GetSQL(L"A");
                if (v != L"v0" && v != L"v1") ++bad;
            }
        });
    editor.join();
    for (auto& t : readers) t.join();
    consistent = bad == 0;
    EXPECT_TRUE(consistent);
}

// Statements written as formats are kept with a "?" for each conversion, in
// order; text without conversions, the deployed catalog's included, is kept.
TEST_F(CatalogTest, FormatConversionsBecomeBoundParameters) {
    WriteSql(
        "<row id=\"QUOTED\" value=\"SELECT * FROM T WHERE A='%s' AND B=%d AND C=%ld AND D=%s\"/>\n"
        "<row id=\"PERCENT\" value=\"SELECT * FROM T WHERE A LIKE '%%' || '%s' || '%%'\"/>\n"
        "<row id=\"BOUND\" value=\"UPDATE T SET A = ?1, B = ?2 WHERE C = ?1\"/>\n"
        "<row id=\"OTHER\" value=\"SELECT '%x', '% s', 5 % 2, '%s\"/>\n");
    struct Case {
        const wchar_t* id;
        const wchar_t* expected;
    } cases[] = {
        {L"QUOTED", L"SELECT * FROM T WHERE A=? AND B=? AND C=? AND D=?"},
        {L"PERCENT", L"SELECT * FROM T WHERE A LIKE '%' || ? || '%'"},
        {L"BOUND", L"UPDATE T SET A = ?1, B = ?2 WHERE C = ?1"},
        {L"OTHER", L"SELECT '%x', '% s', 5 % 2, '?"},
    };
    for (const Case& c : cases) EXPECT_EQ(config->GetSQL(c.id), c.expected) << c.id;
    EXPECT_EQ(config->GetWebApi(L"NONE"), L"");
}
