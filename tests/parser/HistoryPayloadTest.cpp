// History, division and collection-period payloads.
#include <vector>

#include "ParserTestSupport.h"

using parser_test::Reply;
using testing_support::LogCapture;

namespace {

// Checks the readers of history, division and collection-period replies, mostly through tables
// that pair a reply or a date with the expected result and log line. GetActivityHistory sets the
// event type first, then reads the uploads, then the downloads, so a late failure leaves the
// earlier results in place, and the tests rely on that order. ParseDivision takes the raw text and
// does its own parsing and head check, while the other two start from a value that Reply has
// parsed.
const wchar_t* const kGetHistory = L"CWebJsonParser::GetActivityHistory";
const wchar_t* const kParseDivision = L"CWebJsonParser::ParseDivision";
const wchar_t* const kParsePeriod = L"CWebJsonParser::ParseCollectionPeriod";

// Neither the head nor the body names an event type or a status, so this reply must give event
// type 0.
const wchar_t* const kHistory =
    LR"({"head":{"code":"00000000","msg":"","time":""},"body":{
  "upStream":[
    {"fileId":31,"ruleId":11,"filePath":"/up/1.xls","fileName":"申报表.xls","uploadTime":"2024-03-03 10:00:00"},
    {"fileId":32,"ruleId":12,"filePath":"/up/2.pdf","fileName":"b.pdf","uploadTime":"2024-03-03 10:05:00"}],
  "downStream":[{"fileId":41,"filePath":"/down/r.xml","fileName":"回执.xml","receiptType":"2"}]}})";

TEST(GetActivityHistory, ReadsUploadsAndDownloads) {
    BaseLib::CList<UploadHistoryInfo> uploads;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    // Starts at -1 so that the 0 expected below proves the call wrote it.
    int32_t eventType = -1;
    ASSERT_TRUE(CWebJsonParser::GetActivityHistory(Reply(kHistory), eventType, uploads, downloads));
    EXPECT_EQ(eventType, 0);
    // Asserted, not just expected, because the next lines dereference the entries.
    ASSERT_EQ(uploads.GetSize(), 2);
    const UploadHistoryInfo& up = *uploads.GetAt(0);
    EXPECT_EQ(up.fileId, 31);
    EXPECT_EQ(up.ruleId, 11);
    EXPECT_EQ(up.filePath.Str(), L"/up/1.xls");
    EXPECT_EQ(up.fileName.Str(), L"申报表.xls");
    EXPECT_EQ(up.uploadTime.Str(), L"2024-03-03 10:00:00");
    EXPECT_EQ(uploads.GetAt(1)->fileId, 32);
    ASSERT_EQ(downloads.GetSize(), 1);
    const CDownLoadFileInfo& down = *downloads.GetAt(0);
    // The download record uses other names than the reply: fileId goes to serverFileId, filePath
    // to fileUrlPath and fileName to storedName. fileShowName is not filled from the reply and
    // stays empty.
    EXPECT_EQ(down.serverFileId, 41);
    EXPECT_EQ(down.fileUrlPath.Str(), L"/down/r.xml");
    EXPECT_EQ(down.storedName.Str(), L"回执.xml");
    EXPECT_TRUE(down.fileShowName.IsEmpty());
    EXPECT_EQ(down.receiptType.Str(), L"2");
}

TEST(GetActivityHistory, EventType) {
    struct Case {
        const wchar_t* reply;
        int32_t eventType;
    };
    // A body status that is not null decides alone: "12abc" gives 12 from its leading digits, and
    // "abc" gives 0 although eventType is 3. Without it, an eventType of 2 or 3 counts at whatever
    // depth these rows place it, and 30 counts as 3. A 1, a quoted "3" or the same words inside a
    // text value give 0.
    const Case cases[] = {
        {LR"({"head":{"eventType":3},"body":{"upStream":[],"downStream":[]}})", 3},
        {LR"({"body":{"upStream":[{"eventType":2}],"downStream":[]}})", 2},
        {LR"({"body":{"x":{"eventType":2},"y":{"eventType":3},"upStream":[],"downStream":[]}})", 3},
        {LR"({"body":{"eventType":30,"upStream":[],"downStream":[]}})", 3},
        {LR"({"body":{"eventType":1,"upStream":[],"downStream":[]}})", 0},
        {LR"({"body":{"eventType":"3","upStream":[],"downStream":[]}})", 0},
        {LR"({"body":{"note":"\"eventType\":3","upStream":[],"downStream":[]}})", 0},
        {LR"({"body":{"status":"5","eventType":2,"upStream":[],"downStream":[]}})", 5},
        {LR"({"body":{"status":"12abc","upStream":[],"downStream":[]}})", 12},
        {LR"({"body":{"status":"abc","eventType":3,"upStream":[],"downStream":[]}})", 0},
        {LR"({"body":{"status":null,"eventType":2,"upStream":[],"downStream":[]}})", 2},
        {LR"({"body":{"status":7,"upStream":[],"downStream":[]}})", 7},  // a number reads as its text
        {LR"({"body":{"status":[5],"eventType":3,"upStream":[],"downStream":[]}})", 0},
        {LR"({"head":{"eventType":3}})", 3},  // set before the missing body fails
    };
    for (const Case& c : cases) {
        BaseLib::CList<UploadHistoryInfo> uploads;
        BaseLib::CList<CDownLoadFileInfo> downloads;
        int32_t eventType = -1;
        // The result is ignored on purpose: the last row has no body and fails, and only the event
        // type matters here.
        CWebJsonParser::GetActivityHistory(Reply(c.reply), eventType, uploads, downloads);
        EXPECT_EQ(eventType, c.eventType) << parser_test::Narrow(c.reply);
    }
}

TEST(GetActivityHistory, Failures) {
    struct Case {
        const wchar_t* reply;
        const wchar_t* logged;
        int uploads;
    };
    // The three messages mark three stages: no usable body, no upStream array, no downStream
    // array. Only the last stage comes after uploads were read, so only those rows expect records.
    const Case cases[] = {
        {LR"({"head":{}})", L"数据格式不正确", 0},
        {LR"({"body":null})", L"数据格式不正确", 0},
        {LR"(["body"])", L"数据格式不正确", 0},
        {LR"({"body":{"downStream":[]}})", L"数据格式不正确,不是数组", 0},
        {LR"({"body":{"upStream":{"fileId":1},"downStream":[]}})", L"数据格式不正确,不是数组", 0},
        {LR"({"body":[{"upStream":[]}]})", L"数据格式不正确,不是数组", 0},
        {LR"({"body":"upStream"})", L"数据格式不正确,不是数组", 0},
        {LR"({"body":{"upStream":[{"fileId":1},{"fileId":2}]}})", L"不存在downStream节点", 2},
        {LR"({"body":{"upStream":[{"fileId":1}],"downStream":"none"}})", L"不存在downStream节点", 1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        BaseLib::CList<UploadHistoryInfo> uploads;
        BaseLib::CList<CDownLoadFileInfo> downloads;
        int32_t eventType = -1;
        EXPECT_FALSE(CWebJsonParser::GetActivityHistory(Reply(c.reply), eventType, uploads, downloads));
        EXPECT_EQ(log.MessagesOf(kGetHistory), std::vector<std::wstring>{c.logged})
            << parser_test::Narrow(c.reply);
        EXPECT_EQ(uploads.GetSize(), c.uploads) << parser_test::Narrow(c.reply);
        // The file ids in these rows count up from 1, so the last record must carry the count
        // itself: with two uploads, entry 1 has fileId 2.
        if (c.uploads) {
            EXPECT_EQ(uploads.GetAt(c.uploads - 1)->fileId, c.uploads);
        }
        EXPECT_EQ(downloads.GetSize(), 0);
        EXPECT_EQ(eventType, 0);
    }
}

TEST(ParseDivision, Replies) {
    // A null logged means that no line is expected. This separates a reply that merely lacks the
    // division code from one that was refused, since both return empty text.
    struct Case {
        const wchar_t* reply;
        const wchar_t* division;
        const wchar_t* logged;
    };
    // The rows follow the order of the checks: empty text, parse failure, head code, then body.
    // The code must be the text "00000000", so "0" and the number 0 are refused, and a body that
    // is an array or a text counts as no body.
    const Case cases[] = {
        {LR"({"head":{"code":"00000000"},"body":{"belongsDivisionCode":"330106"}})", L"330106", nullptr},
        {LR"({"head":{"code":"00000000"},"body":{"other":"x"}})", L"", nullptr},
        {L"", L"", L"内容为空"},
        {L"{\"head\":", L"", L"解析头信息失败"},
        {LR"({"body":{"belongsDivisionCode":"330106"}})", L"", L"解析失败"},
        {LR"({"head":{"code":"0"},"body":{"belongsDivisionCode":"330106"}})", L"", L"解析失败"},
        {LR"({"head":{"code":0},"body":{"belongsDivisionCode":"330106"}})", L"", L"解析失败"},
        {LR"({"head":["00000000"],"body":{"belongsDivisionCode":"330106"}})", L"", L"解析失败"},
        {LR"({"head":{"code":"00000000"}})", L"", L"返回结果中没有body节点"},
        {LR"({"head":{"code":"00000000"},"body":[{"belongsDivisionCode":"330106"}]})", L"",
         L"返回结果中没有body节点"},
        {LR"({"head":{"code":"00000000"},"body":"330106"})", L"", L"返回结果中没有body节点"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(CWebJsonParser::ParseDivision(c.reply), c.division) << parser_test::Narrow(c.reply);
        std::vector<std::wstring> expected;
        if (c.logged) expected.push_back(c.logged);
        // Only lines logged under ParseDivision are compared, so lines from functions it calls do
        // not disturb the table.
        EXPECT_EQ(log.MessagesOf(kParseDivision), expected) << parser_test::Narrow(c.reply);
    }
}

// Two entries share the period 202403. The second has dates far away, so the test would show it if
// the later entry won.
const wchar_t* const kPeriods =
    LR"({"head":{"code":"00000000"},"body":[
  {"collectionPeriod":"202402","startDate":"2024-03-01","endDate":"2024-03-15"},
  {"collectionPeriod":"202403","startDate":"2024-04-01","endDate":"2024-04-18"},
  {"collectionPeriod":"202403","startDate":"2099-01-01","endDate":"2099-01-02"}]})";

TEST(ParseCollectionPeriod, FindsThePeriodOfTheDate) {
    struct Case {
        const wchar_t* date;
        bool ok;
        const wchar_t* start;
        const wchar_t* end;
    };
    // The year and month of the date form the key: "2024-03-15 10:20:30" looks for "202403". The
    // start and end dates take no part in the match, as 2024-03-15 lies within the first entry's
    // range yet selects the second. A date without an entry is still a success and leaves both
    // outputs alone.
    const Case cases[] = {
        {L"2024-03-15 10:20:30", true, L"2024-04-01", L"2024-04-18"},  // the first of two entries
        {L"2024-02-29", true, L"2024-03-01", L"2024-03-15"},
        {L"2024-07-01", true, L"old", L"old"},
        {L"2024-3-5", false, L"old", L"old"},
        {L"", false, L"old", L"old"},
        {L"2024/03/15", true, L"old", L"old"},  // "2024/03" is no period text
    };
    const Json::Value reply = Reply(kPeriods);
    for (const Case& c : cases) {
        LogCapture log;
        std::wstring start = L"old", end = L"old";
        EXPECT_EQ(CWebJsonParser::ParseCollectionPeriod(reply, c.date, start, end), c.ok)
            << parser_test::Narrow(c.date);
        EXPECT_EQ(start, c.start) << parser_test::Narrow(c.date);
        EXPECT_EQ(end, c.end) << parser_test::Narrow(c.date);
        // Even the rows that fail on the date must do so without a line.
        EXPECT_TRUE(log.Records().empty());
    }
}

TEST(ParseCollectionPeriod, BodyThatIsNoArray) {
    // A single period object in place of the array is not taken as a list of one, and a top-level
    // array is not taken as the body.
    for (const wchar_t* text : {L"{\"head\":{}}", L"{\"body\":{\"collectionPeriod\":\"202403\"}}",
                                L"{\"body\":\"202403\"}", L"[{\"collectionPeriod\":\"202403\"}]"}) {
        LogCapture log;
        std::wstring start = L"old", end = L"old";
        // The date is well formed and would match, so the body alone causes the failure.
        EXPECT_FALSE(CWebJsonParser::ParseCollectionPeriod(Reply(text), L"2024-03-15", start, end));
        EXPECT_EQ(log.MessagesOf(kParsePeriod), std::vector<std::wstring>{L"数据格式不正确,不是数组"});
        EXPECT_EQ(start + end, L"oldold");
    }
}

}  // namespace
