// Feedback of every type through a cycle: withdrawals, form data that
// replaces the right stored form, abnormal data, and where files are saved.
#include <httplib.h>

#include <filesystem>

#include "SyncFixture.h"

using namespace synctest;
using testing_support::LogCapture;

// Each test starts from activities 101 and 102, stored by a first cycle in SetUp, then scripts a
// feedback reply on the loopback server and runs further cycles. Results are read back from the
// user's database, from the files on disk and from captured log lines. The replies are built by
// nesting FormFile in Item and Item in Feedback. Cycle takes the number of cycles that ran before
// it, so calls after SetUp start at 1.
class FeedbackTest : public SyncTest {
protected:
    // A first cycle that stores activity 101 with its form (rule 7) and activity 102.
    void SetUp() override {
        // The form has to be downloadable before the list names it, because the same cycle stores
        // activity 101 and fetches its form.
        ServeForms();
        server.Reply(kTaxList, List(5, FormActivity(101) + "," + Activity(102)));
        Cycle();
        // From here on the list is empty, so a later cycle can change rows through feedback but is
        // not handed 101 and 102 again.
        server.Reply(kTaxList, List(5, ""));
        msgId = Scalar("select ID from CONTENT_MSG where ACTIVITY_ID=101");
        ASSERT_FALSE(msgId.empty());
    }
    // The values are spliced in without escaping, so a name or path must hold no quote or
    // backslash. Every file carries the id 31.
    std::string FormFile(const std::string& name, const std::string& path) {
        return R"({"fileName":")" + name + R"(","filePath":")" + path + R"(","fileType":"1","fileId":31})";
    }
    // Several files are passed as FormFile texts joined by commas; without files the payload is an
    // empty array, as for a withdrawal.
    std::string Item(int activityId, const std::string& type, const std::string& files = "") {
        return R"({"activityId":)" + std::to_string(activityId) + R"(,"feedbackType":")" + type +
               R"(","payload":[)" + files + "]}";
    }
    std::string msgId;
};

TEST_F(FeedbackTest, TypeFourReplacesTheReportedFormUploadedLastAndTypeOneWithdraws) {
    // This dates the row stored by SetUp between the two rows added next, giving three reported
    // forms of rule 7 to choose from.
    Exec("update CHNL_COLLECT_FILE_UPLOAD set FILE_STATE=2, UPLOAD_TIME='2024-01-01 10:00:00'");
    Exec(
        "insert into CHNL_COLLECT_FILE_UPLOAD (MSG_ID, RULE_ID, FILE_STATE, UPLOAD_TIME, STORED_NAME) values "
        "(" +
        msgId + ", 7, 2, '2024-02-01 10:00:00', 'later.xml')");
    // Inserted last but with the oldest time, this row would be hit if the choice went by
    // insertion order instead of UPLOAD_TIME. Of December, January and February, the February row
    // must win.
    Exec(
        "insert into CHNL_COLLECT_FILE_UPLOAD (MSG_ID, RULE_ID, FILE_STATE, UPLOAD_TIME, STORED_NAME) values "
        "(" +
        msgId + ", 7, 2, '2023-12-01 10:00:00', 'earlier.xml')");
    server.Reply(kTaxFeedback, Feedback(8, Item(101, "4", FormFile("Quarterly", "back/new-data.xml")) + "," +
                                               Item(102, "1")));
    LogCapture log;
    Cycle(1);
    EXPECT_EQ(
        Scalar("select STORED_NAME from CHNL_COLLECT_FILE_UPLOAD where UPLOAD_TIME='2024-02-01 10:00:00'"),
        "new-data.xml");
    // Exactly one row may take the new name; a second would mean that an older form was
    // overwritten too.
    EXPECT_EQ(Count("CHNL_COLLECT_FILE_UPLOAD where STORED_NAME='new-data.xml'"), 1);
    EXPECT_EQ(Scalar("select READ_STATE from CONTENT_MSG where ACTIVITY_ID=101"), "0");
    // Withdrawn: deleted, and no feedback activity can be built from it any more.
    EXPECT_EQ(Count("CONTENT_MSG where ACTIVITY_ID=102"), 0);
    EXPECT_TRUE(log.Contains(L"【Error】收到反馈，但没有对应的活动，活动id=102"));
    EXPECT_EQ(Scalar("select OFFSET from CHNL_FEEDBACK_DOWNLOAD where ORIGIN=0"), "8");
}

TEST_F(FeedbackTest, AbnormalDataIsMarkedAndFilesWithoutATemplateFolderStayInTheFormFolder) {
    // "Other" names no form rule: no template folder. "flat.xml" has no folder part: a time name.
    server.Reply(kTaxFeedback, Feedback(4, Item(101, "3",
                                                FormFile("Quarterly", "back/odd-data.xml") + "," +
                                                    FormFile("Other", "back/other.xml") + "," +
                                                    FormFile("Other", "flat.xml"))));
    Cycle(1);
    // The ini file is keyed by the row's file id, so the id is read first. An empty one would
    // shrink the search below to "=1", which other entries could satisfy.
    std::string fileId =
        Scalar("select FILE_ID from CHNL_COLLECT_FILE_UPLOAD where STORED_NAME='odd-data.xml'");
    ASSERT_FALSE(fileId.empty());
    std::string abnormal = testing_support::ReadAll(fixture.module().File("channel/AbnormalFormData.ini"));
    EXPECT_NE(abnormal.find("[101]"), std::string::npos);
    EXPECT_NE(abnormal.find(fileId + "=1"), std::string::npos);

    std::string folder =
        Scalar("select FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where STORED_NAME='other.xml'");
    EXPECT_NE(folder.find(testing_support::Native("/acct-9/form/")), std::string::npos);
    // The 2 stands for the separators around the id: with the id 12 the last four characters must
    // be "/12/" in the platform's form.
    EXPECT_EQ(folder.substr(folder.size() - msgId.size() - 2), testing_support::Native("/" + msgId + "/"));
    EXPECT_EQ(Scalar("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where STORED_NAME='other.xml'"),
              folder);
    EXPECT_TRUE(testing_support::Exists(folder + "other.xml"));

    // The stored name is made up at run time, so the row is looked up by the path the server sent.
    std::string timeName =
        Scalar("select STORED_NAME from CHNL_COLLECT_FILE_UPLOAD where FILE_URL_PATH='flat.xml'");
    ASSERT_GT(timeName.size(), 4u);
    // Windows allows no colon in a file name, so a time must be written without one.
    EXPECT_EQ(timeName.find(':'), std::string::npos);
    EXPECT_EQ(timeName.substr(timeName.size() - 4), ".xml");
    EXPECT_TRUE(testing_support::Exists(folder + timeName));
}

TEST_F(FeedbackTest, ABadReplyOrAnEmptyListLeavesTheFeedbackOffset) {
    // Starting at 6 tells an untouched offset from one reset to 0 and from the 9 that the last two
    // replies offer.
    Exec("insert into CHNL_FEEDBACK_DOWNLOAD (TAXPAYER_NO, OFFSET, ORIGIN) values ('91330000SYNC', 6, 0)");
    struct Row {
        std::string body;
        std::wstring line;
    };
    const Row rows[] = {
        {"<html>", L"解析头信息失败，"},
        {SyncTest::Envelope(R"({"feedback":[]})", "99"), L"服务端返回错误，返回内容为="},
        {SyncTest::Envelope(R"({"offset":9})"), L"解析反馈信息失败，反馈信息为="},
        {Feedback(9, ""), L"没有反馈信息"},
    };
    size_t finished = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        server.Reply(kTaxFeedback, row.body);
        LogCapture log;
        Cycle(finished++);
        // Asking with 6 in every pass also shows that the reply of the pass before did not move
        // the offset.
        EXPECT_EQ(server.Requests(kTaxFeedback).back().Param("offset"), "6");
        bool found = false;
        // Searching backwards from position 0 matches only at the start of the message, so
        // whatever follows the expected text does not matter.
        for (const std::wstring& message : log.MessagesOf(L"CChannelTask::GetAndHandleFeedbackInfoList"))
            found = found || message.rfind(row.line, 0) == 0;
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(Scalar("select OFFSET from CHNL_FEEDBACK_DOWNLOAD where ORIGIN=0"), "6");
}

TEST_F(FeedbackTest, FormDataIsNotSavedThroughATemplateFolderThatBecameALink) {
    std::string folder = Scalar("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where RULE_ID=7");
    ASSERT_FALSE(folder.empty());
    testing_support::TempDir outside;
    std::filesystem::remove_all(folder);
    // The stored folder ends in a separator; it is cut off because the link itself must take the
    // folder's name.
    const std::string link = folder.substr(0, folder.size() - 1);
    if (!testing_support::MakeSymlink(outside.path(), link) || !testing_support::IsSymlink(link))
        GTEST_SKIP() << "this system makes no link that its file attributes show as one";
    server.Reply(kTaxFeedback, Feedback(8, Item(101, "4", FormFile("Quarterly", "back/new-data.xml"))));
    LogCapture log;
    Cycle(1);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    // An empty outside folder would also result from a file that was never handled, so the logged
    // refusal is needed to show that the check was reached.
    bool refused = false;
    for (const std::wstring& message : log.MessagesOf(L"CConfigData::IsConfined"))
        refused = refused || message.rfind(L"refused: a folder below the user's folder is a link", 0) == 0;
    EXPECT_TRUE(refused);
}
