// Throughput of reading an activity-list reply: our ReadContent plus
// GetActivityList against a bare JsonCpp parse of the same text, so the cost
// of our own layer (text conversion, depth check, records) shows as a ratio.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "parser/WebJsonParser.h"
#include "platform/Text.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Reply writes this many records and main exits with 0 only when the last round read back exactly
// as many.
const int kActivities = 10000;
const int kRounds = 7;

// fileId is activity * 10 + n, so activity 12 gets files 121 and 122. n is 1 or 2 here, which
// keeps the ids distinct across activities.
std::wstring File(int activity, int n) {
    return Text::Format(
        L"{\"fileName\":\"附件%d-%d.zip\",\"filePath\":\"/files/%d/%d.zip\","
        L"\"fileType\":\"%d\",\"fileId\":%d}",
        activity, n, activity, n, n % 2, activity * 10 + n);
}

// ruleValue is a JSON document carried inside a JSON string. Its quotes must reach the text as \"
// or they would end the outer string early, hence the triple backslashes in the source.
std::wstring Rule(int activity, int n) {
    return Text::Format(
        L"{\"ruleId\":%d,\"ruleType\":2,"
        L"\"ruleValue\":\"{\\\"formName\\\":\\\"申报表%d\\\"}\"}",
        activity * 10 + n, n);
}

// The temporaries from File and Rule live until the full expression ends, so their c_str()
// pointers stay valid while Format runs. The padded %06d keeps receiverId at one length: 42
// becomes 000042.
std::wstring Activity(int i) {
    return Text::Format(
        L"{\"activityId\":%d,\"activityName\":\"关于做好%d年度申报工作的通知\",\"appId\":\"app%d\","
        L"\"opCode\":\"wsdc\",\"publisherId\":\"13301000000\",\"publishTime\":\"2024-02-28 10:00:00\","
        L"\"validStart\":\"2024-03-01 00:00:00\",\"validEnd\":\"2024-06-30 23:59:59\","
        L"\"appointment\":\"{\\\"area\\\":\\\"3301\\\"}\",\"receiverId\":\"91330100MA%06d\","
        L"\"mainPageType\":\"1\",\"deficitActivityId\":0,\"activityDesc\":"
        L"\"请在规定期限内完成申报，逾期将影响纳税信用。\","
        L"\"payloadFile\":[%s,%s],\"requirement\":[%s,%s]}",
        i, 2000 + i % 30, i % 7, i, File(i, 1).c_str(), File(i, 2).c_str(), Rule(i, 1).c_str(),
        Rule(i, 2).c_str());
}

std::wstring Reply() {
    std::wstring text =
        L"{\"head\":{\"code\":\"00000000\",\"msg\":\"成功\",\"time\":\"2024-03-01 08:00:00\"},"
        L"\"body\":{\"offset\":10000,\"package\":[";
    for (int i = 0; i < kActivities; ++i) {
        if (i) text += L",";
        text += Activity(i + 1);
    }
    return text + L"]}}";
}

using Clock = std::chrono::steady_clock;

// Takes the fastest round, since interference from the machine can only add time. Each run returns
// its own seconds, so setting up and destroying its locals stays outside the measurement.
template <typename F>
double BestSeconds(F&& run) {
    std::vector<double> times;
    for (int r = 0; r < kRounds; ++r) times.push_back(run());
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main() {
    const std::wstring reply = Reply();
    const std::string bytes = Text::ToUtf8(reply);
    // All three rates divide this one UTF-8 size, even where the input is wide text, so they
    // compare directly.
    const double megabytes = bytes.size() / (1024.0 * 1024.0);

    int activitiesRead = 0;
    const double ours = BestSeconds([&] {
        Json::Value root;
        BaseLib::CList<CActivity> list;
        int32_t offset = 0;
        auto start = Clock::now();
        // The list is filled from root, so the second call runs only once the first has succeeded.
        bool ok = CWebJsonParser::ReadContent(reply, root) &&
                  CWebJsonParser::GetActivityList(root, 0, list, offset);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A failed round leaves -1, which can never equal kActivities and so makes the exit code
        // 1.
        activitiesRead = ok ? list.GetSize() : -1;
        return seconds;
    });
    const double readOnly = BestSeconds([&] {
        Json::Value root;
        auto start = Clock::now();
        CWebJsonParser::ReadContent(reply, root);
        return std::chrono::duration<double>(Clock::now() - start).count();
    });
    const double bare = BestSeconds([&] {
        Json::Value root;
        auto start = Clock::now();
        Json::Reader reader;
        bool ok = reader.parse(bytes, root);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) std::printf("bare parse failed\n");
        return seconds;
    });

    std::printf("reply: %d activities (2 files, 2 rules each), %.2f MB as UTF-8; best of %d rounds\n",
                kActivities, megabytes, kRounds);
    std::printf("ReadContent + GetActivityList: %8.1f MB/s (%.1f ms, %d activities read)\n", megabytes / ours,
                ours * 1000, activitiesRead);
    std::printf("  of which ReadContent alone:  %8.1f MB/s (%.1f ms)\n", megabytes / readOnly,
                readOnly * 1000);
    std::printf("bare Json::Reader parse:       %8.1f MB/s (%.1f ms)\n", megabytes / bare, bare * 1000);
    // Above 1 means our layer costs time: 300 ms against 200 ms prints 1.50.
    std::printf("ratio (ours time / bare time): %.2f\n", ours / bare);
    return activitiesRead == kActivities ? 0 : 1;
}
