/*
 * Checks what CConfigData reads from Larkspur.ini and BusinessType.xml in the module folder and
 * what it records in AbnormalFormData.ini. A test puts a file in place through the fixture, calls
 * the config object and compares the returned text, the file left behind or the captured log.
 * Larkspur.ini may change between two calls on one object and the new values must show, whereas a
 * business type list that is not empty stays for the life of the instance. A test that needs
 * another list must therefore delete the singleton and fetch its pointer again.
 */
#include <filesystem>
#include <thread>
#include <vector>

#include "ConfigTestFixture.h"
#include "platform/base/IniFile.h"

using testing_support::LogCapture;
using testing_support::Native;

// One config object serves all the rows, so their order matters: the rows after the filled one
// expect defaults again, and a value left over from it would show there.
TEST_F(ConfigTest, LarkspurOptionsAndTheirDefaults) {
    struct Case {
        const char* content;  // null: no file
        // Text that is no number, such as "perhaps", gives the default false, just as a missing
        // key does.
        bool needUpdate;
        const wchar_t* formName;
        const wchar_t* softCode;
    } cases[] = {
        {nullptr, false, L"", L""},
        {"", false, L"", L""},
        {"[Form]\nNeedUpdateRecentForm=1\nFormName=FormA,FormB\n[Filter]\nSoftCode=SC01\n", true,
         L"FormA,FormB", L"SC01"},
        {"[Form]\nNeedUpdateRecentForm=perhaps\n", false, L"", L""},
        {"[Other]\nNeedUpdateRecentForm=1\nFormName=wrong section\nSoftCode=x\n", false, L"", L""},
        {"garbage without sections\n==\n[", false, L"", L""},
    };
    for (const Case& c : cases) {
        // Removing a file that is not there is no error, so this also works for the first row.
        // Without it the null row would read whatever file was there before.
        std::filesystem::remove(std::filesystem::u8path(ModulePath("channel/Larkspur.ini")));
        if (c.content) ModuleFile("channel/Larkspur.ini", c.content);
        const char* label = c.content ? c.content : "(missing)";
        EXPECT_EQ(config->GetNeedUpdateRecentForm(), c.needUpdate) << label;
        EXPECT_EQ(config->GetFormName(), c.formName) << label;
        EXPECT_EQ(config->GetSoftCode(), c.softCode) << label;
    }
}

// The match is case-sensitive and looks for the soft code inside the product code, not the other
// way round. An empty soft code matches nothing, which needs a rule of its own, because a plain
// substring search finds an empty string in any text.
TEST_F(ConfigTest, SoftCodeProductIsASubstringTest) {
    struct Case {
        const char* softCode;
        const wchar_t* productCode;
        bool expected;
    } cases[] = {
        {"", L"anything", false}, {"", L"", false},         {"SC01", L"xxSC01yy", true},
        {"SC01", L"SC01", true},  {"SC01", L"sc01", false}, {"SC01", L"", false},
    };
    for (const Case& c : cases) {
        ModuleFile("channel/Larkspur.ini", std::string("[Filter]\nSoftCode=") + c.softCode + "\n");
        // The product code lives in a second singleton, which TearDown deletes too, so the last
        // row's code does not reach the next test.
        CShareInfo::GetInstance()->SetProductCode(c.productCode);
        EXPECT_EQ(config->IsSoftCodeProduct(CShareInfo::GetInstance()->GetProductCode()), c.expected)
            << c.softCode << " in " << Text::ToUtf8(c.productCode);
    }
}

// The first number becomes the section and the second the key, with 1 as the value: (12, 345) is
// stored as 345=1 under [12].
TEST_F(ConfigTest, AbnormalFormDataEntriesAccumulateOncePerFile) {
    std::string path = ModulePath("channel/AbnormalFormData.ini");
    std::filesystem::remove(std::filesystem::u8path(path));
    config->MarkAbnormalFormData(12, 345);
    config->MarkAbnormalFormData(12, 345);
    config->MarkAbnormalFormData(12, 346);
    // Negative numbers and zero are ordinary names here: this call gives section [-3] with key 0.
    config->MarkAbnormalFormData(-3, 0);
    std::string text = testing_support::ReadAll(path);
    // Both searches give the same position when the text occurs once, but also when it does not
    // occur at all; the lookup of key 345 below rules out the second case.
    EXPECT_EQ(text.find("345=1"), text.rfind("345=1")) << "one entry: " << text;
    CIniFile ini;
    ini.SetFilePath(W(path));
    EXPECT_EQ(ini.GetValue(L"12", L"345", static_cast<int32_t>(0)), 1);
    EXPECT_EQ(ini.GetValue(L"12", L"346", static_cast<int32_t>(0)), 1);
    EXPECT_EQ(ini.GetValue(L"-3", L"0", static_cast<int32_t>(0)), 1);
}

// A module folder that cannot take the file (a folder stands in its place, which
// refuses the write for any user) sends the entries to the common folder, with
// one line; a module copy that takes them keeps getting them.
TEST_F(ConfigTest, AbnormalFormDataFallsBackToTheCommonFolderWhenTheModuleFolderRefusesIt) {
    const std::string moduleCopy = ModulePath("channel/AbnormalFormData.ini");
    const std::string fallback = RootPath("quarvel/common/channel/AbnormalFormData.ini");
    EXPECT_EQ(config->GetChannelFileFallbackPath(L"AbnormalFormData.ini"), Native(W(fallback)));
    // The default of 0 makes an absent entry count as not marked, so the helper can also be used
    // to show that a file did not get an entry.
    auto marked = [](const std::string& path, const wchar_t* section, const wchar_t* key) {
        CIniFile ini;
        ini.SetFilePath(Native(W(path)));
        return ini.GetValue(section, key, static_cast<int32_t>(0)) == 1;
    };
    {
        // The first half has a capture of its own, so the line expected further down can only come
        // from the calls made after the folder was put in the way.
        LogCapture log;
        config->MarkAbnormalFormData(7, 70);
        EXPECT_TRUE(marked(moduleCopy, L"7", L"70"));
        EXPECT_FALSE(testing_support::Exists(fallback));
        EXPECT_TRUE(log.MessagesOf(L"CConfigData::MarkAbnormalFormData").empty());
    }
    // The call above created this file, and a directory cannot be created under a name that a file
    // still holds.
    std::filesystem::remove(std::filesystem::u8path(moduleCopy));
    std::filesystem::create_directory(std::filesystem::u8path(moduleCopy));
    LogCapture log;
    // Two entries go to the fallback, yet one log line is expected in total: the notice belongs to
    // the change of place, not to each entry.
    config->MarkAbnormalFormData(12, 345);
    config->MarkAbnormalFormData(12, 346);
    EXPECT_TRUE(marked(fallback, L"12", L"345"));
    EXPECT_TRUE(marked(fallback, L"12", L"346"));
    EXPECT_EQ(log.MessagesOf(L"CConfigData::MarkAbnormalFormData"),
              std::vector<std::wstring>{L"the module folder is not writable, AbnormalFormData.ini is kept at " +
                                        Native(W(fallback))});
    // Once the module folder takes it again, its copy is the one written.
    std::filesystem::remove(std::filesystem::u8path(moduleCopy));
    config->MarkAbnormalFormData(13, 1);
    EXPECT_TRUE(marked(moduleCopy, L"13", L"1"));
    // The fallback file still exists with its two older entries, so this checks that the new entry
    // went to one place only.
    EXPECT_FALSE(marked(fallback, L"13", L"1"));
}

// Adding an entry to a shared file means reading, changing and writing it. Without mutual
// exclusion one thread would write back a copy that lacks another thread's entry, and the total
// would fall below 40.
TEST_F(ConfigTest, AbnormalFormDataWritersDoNotLoseEntries) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // The thread number is captured by value, since the loop variable changes while the
            // threads run. Each thread has its own section, so the 4 times 10 entries are all
            // distinct.
            for (int f = 0; f < 10; ++f) config->MarkAbnormalFormData(t, f);
        });
    for (auto& thread : threads) thread.join();
    CIniFile ini;
    ini.SetFilePath(W(ModulePath("channel/AbnormalFormData.ini")));
    // A stored entry reads as 1 and a lost one as the default 0, so the sum is the number of
    // entries that survived.
    int found = 0;
    for (int t = 0; t < 4; ++t)
        for (int f = 0; f < 10; ++f)
            found +=
                ini.GetValue(std::to_wstring(t).c_str(), std::to_wstring(f).c_str(), static_cast<int32_t>(0));
    EXPECT_EQ(found, 40);
}

TEST_F(ConfigTest, NotifyBizTypesCollectProcessType10AndAreCachedOnceFound) {
    std::string path = ModuleFile("config/BusinessType.xml",
                                  "<types><row ProcessType=\"10\" BusinessType=\"A\"/>"
                                  "<row ProcessType=\"11\" BusinessType=\"X\"/>"
                                  "<row ProcessType=\"10\" BusinessType=\"\"/>"
                                  "<g><row ProcessType=\"10\" BusinessType=\"B\"/></g></types>");
    // The row of type 11 is skipped, the empty BusinessType still takes a place between the
    // commas, and the row nested in a group is found as well.
    EXPECT_EQ(config->GetNotifyBizTypes(), L"A,,B");
    ModuleFile("config/BusinessType.xml", "<types><row ProcessType=\"10\" BusinessType=\"C\"/></types>");
    EXPECT_EQ(config->GetNotifyBizTypes(), L"A,,B") << "kept until restart";
    (void)path;
}

// Every row after the first adds a comma, whatever the first one held.
TEST_F(ConfigTest, NotifyBizTypesJoinByPosition) {
    struct Case {
        // For "", "", "C" the second and third rows each put a comma in front, which gives ",,C".
        // A join that added commas only once some text was there would give "C".
        std::vector<const char*> types;
        const wchar_t* expected;
    } cases[] = {
        {{"", "B"}, L",B"},
        {{"", "", "C"}, L",,C"},
        {{"", ""}, L","},
        {{"A", "", "B"}, L"A,,B"},
    };
    for (const Case& c : cases) {
        std::string xml = "<types>";
        for (const char* type : c.types) xml += std::string("<row ProcessType=\"10\" BusinessType=\"") + type + "\"/>";
        ModuleFile("config/BusinessType.xml", xml + "</types>");
        Singleton<CConfigData>::DeleteInstance();  // the list is kept until restart
        // The old pointer is dangling once the instance is deleted, so it has to be fetched again
        // before the next call.
        config = CConfigData::GetInstance();
        EXPECT_EQ(config->GetNotifyBizTypes(), c.expected) << xml;
    }
}

// Walks through a missing file, a file cut off inside a tag, a valid file without a matching row
// and a good file. An empty result is not kept, so the last step finds B without a new instance.
TEST_F(ConfigTest, NotifyBizTypesEmptyResultsAreReadAgain) {
    LogCapture log;
    std::filesystem::remove(std::filesystem::u8path(ModulePath("config/BusinessType.xml")));
    EXPECT_EQ(config->GetNotifyBizTypes(), L"");
    std::string path = ModuleFile("config/BusinessType.xml", "<types><row ProcessType=\"10\"");
    EXPECT_EQ(config->GetNotifyBizTypes(), L"");
    ModuleFile("config/BusinessType.xml", "<types><row ProcessType=\"11\" BusinessType=\"X\"/></types>");
    EXPECT_EQ(config->GetNotifyBizTypes(), L"");
    ModuleFile("config/BusinessType.xml", "<types><row ProcessType=\"10\" BusinessType=\"B\"/></types>");
    EXPECT_EQ(config->GetNotifyBizTypes(), L"B");
    // Only the first two steps are logged. A valid file that simply has no row of type 10 is not
    // an error and adds no line.
    EXPECT_EQ(log.MessagesOf(L"CConfigData::GetNotifyBizTypes"),
              (std::vector<std::wstring>{L"业务类型配置文件不存在", L"打开业务类型 xml配置文件失败，文件名=" +
                                                                        W(testing_support::Native(path))}));
}

// SetUp has just made a new instance, so no list is kept yet and the six threads compete for the
// first fill. An unguarded fill could show half a list or the same types twice.
TEST_F(ConfigTest, NotifyBizTypesFirstFillIsOneWholeList) {
    ModuleFile("config/BusinessType.xml",
               "<types><row ProcessType=\"10\" BusinessType=\"A\"/><row ProcessType=\"10\" "
               "BusinessType=\"B\"/></types>");
    // The slots exist before the first thread starts and each thread writes only its own, so the
    // results need no lock.
    std::vector<std::wstring> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = config->GetNotifyBizTypes(); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, L"A,B");
}

// The codes are text, not numbers: each begins with a zero that a numeric type would drop.
TEST_F(ConfigTest, FamilyCodesAreTheThreeFixedCodes) {
    EXPECT_EQ(config->GetFamilyCode1(), L"05218307264915");
    EXPECT_EQ(config->GetFamilyCode2(), L"05839461728306");
    EXPECT_EQ(config->GetFamilyCode3(), L"05947152836947");
}
