// A whole synchronization cycle through the facade against a loopback channel
// server: both origins, activity pages by offset, feedback, a zipped form
// template, the rows, files and notifications, and the failure table.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <filesystem>

#include "SyncFixture.h"
#include "TestOs.h"
#include "platform/base/Text.h"
#include "platform/os/Clock.h"

using namespace synctest;
using testing_support::LogCapture;

namespace {

std::string KestrelActivity(int id) {
    return Activity(
        id,
        R"(,"appointment":"{\"productList\":[{\"productId\":\"p1\",\"softList\":[{\"softId\":\"05839461728306\"}]}]}")");
}

std::vector<Event> Contents(const synctest::RecordingHandler& handler, int origin) {
    std::vector<Event> result;
    for (const Event& event : handler.Of("content"))
        if (event.origin == origin) result.push_back(event);
    return result;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The cycle's summary lines among the captured ones.
std::vector<std::wstring> SummaryLines(const LogCapture& log) {
    std::vector<std::wstring> lines;
    for (const std::wstring& message : log.MessagesOf(L"CChannelTask::Process"))
        if (message.rfind(L"cycle summary ", 0) == 0) lines.push_back(message);
    return lines;
}

}  // namespace

class CycleTest : public SyncTest {};

TEST_F(CycleTest, TheSummaryTellsAnUnreachableServerAndASkippedKestrelPullApart) {
    // Nothing listens at the address: every request fails to connect, and the
    // kestrel activity list is never sent without an app key.
    WriteChannelXml(2000, -1, "http://127.0.0.1:1");
    LogCapture log;
    Pull(kAccount, kTaxpayer, kToken, L"areaCode=3300;productCode=x05839461728306y;");
    ASSERT_TRUE(handler.WaitFinished(1));
    std::vector<std::wstring> summary = SummaryLines(log);
    ASSERT_EQ(summary.size(), 1u);
    const std::wstring& line = summary[0];
    EXPECT_EQ(line.rfind(L"cycle summary taxpayer=91330000SYNC | origin=0 requests=2 failed=2 stored=0 "
                         L"announced=0 reason=\"could not connect to 127.0.0.1:",
                         0),
              0u)
        << Narrow(line);
    EXPECT_NE(line.find(L"| origin=1 requests=1 failed=1 stored=0 announced=0 reason=\"could not connect"),
              std::wstring::npos)
        << Narrow(line);
    EXPECT_NE(line.find(L"skipped=\"no app key in the pull's settings\""), std::wstring::npos);
    EXPECT_NE(line.find(L" | ms="), std::wstring::npos);
    // The line is in the file by the time the host hears the cycle ended.
    std::FILE* file = std::fopen((fixture.root().path() + "log/skiffline.log").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string text(1 << 20, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file));
    std::fclose(file);
    EXPECT_NE(text.find("cycle summary taxpayer=91330000SYNC"), std::string::npos);
}

TEST_F(CycleTest, WholeCycleStoresAnnouncesAndTheNextStartsFromTheStoredOffsets) {
    ServeForms();
    server.Reply(kTaxList, List(5, FormActivity(101) + "," + Activity(102)));
    server.Reply(kTaxFeedback,
                 Feedback(3, R"({"activityId":101,"feedbackType":"9","feedbackDesc":"seen"},)"
                             R"({"activityId":101,"feedbackType":"2","payload":[{"fileName":"Quarterly",)"
                             R"("filePath":"back/q-data.xml","fileType":"1","fileId":31}]})"));
    server.Reply(kKestrelList, SyncTest::Envelope(R"({"offset":9,"package":[)" + KestrelActivity(201) + "]}",
                                                  "00000000", "2024-03-02 09:30:00"));
    Cycle();

    // On the wire: first pulls from "0", with the user's identity.
    auto tax = server.Requests(kTaxList);
    ASSERT_EQ(tax.size(), 1u);
    EXPECT_EQ(tax[0].Param("offset"), "0");
    EXPECT_EQ(tax[0].Param("nsrsbh"), "91330000SYNC");
    EXPECT_NE(tax[0].userAuth.find("tok-secret-77"), std::string::npos);
    auto kestrel = server.Requests(kKestrelList);
    ASSERT_EQ(kestrel.size(), 1u);
    EXPECT_EQ(kestrel[0].Param("offset"), "0");
    EXPECT_EQ(kestrel[0].Param("appKey"), "ak-hidden");
    EXPECT_EQ(server.Requests(kTaxFeedback).at(0).Param("offset"), "0");
    EXPECT_EQ(server.Requests(kKestrelFeedback).size(), 1u);
    // The list's one template comes on the connection the list came on: no connection of its own.
    auto files = server.Requests(kTaxFiles);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].Param("fileName"), "forms/q.zip");
    EXPECT_EQ(files[0].remotePort, tax[0].remotePort);

    // Notifications in order: one per activity pull, the feedback activities, then the end.
    std::vector<Event> events = handler.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "content");
    EXPECT_EQ(events[0].origin, 0);
    EXPECT_EQ(events[0].activityIds, (std::vector<int>{101, 102}));
    EXPECT_EQ(events[0].taxpayerNo, kTaxpayer);
    EXPECT_EQ(events[1].origin, 0);
    EXPECT_EQ(events[1].names, L"A101反馈");
    EXPECT_EQ(events[2].origin, 1);
    EXPECT_EQ(events[2].activityIds, (std::vector<int>{201}));
    EXPECT_EQ(events[3].kind, "finished");
    EXPECT_EQ(events[3].taxpayerNo, kTaxpayer);

    // Rows: the activities (and the feedback activity), offsets, feedback, the form and fixed file.
    EXPECT_EQ(Count("CONTENT_MSG where ORIGIN=0"), 3);
    EXPECT_EQ(Count("CONTENT_MSG where ORIGIN=1 and ACTIVITY_ID=201"), 1);
    EXPECT_EQ(Scalar("select OFFSET from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), "5");
    EXPECT_EQ(Scalar("select OFFSET from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=1"), "9");
    EXPECT_EQ(Scalar("select OFFSET from CHNL_FEEDBACK_DOWNLOAD where ORIGIN=0"), "3");
    EXPECT_EQ(Count("CHNL_FEEDBACK_DOWNLOAD where ORIGIN=1"), 0);  // no items: the offset stays
    EXPECT_EQ(Count("CHNL_FEEDBACK_INFO"), 1);                     // type "2" is not stored
    EXPECT_EQ(Count("CHNL_COMMON_FILE_UPLOAD where RULE_ID=8"), 1);
    EXPECT_EQ(Count("CHNL_DOWNLOAD_FILE"), 1);  // the ordinary file; the form has a row of its own

    // The form: unpacked template, then the feedback's data file saved beside it and recorded.
    std::string folder = Scalar("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where RULE_ID=7");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(testing_support::Exists(folder + "Quarterly.xml"));
    EXPECT_EQ(Scalar("select STORED_NAME from CHNL_COLLECT_FILE_UPLOAD where RULE_ID=7"), "q-data.xml");
    EXPECT_EQ(Scalar("select FILE_STATE from CHNL_COLLECT_FILE_UPLOAD where RULE_ID=7"), "3");
    EXPECT_TRUE(testing_support::Exists(folder + "q-data.xml"));
    EXPECT_EQ(Count("CHNL_COLLECT_FILE_UPLOAD"), 1);

    // The server time of the last activity-list reply.
    EXPECT_EQ(std::wstring(proxy->GetServerTime().GetString()), L"2024-03-02 09:30:00");

    // The next cycle starts from the stored offsets and stores nothing twice.
    server.Reply(kTaxList, List(5, ""));
    server.Reply(kTaxFeedback, Feedback(3, ""));
    server.Reply(kKestrelList, List(9, ""));
    Cycle(1);
    EXPECT_EQ(server.Requests(kTaxList).at(1).Param("offset"), "5");
    EXPECT_EQ(server.Requests(kKestrelList).at(1).Param("offset"), "9");
    EXPECT_EQ(server.Requests(kTaxFeedback).at(1).Param("offset"), "3");
    EXPECT_EQ(Count("CONTENT_MSG"), 4);
}

// A form file the store refuses (here a server path ending in "/") costs its
// activity only the template: the page is stored whole and the next pull
// asks for the page after it, not for the same one again.
TEST_F(CycleTest, ARefusedFormFileAmongGoodOnesStoresTheRestAndTheNextPullMovesOn) {
    ServeForms();
    std::string refused = FormActivity(302);
    refused.replace(refused.find("forms/q.zip"), 11, "forms/");
    // A rule of its own: a form without a template takes the folder of an earlier form of its rule.
    refused.replace(refused.find("\"ruleId\":7,"), 11, "\"ruleId\":17,");
    server.Reply(kTaxList, List(7, FormActivity(301) + "," + refused + "," + Activity(303)));
    LogCapture log;
    Cycle();
    EXPECT_EQ(Scalar("select group_concat(ACTIVITY_ID) from CONTENT_MSG where ORIGIN=0"), "301,302,303");
    EXPECT_EQ(Scalar("select OFFSET from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), "7");
    EXPECT_EQ(Count("CHNL_COLLECT_FILE_UPLOAD"), 2);
    EXPECT_EQ(Scalar("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where MSG_ID = (select ID from "
                     "CONTENT_MSG where ACTIVITY_ID=302)"),
              "");
    EXPECT_NE(Scalar("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where MSG_ID = (select ID from "
                     "CONTENT_MSG where ACTIVITY_ID=301)"),
              "");
    EXPECT_EQ(log.Count(L"form file refused, its server path or show name gives no file name: "
                        L"fileUrlPath=forms/,fileShowName=Quarterly"),
              1);
    EXPECT_EQ(Contents(handler, 0).at(0).activityIds, (std::vector<int>{301, 302, 303}));

    server.Reply(kTaxList, List(7, ""));
    Cycle(1);
    EXPECT_EQ(server.Requests(kTaxList).at(1).Param("offset"), "7");
}

TEST_F(CycleTest, FailureTableGivesItsLineAnEmptyNoticeAndTheKestrelPullsStillRun) {
    struct Row {
        int status;
        std::string body;
        std::wstring line;    // the start of the log line
        std::wstring reason;  // in the cycle's summary line
    };
    const Row rows[] = {
        {500, "", L"获取文件包裹失败", L"HTTP 500 from 127.0.0.1:"},
        {200, "not json at all", L"解析头信息失败，", L"reply not parsed (not JSON)"},
        {200, SyncTest::Envelope(R"({"package":[]})", "0"), L"服务端返回错误，返回内容为=",
         L"the server refused the request (code 0)"},
        {200, R"({"body":{"package":[]}})", L"服务端返回错误，返回内容为=",
         L"reply not parsed (no envelope head)"},
        {200, SyncTest::Envelope(R"({"offset":4})"), L"解析活动列表失败，内容为=",
         L"reply not parsed (no activity list)"},
    };
    size_t finished = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing_support::TempDir().path() + " row " + row.body);
        server.On(kTaxList, [row](const httplib::Request&, httplib::Response& out) {
            out.status = row.status;
            out.set_content(row.body, "application/json");
        });
        size_t kestrelBefore = server.Requests(kKestrelList).size();
        size_t contentBefore = Contents(handler, 0).size();
        LogCapture log;
        Cycle(finished++);
        auto contents = Contents(handler, 0);
        ASSERT_EQ(contents.size(), contentBefore + 1);
        EXPECT_TRUE(contents.back().activityIds.empty());
        EXPECT_EQ(server.Requests(kKestrelList).size(), kestrelBefore + 1);
        bool found = false;
        for (const std::wstring& message : log.MessagesOf(L"CChannelTask::GetAndHandleActivityList"))
            found = found || message.rfind(row.line, 0) == 0;
        EXPECT_TRUE(found);
        // One summary line says which pull failed and why; the others went well.
        std::vector<std::wstring> summary = SummaryLines(log);
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_NE(
            summary[0].find(L"| origin=0 requests=2 failed=1 stored=0 announced=0 reason=\"" + row.reason),
            std::wstring::npos)
            << Narrow(summary[0]);
        EXPECT_NE(summary[0].find(L"| origin=1 requests=2 failed=0 "), std::wstring::npos)
            << Narrow(summary[0]);
    }
    EXPECT_EQ(Count("CONTENT_MSG"), 0);
    EXPECT_EQ(Count("CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), 0);
}

// A reply that memory holds but cannot hold parsed is told as running out of
// memory, whether the reply is parsed whole or one element of it is read: not
// as a reply that is not JSON. Run in a child under an address-space limit.
TEST_F(CycleTest, RunningOutOfMemoryWhileParsingIsToldAsSuch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
#endif
    if (!testing_support::CanFork()) GTEST_SKIP() << "needs a forked child under an address-space limit";
    WriteChannelXml(60000, -1);
    // 10 MB of members, some 100 MB as a tree.
    std::string members;
    for (int i = 0; i < 1000000; ++i) members += ",\"m" + std::to_string(i) + "\":0";
    std::string whole = List(5, Activity(1, members));
    whole.replace(whole.find("\"body\""), 6, "\"\\u0062ody\"");  // a member name the stream leaves to the reader
    std::string element = List(5, Activity(2, members + "/* a comment: read by the reader */"));
    members.clear();
    for (const std::string* reply : {&whole, &element}) {
        SCOPED_TRACE(reply == &whole ? "parsed whole" : "one element");
        server.Reply(kTaxList, *reply);
        int status = testing_support::RunForked(
            [&] {
                // What the test freed before the fork would be room the limit does not count.
#ifdef __GLIBC__
                mallopt(M_ARENA_MAX, 1);  // a thread's own arena would reserve 64 MB at once
                // Blocks of their own mapping, so the room freed below is address space
                // SQLite can map its shared memory in, not only malloc's free list.
                mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
                std::vector<void*> taken;
                while (void* block = std::malloc(1u << 20)) taken.push_back(block);
                for (size_t i = 0; i < 96 && !taken.empty(); ++i) {  // 96 MB of room
                    std::free(taken.back());
                    taken.pop_back();
                }
                LogCapture log;
                Pull();
                if (!handler.WaitFinished(1, 30000)) return 3;
                std::vector<std::wstring> summary = SummaryLines(log);
                if (summary.size() != 1) return 3;
                if (summary[0].find(L"| origin=0 requests=2 failed=1 stored=0 announced=0 reason=\"out of memory\"") !=
                    std::wstring::npos)
                    return 0;
                std::fprintf(stderr, "%s\n", Narrow(summary[0]).c_str());
                return 1;
            },
            160u << 20);
        EXPECT_EQ(status, 0) << "1: another reason (above), 3: no summary, -1: killed by a signal, -2: no limit set";
    }
}

TEST_F(CycleTest, NoticesFilterRevokedExpiredNotStartedAndForeignActivities) {
    Clock::SetFixed(1714521600 + 12 * 3600);  // 2024-05-01 12:00 UTC
    server.Reply(kTaxList, List(2, Activity(7) + "," + Activity(9, R"(,"deficitActivityId":7)") + "," +
                                       Activity(10, R"(,"validEnd":"2024-05-01 00:00:00")") + "," +
                                       Activity(11, R"(,"validEnd":"2024-04-30 23:59:59")") + "," +
                                       Activity(12, R"(,"validStart":"2024-05-02 00:00:00")")));
    server.Reply(
        kKestrelList,
        List(
            3,
            KestrelActivity(21) + "," +
                Activity(
                    22,
                    R"(,"appointment":"{\"productList\":[{\"softList\":[{\"softId\":\"05947152836947\"}]}]}")") +
                "," + Activity(23, R"(,"opCode":"wsdc")")));
    Cycle();
    Clock::Clear();
    auto tax = Contents(handler, 0);
    ASSERT_EQ(tax.size(), 1u);
    // 7 is revoked within the list, 11 expired, 12 not yet started; 10 ends today.
    EXPECT_EQ(tax[0].activityIds, (std::vector<int>{10}));
    auto kestrel = Contents(handler, 1);
    ASSERT_EQ(kestrel.size(), 1u);
    EXPECT_EQ(kestrel[0].activityIds, (std::vector<int>{21, 23}));
}

// The host's records carry every field of the stored activities but the
// lists, in list order, texts whole (escapes, characters beyond 16 bits, a
// text of 100,000 characters).
TEST_F(CycleTest, NoticesCarryEveryFieldOfTheStoredActivities) {
    const std::string longText(100000, 'x');
    server.Reply(kTaxList, List(4, Activity(31, R"(,"publisherId":"P-77","receiverId":"R-9","mainPageType":"2",)"
                                                R"("appointment":"zone-3","activityDesc":"line\nnext \ud834\udd1e \u00e9")") +
                                       "," + Activity(32, R"(,"opCode":"wsdc","activityDesc":")" + longText + "\"") +
                                       "," + Activity(33)));
    Cycle();
    auto tax = Contents(handler, 0);
    ASSERT_EQ(tax.size(), 1u);
    const std::wstring common = L"|publishTime=2024-01-01 00:00:00|validStartDate=2024-01-01 00:00:00"
                                L"|validEndDate=2099-12-31 00:00:00";
    const std::wstring states = L"|origin=0|validState=1|readState=0|handleState=0";
    EXPECT_EQ(tax[0].fields,
              (std::vector<std::wstring>{
                  L"rowId>0=1|activityId=31|activityName=A31|appId=app|bizType=tz|publishDeptId=P-77|reservedText=" +
                      common + L"|appointment=zone-3|receiverId=R-9|mainPageType=2|deficitActivityId=0" +
                      L"|description=line\nnext \U0001D11E \u00e9" + states,
                  L"rowId>0=1|activityId=32|activityName=A32|appId=app|bizType=wsdc|publishDeptId=|reservedText=" +
                      common + L"|appointment=|receiverId=|mainPageType=|deficitActivityId=0|description=" +
                      std::wstring(longText.begin(), longText.end()) + states,
                  L"rowId>0=1|activityId=33|activityName=A33|appId=app|bizType=tz|publishDeptId=|reservedText=" +
                      common + L"|appointment=|receiverId=|mainPageType=|deficitActivityId=0|description=" + states}));
}

TEST_F(CycleTest, ARevocationOfAStoredActivityIsAnnouncedAsAStateChange) {
    server.Reply(kTaxList, List(2, Activity(7)));
    Cycle();
    std::string contentId = Scalar("select ID from CONTENT_MSG where ACTIVITY_ID=7");
    server.Reply(kTaxList, List(3, Activity(9, R"(,"deficitActivityId":7)") + "," +
                                       Activity(10, R"(,"deficitActivityId":555)") + "," +
                                       Activity(11, R"(,"deficitActivityId":7)")));
    LogCapture log;
    Cycle(1);
    auto states = handler.Of("state");
    // The lookup of 555 fails and ends the announcements: the second revocation of 7 is not sent.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(std::to_string(states[0].contentId), contentId);
    EXPECT_EQ(states[0].changeKind, 2);
    EXPECT_EQ(log.Count(L"获取内容消息ID失败"), 1);
    EXPECT_EQ(Scalar("select VALID_STATE from CONTENT_MSG where ACTIVITY_ID=7"), "0");
}

TEST_F(CycleTest, AnUnusableDatabaseOrAHostileReplyStoresNothingAndTheCycleEnds) {
    // The user's database is a folder: every read and write fails.
    std::string db = DbPath();
    ASSERT_FALSE(db.empty());
    std::remove(db.c_str());
    std::filesystem::create_directory(db);
    server.Reply(kTaxList, List(5, Activity(1)));
    LogCapture log;
    Cycle();
    // No offset can be read from it, so no list is asked for.
    EXPECT_EQ(log.Count(L"the offset could not be read, the pull is skipped: dbname=" + Text::FromUtf8(db)), 4);
    EXPECT_TRUE(server.Requests(kTaxList).empty());
    for (const Event& event : handler.Of("content")) EXPECT_TRUE(event.activityIds.empty());
    std::filesystem::remove(db);

    // Replies that are JSON but not of the shape expected.
    const char* hostile[] = {
        R"({"head":"x","body":[]})",
        R"({"head":{"code":["00000000"]},"body":{"package":{}}})",
        R"({"head":{"code":"00000000"},"body":{"package":[1,"x",null,{"activityId":"7"}]}})",
        R"({"head":{"code":"00000000","time":{"x":1}},"body":{"offset":"9","activities":[[[]]]}})",
    };
    size_t finished = 1;
    for (const char* reply : hostile) {
        SCOPED_TRACE(reply);
        server.Reply(kTaxList, reply);
        Cycle(finished++);
    }
    EXPECT_EQ(Count("CHNL_ACTIVITY_DOWNLOAD where OFFSET=9"), 0);
}

// An activity id that is no 32-bit integer reads as 0 and the activity is
// dropped (the offset moves past it), with a line naming it and its value.
TEST_F(CycleTest, AnActivityWhoseIdIsNoInt32IsDroppedWithALineNamingItAndItsValue) {
    struct Case {
        const char* raw;
        const wchar_t* shown;
    } cases[] = {{"2147483648", L"2147483648"},
                 {"12345678901234567890", L"12345678901234567890"},
                 {"1.5e3", L"1500"},
                 {"\"77\"", L"\"77\""}};
    std::string activities;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string one = Activity(int(i) + 1);
        one.replace(one.find("\"activityId\":"), 13 + std::to_string(i + 1).size(),
                    std::string("\"activityId\":") + cases[i].raw);
        activities += one + ",";
    }
    server.Reply(kTaxList, List(9, activities + Activity(5)));
    LogCapture log;
    Cycle();
    EXPECT_EQ(Scalar("select group_concat(ACTIVITY_ID) from CONTENT_MSG"), "5");
    EXPECT_EQ(Scalar("select OFFSET from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), "9");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::wstring line = L"the activity \"A" + std::to_wstring(i + 1) +
                            L"\" of the list is dropped: its activityId " + cases[i].shown +
                            L" is no 32-bit integer";
        EXPECT_EQ(log.Count(line), 1) << testing::PrintToString(line);
    }
}

// A database file the user cannot write: the cycle stores nothing, fetches no
// template for a list it cannot keep, says so in one line and leaves the file
// as it was.
TEST_F(CycleTest, AReadOnlyDatabaseFailsTheCycleCleanlyWithOneClearLine) {
    ServeForms();
    server.Reply(kTaxList, List(5, Activity(1)));
    Cycle();
    const std::string db = DbPath();
    server.Reply(kTaxList, List(6, FormActivity(2) + "," + Activity(3)));
    const size_t fetched = server.Requests(kTaxFiles).size();
    LogCapture log;
    {
        testing_support::WriteProtected protect(db);
        if (protect.Writable()) GTEST_SKIP() << "this process can write a write-protected file";
        Cycle(1);
    }
    EXPECT_EQ(log.Count(L"the database file is read-only, the list is not stored, dbname=" +
                        Text::FromUtf8(db)),
              1);
    EXPECT_TRUE(log.Contains(L"添加活动列表失败"));
    EXPECT_EQ(server.Requests(kTaxFiles).size(), fetched);
    EXPECT_EQ(Scalar("select group_concat(ACTIVITY_ID) from CONTENT_MSG"), "1");
    EXPECT_EQ(Scalar("select OFFSET from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), "5");
    EXPECT_EQ(Scalar("PRAGMA integrity_check"), "ok");
}

// A long list is logged by its first 4 KiB and its size, in whole characters;
// all of it only when SKIFFLINE_LOG_WHOLE_REPLY is 1.
TEST_F(CycleTest, ALongReplyIsLoggedByItsHeadAndSizeUnlessTheWholeIsAskedFor) {
    std::string activities;
    for (int id = 1; id <= 60; ++id) activities += (id > 1 ? "," : "") + Activity(id, R"(,"activityDesc":"说明说明说明")");
    const std::string reply = List(2, activities);
    ASSERT_GT(reply.size(), 8000u);
    server.Reply(kTaxList, reply);
    auto replyLine = [](const LogCapture& log) {
        for (const std::wstring& message : log.MessagesOf(L"CChannelTask::GetAndHandleActivityList"))
            if (message.rfind(L"{\"head\"", 0) == 0) return message;
        return std::wstring();
    };
    {
        LogCapture log;
        Cycle();
        const std::wstring line = replyLine(log);
        const std::wstring tail = L"... [" + std::to_wstring(reply.size()) + L" bytes in all, the first ";
        ASSERT_NE(line.find(tail), std::wstring::npos) << Text::ToUtf8(line.substr(0, 200));
        const std::string shown = Text::ToUtf8(line.substr(0, line.find(tail)));
        EXPECT_LE(shown.size(), 4096u);
        EXPECT_GT(shown.size(), 4090u);
        EXPECT_EQ(reply.compare(0, shown.size(), shown), 0) << "a prefix of whole characters";
        EXPECT_TRUE(log.Contains(L"head code=00000000,msg=ok,time=2024-03-01 08:00:00"));
    }
    server.Reply(kTaxList, List(3, activities));
    LogCapture log;
    {
        testing_support::ScopedEnv whole("SKIFFLINE_LOG_WHOLE_REPLY", "1");
        Cycle(1);
    }
    EXPECT_EQ(Text::ToUtf8(replyLine(log)), List(3, activities));
}

// A list read a batch at a time is still stored all or nothing: an element
// that fails to parse after more than a batch was stored rolls it all back,
// moves no offset and is reported as a reply that does not parse.
TEST_F(CycleTest, AListWhoseLastElementDoesNotParseStoresNothing) {
    std::string activities;
    for (int id = 1; id <= 150; ++id) activities += Activity(id) + ",";
    activities += R"({"activityId":151,"activityName":"bad \x escape"})";
    server.Reply(kTaxList, List(7, activities));
    LogCapture log;
    Cycle();
    EXPECT_EQ(Count("CONTENT_MSG"), 0);
    EXPECT_EQ(Count("CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"), 0);
    auto contents = Contents(handler, 0);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_TRUE(contents[0].activityIds.empty());
    bool reported = false;
    for (const std::wstring& message : log.MessagesOf(L"CChannelTask::GetAndHandleActivityList"))
        reported = reported || message.rfind(L"解析头信息失败，", 0) == 0;
    EXPECT_TRUE(reported);
    EXPECT_FALSE(log.Contains(L"添加活动列表失败"));
}

// A database no connection can open (here a folder stands at its name, as a
// file another program holds open refuses every open): no offset is known, so
// no pull is made from 0 to fetch every list again; the summary says why, and
// the host still hears of each activity pull, with nothing.
TEST_F(CycleTest, AnOffsetThatCannotBeReadSkipsThePullAndTheSummarySaysWhy) {
    server.Reply(kTaxList, List(5, Activity(1)));
    Cycle();
    const std::string db = DbPath();
    std::filesystem::rename(std::filesystem::u8path(db), std::filesystem::u8path(db + ".kept"));
    std::filesystem::create_directory(std::filesystem::u8path(db));
    const char* const lists[] = {kTaxList, kTaxFeedback, kKestrelList, kKestrelFeedback};
    std::vector<size_t> before;
    for (const char* path : lists) before.push_back(server.Requests(path).size());
    const size_t told[] = {Contents(handler, 0).size(), Contents(handler, 1).size()};
    LogCapture log;
    Cycle(1);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(server.Requests(lists[i]).size(), before[i]) << lists[i];
    std::vector<std::wstring> summary = SummaryLines(log);
    ASSERT_EQ(summary.size(), 1u);
    const std::wstring skipped = L"requests=0 failed=0 stored=0 announced=0 "
                                 L"skipped=\"offset not read (the database could not be opened or read)\"";
    EXPECT_NE(summary[0].find(L"origin=0 " + skipped), std::wstring::npos) << Narrow(summary[0]);
    EXPECT_NE(summary[0].find(L"origin=1 " + skipped), std::wstring::npos) << Narrow(summary[0]);
    for (int origin : {0, 1}) {
        std::vector<Event> contents = Contents(handler, origin);
        ASSERT_EQ(contents.size(), told[origin] + 1) << origin;
        EXPECT_TRUE(contents.back().activityIds.empty());
    }
}

// An activity the list repeats, a later page re-sends, or that was revoked and
// comes again is stored once and announced once: never again, and never
// counted again in the cycle's summary.
TEST_F(CycleTest, RepeatsAndRevokedActivitiesSentAgainAreNotAnnouncedOrCounted) {
    struct Step {
        std::string tax, kestrel;
        std::vector<int> taxAnnounced, kestrelAnnounced;
        int taxStored, kestrelStored;
    } steps[] = {
        {Activity(1) + "," + Activity(1) + "," + Activity(2) + "," + Activity(7),
         KestrelActivity(201) + "," + KestrelActivity(201), {1, 2, 7}, {201}, 3, 1},
        {Activity(2) + "," + Activity(3), KestrelActivity(201) + "," + KestrelActivity(202), {3}, {202}, 1, 1},
        {Activity(9, R"(,"deficitActivityId":7)"), "", {}, {}, 0, 0},
        {Activity(7) + "," + Activity(4) + "," + Activity(3), KestrelActivity(202), {4}, {}, 1, 0},
    };
    int offset = 10;
    size_t finished = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tax);
        ++offset;
        server.Reply(kTaxList, List(offset, step.tax));
        server.Reply(kKestrelList, List(offset, step.kestrel));
        const size_t told[] = {Contents(handler, 0).size(), Contents(handler, 1).size()};
        LogCapture log;
        Cycle(finished++);
        const std::vector<int>* announced[] = {&step.taxAnnounced, &step.kestrelAnnounced};
        const int stored[] = {step.taxStored, step.kestrelStored};
        std::vector<std::wstring> summary = SummaryLines(log);
        ASSERT_EQ(summary.size(), 1u);
        for (int origin : {0, 1}) {
            std::vector<Event> contents = Contents(handler, origin);
            ASSERT_EQ(contents.size(), told[origin] + 1) << origin;
            EXPECT_EQ(contents.back().activityIds, *announced[origin]) << origin;
            const std::wstring counts = L"origin=" + std::to_wstring(origin) + L" requests=2 failed=0 stored=" +
                                        std::to_wstring(stored[origin]) + L" announced=" +
                                        std::to_wstring(announced[origin]->size());
            EXPECT_NE(summary[0].find(counts), std::wstring::npos) << Narrow(counts) << " in " << Narrow(summary[0]);
        }
    }
    EXPECT_EQ(Count("CONTENT_MSG where ORIGIN=0"), 5);
    EXPECT_EQ(Count("CONTENT_MSG where ORIGIN=1"), 2);
    EXPECT_EQ(Scalar("select VALID_STATE from CONTENT_MSG where ACTIVITY_ID=7"), "0");
    EXPECT_EQ(handler.Of("state").size(), 1u);
}
