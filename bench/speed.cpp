// The speed figures of the module, each beside its floor measured in the same
// run: medians of several rounds, the two sides taking turns to go first.
//   GetSQL, cached               vs a std::map lookup of the same ids
//   1,000 small HttpRequest      vs a reused bare libcurl handle, same loopback server
//   50 MB package upload         vs `curl -F` of the same file (skipped without curl)
//   ReadContent + GetActivityList vs a bare Json::Reader parse of a 10,000-activity reply
//   the activity stream read in batches (the cycle's path) vs the same bare parse
// Prints figures; asserts nothing. The heap is trimmed before each side runs
// unless --reuse-heap is given.
#include <curl/curl.h>
#include <json/json.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchServer.h"
#include "config/ConfigData.h"
#include "shared/ShareInfo.h"
#include "parser/ActivityStream.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"
#include "platform/base/Xml.h"
#include "web/WebService.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace fs = std::filesystem;

namespace {
// The session of the user the benchmark set as current.
UserSession BenchSession() {
    // Built from the user info held in CShareInfo, so main must call SetUserInfo before a
    // benchmark asks for a session.
    return CConfigData::GetInstance()->MakeSession(CShareInfo::GetInstance()->GetUserInfo(), L"");
}
}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// An odd number, so the median is a figure that was really measured: the fourth of seven.
const int kRounds = 7;
const int kLookups = 200000;
const int kSmallRequests = 1000;
const size_t kUploadBytes = 50 * bench::kMiB;
const int kActivities = 10000;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy and leaves the caller's order alone. The vector must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One line of the final table. Both figures are medians in the same unit, and target is only text
// to print beside them; nothing compares the ratio with it.
struct Row {
    const char* figure;
    const char* unit;
    double ours;
    double floor;
    bool higherIsBetter;  // throughput: the ratio is ours / floor, else floor is divided into ours
    const char* target;
};

bool g_levelHeap = true;  // --reuse-heap: leave what the last side freed for the next to reuse

// One side's figure, on a heap tidied first: what the other side left freed
// would otherwise favour whichever runs next.
double Run(const std::function<double()>& side) {
    // malloc_trim gives free heap pages back to the system, so the side about to run has to fault
    // its memory in afresh. It happens outside the figure, because each side starts its own clock.
    if (g_levelHeap) malloc_trim(0);
    return side();
}

// Runs both sides kRounds times, alternating which goes first; each returns its figure.
Row Measure(const char* figure, const char* unit, bool higherIsBetter, const char* target,
            const std::function<double()>& ours, const std::function<double()>& floor) {
    std::vector<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds start with ours and odd ones with the floor, so of seven rounds ours goes
        // first in four.
        if (round % 2 == 0) {
            a.push_back(Run(ours));
            b.push_back(Run(floor));
        } else {
            b.push_back(Run(floor));
            a.push_back(Run(ours));
        }
    }
    return Row{figure, unit, Median(a), Median(b), higherIsBetter, target};
}

void Print(const Row& row) {
    // Always ours over floor, so its meaning depends on the unit. For times, 3 us against 2 us
    // prints 1.50x and is slower; for MB/s, 1.50x is faster.
    double ratio = row.ours / row.floor;
    std::printf("| %-34s | %10.3f %-5s | %10.3f %-5s | %6.2fx | %-14s |\n", row.figure, row.ours, row.unit,
                row.floor, row.unit, ratio, row.target);
}

// ---------------------------------------------------------------- GetSQL

std::string WriteCatalog(const std::string& root, std::vector<std::wstring>& ids,
                         std::map<std::wstring, std::wstring>& map) {
    std::string path = root + "module/channel/ChannelSQL.xml";
    // The stream replaces an existing catalog but creates no directories, so the module tree must
    // already be there.
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<sql>\n";
    for (int i = 0; i < 60; ++i) {
        std::string id = "STATEMENT_" + std::to_string(i);
        // The text holds no character that XML would need escaped in an attribute, so it is
        // written out as it is.
        std::string value =
            "SELECT A, B, C FROM TABLE_" + std::to_string(i) + " WHERE ID = ? AND STATE = ? ORDER BY A";
        out << "<row id=\"" << id << "\" value=\"" << value << "\"/>\n";
        ids.push_back(Text::FromUtf8(id));
        // The map gets the same ids and texts as the file, so both sides look up identical data.
        map[ids.back()] = Text::FromUtf8(value);
    }
    out << "</sql>\n";
    return path;
}

Row BenchGetSql(const std::string& root) {
    std::vector<std::wstring> ids;
    std::map<std::wstring, std::wstring> map;
    WriteCatalog(root, ids, map);
    CConfigData* config = CConfigData::GetInstance();
    // The catalog has to be on disk before this call. Doing the first lookup here keeps the parse
    // out of the timed loops.
    size_t sink = config->GetSQL(ids[0]).size();  // first lookup parses
    auto ours = [&] {
        auto start = Clock::now();
        // Walks round the 60 ids in turn. Adding the sizes to sink gives the results a use, so the
        // loop cannot be optimised away.
        for (int i = 0; i < kLookups; ++i) sink += config->GetSQL(ids[i % ids.size()]).size();
        return Seconds(start) * 1e6 / kLookups;
    };
    auto floor = [&] {
        auto start = Clock::now();
        for (int i = 0; i < kLookups; ++i) {
            auto found = map.find(ids[i % ids.size()]);
            // The text found is copied into a string of its own, so the floor is a search plus a
            // copy and not the search alone.
            std::wstring value = found == map.end() ? std::wstring() : found->second;
            sink += value.size();
        }
        return Seconds(start) * 1e6 / kLookups;
    };
    Row row = Measure("GetSQL, cached", "us", false, "<= 0.5 us", ours, floor);
    // Far fewer than kLookups, because each of these opens and parses the whole file again. The
    // figure is printed on its own and gets no row in the table.
    const int parsedLookups = 2000;
    auto start = Clock::now();
    for (int i = 0; i < parsedLookups; ++i) {
        Generic::CXml document;
        document.Open(Text::FromUtf8(root + "module/channel/ChannelSQL.xml"));
        sink += document.SelectSingleNode(L"//row[@id='" + ids[i % ids.size()] + L"']")
                    .GetAttribute(L"value", L"")
                    .size();
    }
    std::printf("a lookup that parses the catalog each time: %.2f us\n",
                Seconds(start) * 1e6 / parsedLookups);
    if (sink == 0) std::printf("(no statement found)\n");
    return row;
}

// ---------------------------------------------------------------- small requests

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

Row BenchSmallRequests(const std::string& base) {
    CWebService web;
    // Counts the failed requests of both sides over all the rounds. Failed requests stay in the
    // means, so a message about them casts doubt on the row.
    int failures = 0;
    auto ours = [&] {
        std::wstring reply;
        auto start = Clock::now();
        for (int i = 0; i < kSmallRequests; ++i) {
            // Every request gets a new client object, while the web service is shared by all of
            // them.
            CWebService::CHttpClient client;
            client.AddParam(L"activityId", L"1", 0);
            if (!web.HttpRequest(L"GET_HISTORY", client, 0, reply)) ++failures;
        }
        return Seconds(start) * 1e6 / kSmallRequests;
    };
    // The path comes from the same GET_HISTORY entry that the module's side names, with the one
    // parameter written into the query by hand.
    std::string url =
        base + Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(L"GET_HISTORY")) + "?activityId=1";
    // One handle serves every round, which lets libcurl keep its connection open between requests.
    CURL* easy = curl_easy_init();
    std::string body;
    auto floor = [&] {
        auto start = Clock::now();
        for (int i = 0; i < kSmallRequests; ++i) {
            // Collect only appends, so without this the body would grow from request to request.
            body.clear();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(easy) != CURLE_OK) ++failures;
        }
        return Seconds(start) * 1e6 / kSmallRequests;
    };
    Row row = Measure("small HttpRequest, mean of 1,000", "us", false, "<= 1.5x", ours, floor);
    // The floor lambda uses the handle, so it is released only after Measure has run every round.
    curl_easy_cleanup(easy);
    if (failures) std::printf("(%d small requests failed)\n", failures);
    return row;
}

// ---------------------------------------------------------------- upload

bool HaveCurl() { return std::system("curl --version > /dev/null 2>&1") == 0; }

bool BenchUpload(const std::string& root, const std::string& base, Row& row) {
    // On false the caller's row is left untouched, and main leaves it out of the table.
    if (!HaveCurl()) {
        std::printf("upload row skipped: no curl program on PATH\n");
        return false;
    }
    {
        // The enclosing block closes the stream, so the whole package has been flushed to disk
        // before either side sends it.
        std::ofstream out(root + "package.bin", std::ios::binary);
        std::string block(bench::kMiB, 'u');
        for (size_t i = 0; i < kUploadBytes / bench::kMiB; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    CWebService web;
    int failures = 0;
    auto ours = [&] {
        // The list is built anew for each run, before the clock starts, so only the upload call is
        // timed.
        BaseLib::CList<CFileInfo> files;
        auto* file = new CFileInfo;
        file->storedName = L"package.bin";
        // filePath is the directory and storedName the name within it. The paths joined in this
        // code rely on root ending in a slash.
        file->filePath = Text::FromUtf8(root).c_str();
        file->fileType = L"1";
        file->ruleId = 1;
        files.Add(file);
        std::wstring reply;
        auto start = Clock::now();
        if (!web.UploadFilePackage(BenchSession(), files, 1, L"R", 0, reply)) ++failures;
        return Seconds(start);
    };
    std::string url = base + Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(L"UPLOAD_FILE_PACKAGE"));
    // No "Expect: 100-continue" round trip, as the module sends none either.
    std::string command =
        "curl -s -o /dev/null -H 'Expect:' -F activityId=1 -F 'file=@" + root + "package.bin' '" + url + "'";
    auto floor = [&] {
        // The time includes starting a shell and the curl program, a small share of sending 50 MB.
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0) ++failures;
        return Seconds(start);
    };
    row = Measure("upload of a 50 MB package", "s", false, "<= 2x", ours, floor);
    if (failures) std::printf("(%d uploads failed)\n", failures);
    fs::remove(root + "package.bin");
    return true;
}

// ---------------------------------------------------------------- reply parsing

std::string File(int activity, int n) {
    // n is 1 or 2, so file ids do not clash: activity 12 has files 121 and 122. fileType is n % 2,
    // which gives one file of type 1 and one of type 0.
    return Text::ToUtf8(
        Text::Format(L"{\"fileName\":\"附件%d-%d.zip\",\"filePath\":\"/files/%d/%d.zip\","
                     L"\"fileType\":\"%d\",\"fileId\":%d}",
                     activity, n, activity, n, n % 2, activity * 10 + n));
}

// ruleValue is JSON inside a JSON string, so its quotes must reach the reply still escaped; that
// is why the source has three backslashes before each.
std::string Rule(int activity, int n) {
    return Text::ToUtf8(
        Text::Format(L"{\"ruleId\":%d,\"ruleType\":2,"
                     L"\"ruleValue\":\"{\\\"formName\\\":\\\"申报表%d\\\"}\"}",
                     activity * 10 + n, n));
}

// Some fields vary with i so that the elements are not all alike: 31 gives the year 2001, app3 and
// a receiver ending in 000031. The head ends in a comma, ready for the two arrays.
std::string Activity(int i) {
    std::string head = Text::ToUtf8(Text::Format(
        L"{\"activityId\":%d,\"activityName\":\"关于做好%d年度申报工作的通知\",\"appId\":\"app%d\","
        L"\"opCode\":\"wsdc\",\"publisherId\":\"13301000000\",\"publishTime\":\"2024-02-28 10:00:00\","
        L"\"validStart\":\"2024-03-01 00:00:00\",\"validEnd\":\"2024-06-30 23:59:59\","
        L"\"appointment\":\"{\\\"area\\\":\\\"3301\\\"}\",\"receiverId\":\"91330100MA%06d\","
        L"\"mainPageType\":\"1\",\"deficitActivityId\":0,\"activityDesc\":"
        L"\"请在规定期限内完成申报，逾期将影响纳税信用。\",",
        i, 2000 + i % 30, i % 7, i));
    return head + "\"payloadFile\":[" + File(i, 1) + "," + File(i, 2) + "],\"requirement\":[" + Rule(i, 1) +
           "," + Rule(i, 2) + "]}";
}

std::string Reply() {
    std::string text =
        "{\"head\":{\"code\":\"00000000\",\"msg\":\"成功\",\"time\":\"2024-03-01 08:00:00\"},"
        "\"body\":{\"offset\":10000,\"package\":[";
    for (int i = 0; i < kActivities; ++i) {
        // A comma goes before each element but the first, since JSON allows none after the last.
        if (i) text += ",";
        text += Activity(i + 1);
    }
    return text + "]}}";
}

// MB/s of a bare Json::Reader parse of the bytes (the tree's destruction not counted).
double BareParse(const std::string& bytes, double megabytes) {
    Json::Value root;
    auto start = Clock::now();
    Json::Reader reader;
    if (!reader.parse(bytes, root)) std::printf("(bare parse failed)\n");
    return megabytes / Seconds(start);
}

Row BenchParser() {
    const std::string bytes = Reply();
    const double megabytes = bytes.size() / (1024.0 * 1024.0);
    int activitiesRead = 0;
    auto ours = [&] {
        // The tree and the list are declared before the clock starts and destroyed after it is
        // read, so freeing them is not counted, just as in the bare parse.
        Json::Value root;
        BaseLib::CList<CActivity> list;
        int32_t offset = 0;
        auto start = Clock::now();
        bool ok = CWebJsonParser::ReadContent(bytes, root) &&
                  CWebJsonParser::GetActivityList(root, 0, list, offset);
        double seconds = Seconds(start);
        // -1 marks a failed parse, which would otherwise look like an empty list. Either one sets
        // off the message below.
        activitiesRead = ok ? list.GetSize() : -1;
        return megabytes / seconds;
    };
    auto floor = [&] { return BareParse(bytes, megabytes); };
    Row row = Measure("ReadContent + GetActivityList", "MB/s", true, ">= 0.85x", ours, floor);
    // The same from the reply as wide text, as callers hand it over until the reply is kept as UTF-8.
    const std::wstring text = Text::FromUtf8(bytes);
    std::vector<double> wide;
    for (int round = 0; round < kRounds; ++round)
        wide.push_back(Run([&] {
            Json::Value root;
            BaseLib::CList<CActivity> list;
            int32_t offset = 0;
            auto start = Clock::now();
            CWebJsonParser::ReadContent(text, root) && CWebJsonParser::GetActivityList(root, 0, list, offset);
            return megabytes / Seconds(start);
        }));
    std::printf("ReadContent of wide text + GetActivityList: %.1f MB/s (median)\n", Median(wide));
    if (activitiesRead != kActivities) std::printf("(read %d activities)\n", activitiesRead);
    std::printf("reply: %d activities (2 files, 2 rules each), %.2f MB of UTF-8\n", kActivities, megabytes);
    return row;
}

// The cycle's path: the reply opened as a stream and every element read a
// batch at a time, as the store reads them, against the same bare parse.
Row BenchStreamParser() {
    const std::string bytes = Reply();
    const double megabytes = bytes.size() / (1024.0 * 1024.0);
    size_t read = 0;
    auto ours = [&] {
        // Open takes the string over by move, so each run needs a copy, made before the clock
        // starts.
        std::string reply = bytes;  // the cycle hands its reply over
        auto start = Clock::now();
        CActivityStream stream;
        std::vector<CActivity*> batch;
        // Set back for each run, so the check at the end sees the count of the last run and not a
        // sum over seven.
        read = 0;
        if (stream.Open(std::move(reply), 0))
            for (size_t first = 0; first < stream.Count() && stream.Load(first, 64, batch); first += 64) {
                read += batch.size();
                // Done gets the index just past the batch: 64 after the first one, 10,000 after
                // the last.
                stream.Done(first + batch.size());
            }
        return megabytes / Seconds(start);
    };
    auto floor = [&] { return BareParse(bytes, megabytes); };
    Row row = Measure("activity stream, read in batches", "MB/s", true, ">= 1.0x", ours, floor);
    if (read != static_cast<size_t>(kActivities)) std::printf("(stream read %zu activities)\n", read);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at; anything else is ignored.
    if (argc > 1 && std::string(argv[1]) == "--reuse-heap") g_levelHeap = false;
    std::string base;
    // The server comes first because it fills in base, which PrepareModule and the request
    // benchmarks need.
    pid_t server = bench::StartServer(base);
    std::string root = bench::PrepareModule(base, "speed_bench");
    CShareInfo::GetInstance()->SetUserInfo(L"bench", L"91330100MA27XYZ12K", L"", L"", L"", L"bench-token",
                                           L"k|1");
    std::vector<Row> rows;
    // Goes first because it writes the catalog and then makes the first GetSQL lookup, the one
    // that parses it.
    rows.push_back(BenchGetSql(root));
    rows.push_back(BenchSmallRequests(base));
    Row upload{};
    if (BenchUpload(root, base, upload)) rows.push_back(upload);
    rows.push_back(BenchParser());
    rows.push_back(BenchStreamParser());
    std::printf("medians of %d rounds, the two sides alternating%s\n", kRounds,
                g_levelHeap ? ", the heap trimmed before each" : ", the heap left as the other side left it");
    std::printf("| %-34s | %-16s | %-16s | %-7s | %-14s |\n", "figure", "ours", "floor", "ratio", "target");
    for (const Row& row : rows) Print(row);
    bench::StopServer(server);
    // The configuration object goes before the directory it was reading from is removed.
    Singleton<CConfigData>::DeleteInstance();
    fs::remove_all(root);
    return 0;
}
