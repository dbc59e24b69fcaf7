// Files another program holds without sharing (a virus scanner, the host's
// viewer): a download over one, the user's database and the template
// database fail, and the log names the cause. Only Windows lets a program
// hold a file so.
#include "HostOpsFixture.h"
#include "config/ConfigData.h"
#include "platform/sqlite/CppSQLite3Pool.h"
#include "platform/base/Text.h"

using testing_support::HeldFile;
using testing_support::LogCapture;

namespace {

const wchar_t kHeld[] = L"held by another program";

// Every line of the capture, for the failure message.
std::string Joined(const LogCapture& log) {
    std::wstring all;
    for (const std::wstring& line : log.Messages()) all += line + L"\n";
    return Text::ToUtf8(all);
}

bool Mentions(const LogCapture& log, const wchar_t* function, const std::wstring& text) {
    for (const std::wstring& line : function ? log.MessagesOf(function) : log.Messages())
        if (line.find(text) != std::wstring::npos) return true;
    return false;
}

}  // namespace

TEST_F(HostOpsTest, AHeldDownloadTargetFailsWithItsCause) {
    const int32_t msgId = StoreActivity(SampleActivity(7007, 0));
    server.AnswerAll("first");
    CUploadFileInfo file = RegisteredCommonFile(msgId, L"g/held.pdf");
    ASSERT_TRUE(proxy->DownloadFile(&file, 0));
    HeldFile held;
    if (!held.Hold(Text::ToUtf8(file.filePath.Str() + file.storedName.Str())))
        GTEST_SKIP() << "no program can hold a file without sharing here";
    server.AnswerAll("second");
    LogCapture log;
    EXPECT_FALSE(proxy->DownloadFile(&file, 0));
    EXPECT_TRUE(Mentions(log, nullptr, L"cannot move the download into place: held by another program")) << Joined(log);
}

TEST_F(HostOpsTest, AHeldDatabaseFailsWithItsCause) {
    const int32_t msgId = StoreActivity(SampleActivity(7008, 1));
    const UserSession session = Session();
    if (session.connections) session.connections->CloseAll();
    HeldFile held;
    if (!held.Hold(Text::ToUtf8(session.dbPath))) GTEST_SKIP() << "no program can hold a file without sharing here";
    LogCapture log;
    BaseLib::CList<CDownLoadFileInfo> files;
    EXPECT_FALSE(proxy->GetDownloadFileList(std::to_wstring(msgId).c_str(), &files));
    EXPECT_TRUE(Mentions(log, nullptr, kHeld)) << Joined(log);
}

TEST_F(HostOpsTest, AHeldTemplateDatabaseFailsWithItsCause) {
    HeldFile held;
    if (!held.Hold(module.module().File("data/content.db")))
        GTEST_SKIP() << "no program can hold a file without sharing here";
    LogCapture log;
    BaseLib::CTString path;
    proxy->GetDBName(L"acct-new", &path);
    EXPECT_TRUE(Mentions(log, L"CConfigData::GetDBName", kHeld)) << Joined(log);
}
