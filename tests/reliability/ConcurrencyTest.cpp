// Two cycles of one user (the host's pull and the timer's), a cycle of another
// user and eight host threads calling store and host operations, all at once
// against a slow server: no write waits out the database lock, none is lost,
// and each user's rows stay in that user's database.
#include <httplib.h>

#include <atomic>
#include <chrono>

#include "SyncFixture.h"
#include "entry/ChannelProxy.h"
#include "platform/base/Text.h"

using namespace synctest;
using testing_support::LogCapture;

namespace {

constexpr const wchar_t* kOther = L"user-b";
constexpr const wchar_t* kOtherTaxpayer = L"91330000BBBB";

// Ids of the first user's activities lie below this, the other user's above it.
constexpr int kOtherIds = 500000;

}  // namespace

class ConcurrencyTest : public SyncTest {};

TEST_F(ConcurrencyTest, CyclesOfTwoUsersAndEightHostThreadsLoseNoWriteAndMixNoRows) {
    WriteChannelXml(10000, 50);  // the timer's task pulls for the current user too
    // A slow server: each list and each form template takes its time.
    std::string archive = Zip("Quarterly.xml", "<cellformData/>");
    server.On(kTaxFiles, [archive](const httplib::Request&, httplib::Response& out) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        out.set_content(archive, "application/zip");
    });
    server.On(kTaxList, [](const httplib::Request& in, httplib::Response& out) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int offset = std::atoi(in.get_param_value("offset").c_str());
        int base = (in.get_param_value("nsrsbh") == "91330000BBBB" ? kOtherIds : 0) + offset * 20;
        std::string activities = FormActivity(base + 1);
        for (int i = 2; i <= 20; ++i) activities += "," + Activity(base + i);
        out.set_content(List(offset + 1, activities), "application/json");
    });
    ASSERT_TRUE(proxy->SetUserInfo(kAccount, kTaxpayer, L"g", L"p", L"pos", kToken, L"k|1"));
    Cycle();
    std::vector<std::wstring> messages;
    for (int row = 1; row <= 8; ++row)
        messages.push_back(Text::FromUtf8(
            Scalar("select ID from CONTENT_MSG order by ID limit 1 offset " + std::to_string(row - 1))));
    for (const std::wstring& message : messages) ASSERT_FALSE(message.empty()) << Count("CONTENT_MSG");

    LogCapture log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> lost{0}, failed{0};
    std::vector<int> added(8, 0);
    std::vector<std::thread> hosts;
    for (int t = 0; t < 8; ++t) {
        hosts.emplace_back([&, t] {
            const wchar_t* message = messages[t].c_str();
            int msgId = std::stoi(messages[t]);
            for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
                bool ok = proxy->UpdateReadState(message, n % 2) && proxy->UpdateContentState(message, n);
                CUploadFileInfo file;
                file.msgId = msgId;
                file.storedName = Text::Format(L"host-%d-%d.xls", t, n).c_str();
                file.fileShowName = file.storedName;
                ok = proxy->AddFileInfo(&file) && ok;
                if (file.fileId > 0) ++added[t];
                CActivity activity;
                ok = proxy->GetActivityDetail(message, &activity) && ok;
                if (activity.readState != (n % 2 == 1) || activity.handleState != n) ++lost;
                bool found = false;
                for (int i = 0; i < activity.uploadFiles.GetSize(); ++i)
                    found = found || activity.uploadFiles.GetAt(i)->fileId == file.fileId;
                if (!found) ++lost;
                BaseLib::CList<CDownLoadFileInfo> files;
                BaseLib::CTString taxpayers;
                ok = proxy->GetDownloadFileList(message, &files) &&
                     proxy->GetTaxpayerList(0, 0, &taxpayers) && ok;
                if (!ok) ++failed;
            }
        });
    }
    // The host's pulls for its current user and, on a task of its own, cycles of
    // another user (a pull through the facade would make that user the current one).
    CChannelTask* other = CChannelProxy::GetInstance()->FindOrCreateTask(kOther, kOtherTaxpayer, L"", L"", 0);
    while (std::chrono::steady_clock::now() < deadline) {
        Pull();
        other->GetRemoteData(kOther, kOtherTaxpayer, L"tok-bbbb", L"ak-hidden|1700000000", 0, L"3300",
                             L"x05839461728306y");
        handler.WaitFinished(handler.Of("finished").size() + 1, 50);  // paces the loop only
    }
    for (std::thread& host : hosts) host.join();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(WaitIdle(kOther, kOtherTaxpayer));

    EXPECT_EQ(lost, 0);
    EXPECT_EQ(failed, 0);
    for (const std::wstring& line : log.Messages())
        EXPECT_EQ(line.find(L"database is locked"), std::wstring::npos) << Text::ToUtf8(line);
    for (int t = 0; t < 8; ++t) {
        EXPECT_GT(added[t], 0);
        EXPECT_EQ(Count("CHNL_COMMON_FILE_UPLOAD where STORED_NAME like 'host-" + std::to_string(t) + "-%'"),
                  added[t]);
    }
    // Both users' cycles ran, each into its own database only.
    EXPECT_GT(Count("CONTENT_MSG"), 20);
    EXPECT_GT(Count("CONTENT_MSG", kOther), 0);
    EXPECT_EQ(Count("CONTENT_MSG where ACTIVITY_ID > " + std::to_string(kOtherIds)), 0);
    EXPECT_EQ(Count("CONTENT_MSG where ACTIVITY_ID <= " + std::to_string(kOtherIds), kOther), 0);
    EXPECT_EQ(Count("CHNL_COMMON_FILE_UPLOAD where STORED_NAME like 'host-%'", kOther), 0);
}
