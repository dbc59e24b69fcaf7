// A reply of many malformed elements must not turn into as many log lines.
#include <string>

#include "ParserTestSupport.h"
#include "platform/base/LogBudget.h"

using parser_test::Reply;
using testing_support::LogCapture;

namespace {

std::wstring ManyEmpty(const std::wstring& head, const std::wstring& tail, int count) {
    std::wstring text = head;
    for (int i = 0; i < count; ++i) text += i ? L",{}" : L"{}";
    return text + tail;
}

int CountOf(const LogCapture& log, const std::wstring& function, const std::wstring& message) {
    int n = 0;
    for (const auto& r : log.Records()) n += r.function == function && r.message == message;
    return n;
}

}  // namespace

TEST(ParserLogBound, PerElementLinesAreBoundedThenSummarisedWithTheirCount) {
    const int count = 100000;
    Json::Value activities = Reply(ManyEmpty(L"{\"body\":{\"offset\":1,\"package\":[", L"]}}", count));
    Json::Value feedback = Reply(ManyEmpty(L"{\"body\":{\"offset\":1,\"feedback\":[", L"]}}", count));
    LogCapture log;
    BaseLib::CList<CActivity> list;
    int32_t offset = 0;
    ASSERT_TRUE(CWebJsonParser::GetActivityList(activities, 0, list, offset));
    EXPECT_EQ(list.GetSize(), count);  // every element still becomes a record
    BaseLib::CList<CFeedBackInfo> feedbacks;
    ASSERT_TRUE(CWebJsonParser::GetFeedBackInfo(feedback, 0, feedbacks, offset));
    EXPECT_EQ(feedbacks.GetSize(), count);

    // Each element lacks its two integers and its rule and file arrays: millions of lines before.
    EXPECT_LT(log.Records().size(), 200u);
    int intLines = 0;
    for (const auto& m : log.Messages()) intLines += m.rfind(L"参数传递不正确，nodeName=", 0) == 0;
    EXPECT_EQ(intLines, LogBudget::kLinesPerKind * 2);  // the activity list, then the feedback list
    // The summary counts what was left out, under the function of the line:
    // activityId and deficitActivityId per activity, activityId per feedback, all one format.
    const std::wstring summary = L"%d more lines like this were not logged: 参数传递不正确，nodeName=%s";
    const std::wstring activitySummary =
        Text::Format(summary.c_str(), 2 * count - LogBudget::kLinesPerKind, L"%s");
    const std::wstring feedbackSummary =
        Text::Format(summary.c_str(), count - LogBudget::kLinesPerKind, L"%s");
    EXPECT_EQ(CountOf(log, L"CWebJsonParser::GetJsonIntValue", activitySummary), 1);
    EXPECT_EQ(CountOf(log, L"CWebJsonParser::GetJsonIntValue", feedbackSummary), 1);
    EXPECT_EQ(CountOf(log, L"CWebJsonParser::GetRuleInfo",
                      Text::Format(L"%d more lines like this were not logged: %s",
                                   count - LogBudget::kLinesPerKind, L"%s")),
              1);
}

TEST(ParserLogBound, SeparateOperationsEachHaveTheirOwnBudget) {
    Json::Value empty = Reply(L"{}");
    LogCapture log;
    for (int i = 0; i < 3 * LogBudget::kLinesPerKind; ++i)
        EXPECT_EQ(CWebJsonParser::GetJsonIntValue(empty, L"fileId"), 0);
    EXPECT_EQ(log.Count(L"参数传递不正确，nodeName=fileId"), 3 * LogBudget::kLinesPerKind);
}
