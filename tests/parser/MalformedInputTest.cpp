// Any text at all gives a contained outcome: no exception and no crash, and the
// records made before a failure stay in their lists.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ParserTestSupport.h"

using parser_test::Reply;
using testing_support::LogCapture;

namespace {

// Feeds damaged JSON to the parser operations and checks that no exception escapes. RunAll passes
// one text through the operations in turn, and ExpectContained turns a throw into a test failure
// that shows the start of the text. The inputs are these replies, cut at every length or with a
// wrong value put at every path, and hand-made texts with bad Unicode, huge numbers or deep
// nesting. RunAll builds its values and lists afresh on each call, so runs do not affect each
// other and may overlap in threads. The remaining checks pin exact results, such as the nesting
// limit and the records kept after a failure.
const char* const kFixtures[] = {
    R"({"head":{"code":"00000000","msg":"ok","time":"2024-03-01 08:00:00"},"body":{"offset":5,
       "package":[{"activityId":1,"activityName":"n","validEnd":"null","deficitActivityId":0,
       "payloadFile":[{"fileName":"f","filePath":"/p","fileType":"1","fileId":2}],
       "payloads":[{"fileId":3}],"requirement":[{"ruleId":4,"ruleType":2,"ruleValue":"{\"formName\":\"x\"}"}]}],
       "activities":[{"activityId":9}]}})",
    R"({"head":{"code":"00000000"},"body":{"offset":6,"feedback":[{"activityId":1,"receiverId":"r",
       "feedbackType":"3","payload":[{"fileName":"a","filePath":"/a","fileType":"0","fileId":7}]}]}})",
    R"({"head":{"code":"00000000","eventType":3},"body":{"status":"5","upStream":[{"fileId":1,"ruleId":2,
       "filePath":"/u","fileName":"u","uploadTime":"t"}],"downStream":[{"fileId":3,"filePath":"/d",
       "fileName":"d","receiptType":"1"}]}})",
    R"({"head":{"code":"00000000"},"body":[{"collectionPeriod":"202403","startDate":"s","endDate":"e"}]})",
    R"({"head":{"code":"00000000"},"body":{"belongsDivisionCode":"330106"}})",
    R"({"head":{"code":"00000000"},"body":[{"ruleId":5,"fileId":100},{"ruleId":6,"fileId":200}]})",
    R"("{\"formName\":\"表\",\"fileName\":\"合同\",\"ext\":\"pdf\"}")",
};

// Each entry must itself parse as JSON, because the test asserts that before using it. Several
// numbers sit at type limits: -2147483649 is one below the 32-bit range, 4294967296 is 2^32 and
// 18446744073709551615 is 2^64 - 1.
const char* const kWrongValues[] = {
    "null",         "true",        "0",          "-1",
    "1.5",          "-2147483649", "4294967296", "18446744073709551615",
    "1e300",        "-1e-300",     "\"\"",       "\"text\"",
    "\"00000000\"", "\"\\udc00\"", "[]",         "[null]",
    "[[1]]",        "{}",          "{\"a\":{}}", "[{\"head\":[]}]",
};

// Every operation, run on one text; what they return is not judged here.
void RunAll(const std::wstring& text) {
    Json::Value root;
    // The result is ignored so that the later calls also run on the null value a failed read
    // leaves behind.
    CWebJsonParser::ReadContent(text, root);
    std::wstring code, msg, time, start, end, name, ext, desc;
    CWebJsonParser::ParseHead(root, code, msg, time);
    // In most of the replies these two members are objects or arrays, so both readers meet a type
    // they cannot convert.
    CWebJsonParser::GetJsonStringValue(root, L"head");
    CWebJsonParser::GetJsonIntValue(root, L"body");

    BaseLib::CList<CActivity> activities;
    int32_t offset = 0;
    CWebJsonParser::GetActivityList(root, 1, activities, offset);
    for (int i = 0; i < activities.GetSize(); ++i) {
        const CActivity* activity = activities.GetAt(i);
        // An ASSERT in a void helper returns from the helper only, so a null entry ends this run
        // while the calling test goes on.
        ASSERT_NE(activity, nullptr);
        for (int r = 0; r < activity->requirements.GetSize(); ++r) {
            // A rule value is JSON held as text inside the reply, so it needs a second parse, and
            // damage in the outer reply can reach it.
            CWebJsonParser::ParseFormName(activity->requirements.GetAt(r)->ruleValue.Str());
            CWebJsonParser::ParseFileNameExt(activity->requirements.GetAt(r)->ruleValue.Str(), name, ext);
        }
    }
    BaseLib::CList<CFeedBackInfo> feedbacks;
    CWebJsonParser::GetFeedBackInfo(root, 0, feedbacks, offset);

    BaseLib::CList<CUploadFileInfo> uploadFiles;
    uploadFiles.Add(new CUploadFileInfo);
    // A null entry checks that the update copes with a gap in the list.
    uploadFiles.Add(nullptr);
    CWebJsonParser::ParseAndUpdateRemoteFileID(root, uploadFiles);
    BaseLib::CList<CFormFileInfo> formFiles;
    formFiles.Add(new CFormFileInfo);
    CWebJsonParser::ParseAndUpdateRemoteFileID(root, formFiles);

    int32_t eventType = 0;
    BaseLib::CList<UploadHistoryInfo> uploads;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    CWebJsonParser::GetActivityHistory(root, eventType, uploads, downloads);
    // ParseDivision and the two name readers take the raw text and parse it themselves, so they
    // run even when root is null.
    CWebJsonParser::ParseDivision(text);
    CWebJsonParser::ParseCollectionPeriod(root, L"2024-03-15 00:00:00", start, end);
    CWebJsonParser::ParseFormName(text);
    CWebJsonParser::ParseFileNameExt(text, name, ext);

    BaseLib::CList<CFileInfo> files;
    CFileInfo* file = new CFileInfo;
    // Joins the texts produced by the earlier calls, so odd characters that came through the
    // parser also reach GetFileDesc.
    file->storedName = code + msg + time + start + name;
    files.Add(file);
    CWebJsonParser::GetFileDesc(files, desc);
}

void ExpectContained(const std::wstring& text) {
    // The message is cut to 200 characters because some inputs are millions of characters long.
    EXPECT_NO_THROW(RunAll(text)) << Text::ToUtf8(text.substr(0, 200));
}

using Path = std::vector<Json::Value>;  // object keys as strings, array indexes as numbers

// Records a node before its children, starting with the empty path for the root, so the whole
// reply gets replaced once too. For {"a":[1]} the paths are (), ("a") and ("a", 0). Each push is
// paired with a pop, so path is unchanged on return.
void CollectPaths(const Json::Value& value, Path& path, std::vector<Path>& out) {
    out.push_back(path);
    if (value.isObject()) {
        for (const std::string& key : value.getMemberNames()) {
            path.push_back(key);
            CollectPaths(value[key], path, out);
            path.pop_back();
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            path.push_back(i);
            CollectPaths(value[i], path, out);
            path.pop_back();
        }
    }
}

// Follows a path from CollectPaths and returns the node by reference so that it can be
// overwritten. The path must come from a tree of the same shape, because the non-const operator[]
// of JsonCpp adds a missing member instead of failing. An empty path returns the root itself.
Json::Value& At(Json::Value& root, const Path& path) {
    Json::Value* node = &root;
    for (const Json::Value& step : path)
        node = step.isString() ? &(*node)[step.asString()] : &(*node)[step.asUInt()];
    return *node;
}

// Writes the changed tree back to text, so that every variant goes through ReadContent like a real
// reply.
std::wstring Written(const Json::Value& value) {
    Json::FastWriter writer;
    return Text::FromUtf8(writer.write(value));
}

TEST(MalformedInput, EveryTruncationOfEveryReply) {
    LogCapture quiet;
    for (const char* fixture : kFixtures) {
        std::wstring text = Text::FromUtf8(fixture);
        // The bounds include 0, the empty text, and the full length, the undamaged reply. The cut
        // is made after widening, so it never splits a UTF-8 sequence.
        for (size_t length = 0; length <= text.size(); ++length) ExpectContained(text.substr(0, length));
    }
}

TEST(MalformedInput, WrongTypeAtEveryKey) {
    LogCapture quiet;
    int variants = 0;
    for (const char* fixture : kFixtures) {
        Json::Value root;
        ASSERT_TRUE(Json::Reader().parse(fixture, root));
        std::vector<Path> paths;
        Path path;
        CollectPaths(root, path, paths);
        for (const Path& target : paths) {
            for (const char* wrong : kWrongValues) {
                Json::Value replacement;
                ASSERT_TRUE(Json::Reader().parse(wrong, replacement)) << wrong;
                // Each variant starts from a fresh copy, so it differs from the good reply in
                // exactly one place and the collected paths stay valid.
                Json::Value changed = root;
                At(changed, target) = replacement;
                ExpectContained(Written(changed));
                ++variants;
            }
        }
    }
    // Guards against a test that passes because it ran on nothing. With 20 wrong values, it takes
    // more than 50 paths to get past 1000.
    EXPECT_GT(variants, 1000);
}

TEST(MalformedInput, InvalidUnicodeAndOddCharacters) {
    LogCapture quiet;
    const std::wstring head = L"{\"head\":{\"code\":\"";
    const std::wstring tail = L"\"},\"body\":{\"belongsDivisionCode\":\"x\"}}";
    // The doubled backslashes leave the escape for the JSON parser to decode, while the cast
    // values put a bad character straight into the wide text. With a 2-byte wchar_t, 0x110000
    // wraps to 0. The null characters are built with an explicit length, since a plain literal
    // would end at the first one.
    std::vector<std::wstring> texts = {
        head + L"\\udc00" + tail,
        head + L"\\ud800" + tail,
        head + L"\\ud800\\u0041" + tail,
        head + L"\\uZZZZ" + tail,
        head + L"\\u0000" + tail,
        head + L"\\x41" + tail,
        head + std::wstring(1, static_cast<wchar_t>(0xD800)) + tail,
        head + std::wstring(1, static_cast<wchar_t>(0x110000)) + tail,
        head + std::wstring(1, static_cast<wchar_t>(-1)) + tail,
        head + std::wstring(1, L'\0') + tail,
        std::wstring(3, L'\0'),
        std::wstring(1, static_cast<wchar_t>(0xFEFF)) + head + tail,
    };
    for (const std::wstring& text : texts) ExpectContained(text);

    // A lone low surrogate decodes to bytes that are no UTF-8: the value reads as empty.
    Json::Value root = Reply(LR"({"s":"a\udc00b"})");
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root, L"s"), L"");
    // Wide characters that are no Unicode become U+FFFD before parsing, never vanish.
    // (Beyond U+10FFFF with a 4-byte wchar_t; a lone high surrogate with a 2-byte one.)
    std::wstring odd = L"{\"s\":\"a" +
                       std::wstring(1, static_cast<wchar_t>(sizeof(wchar_t) == 4 ? 0x110000 : 0xD800)) + L"b\"}";
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(Reply(odd), L"s"), std::wstring(L"a\uFFFD") + L"b");
}

TEST(MalformedInput, HugeNumbersAndTexts) {
    LogCapture quiet;
    // 400 nines are beyond the largest double, which is about 1.8e308, and so is 1e400.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
    const std::wstring digits(400, L'9');
    for (const std::wstring& number :
         {std::wstring(L"1e400"), std::wstring(L"-1e400"), digits, L"-" + digits, L"0." + digits,
          std::wstring(L"1E+999999999"), std::wstring(L"-0"), std::wstring(L"9223372036854775808")}) {
        // The number is placed in the head code, the offset and an activity id, so both the text
        // reader and the integer reader meet it.
        std::wstring text = L"{\"head\":{\"code\":" + number + L"},\"body\":{\"offset\":" + number +
                            L",\"package\":[{\"activityId\":" + number + L"}]}}";
        ExpectContained(text);
    }
    std::wstring big = L"{\"head\":{\"code\":\"00000000\",\"msg\":\"" + std::wstring(4 << 20, L'x') +
                       L"\"},\"body\":{\"package\":[]}}";
    ExpectContained(big);
    std::wstring code, msg, time;
    EXPECT_TRUE(CWebJsonParser::ParseHead(Reply(big), code, msg, time));
    // 4 << 20 is 4194304 characters, and all of them must arrive: a long text is not cut.
    EXPECT_EQ(msg.size(), static_cast<size_t>(4 << 20));
}

// Repeats open, puts inner in the middle and repeats close: Nested(L"[", L"]", 3) gives "[[[1]]]".
// A pair that opens two levels, such as an object holding an array, adds two levels for each step
// of depth.
std::wstring Nested(const std::wstring& open, const std::wstring& close, int depth,
                    const std::wstring& inner = L"1") {
    std::wstring text;
    text.reserve((open.size() + close.size()) * depth + inner.size());
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(MalformedInput, DeepNestingIsAParseFailure) {
    // Running out of stack would end the process and could not be caught as an exception, so deep
    // input must be refused by its depth. The third text is never closed, the fourth hides its
    // depth below a good head, and the last is just one level too deep.
    const std::vector<std::wstring> deep = {
        Nested(L"[", L"]", 100000),
        Nested(L"{\"a\":", L"}", 100000),
        std::wstring(100000, L'['),
        L"{\"head\":{\"code\":\"00000000\"},\"body\":" + Nested(L"[{\"package\":", L"}]", 50000) + L"}",
        Nested(L"[", L"]", 1000),
    };
    for (const std::wstring& text : deep) {
        LogCapture log;
        Json::Value value;
        EXPECT_FALSE(CWebJsonParser::ReadContent(text, value));
        EXPECT_TRUE(value.isNull());
        EXPECT_EQ(log.MessagesOf(L"CWebJsonParser::ReadContent"), std::vector<std::wstring>{L"解析信息失败"});
        ExpectContained(text);
    }
    // These functions take the text directly and have to keep to the limit on their own, answering
    // with empty text.
    EXPECT_EQ(CWebJsonParser::ParseDivision(Nested(L"{\"head\":", L"}", 100000)), L"");
    EXPECT_EQ(CWebJsonParser::ParseFormName(Nested(L"{\\\"formName\\\":", L"}", 100000)), L"");
}

TEST(MalformedInput, NestingWithinTheLimitAndBracketsInTextStillParse) {
    Json::Value value;
    EXPECT_TRUE(CWebJsonParser::ReadContent(Nested(L"[", L"]", 999), value));
    // 499 pairs of object and array make 998 levels, and the inner {} makes 999, so the limit
    // counts objects and arrays together.
    EXPECT_TRUE(CWebJsonParser::ReadContent(Nested(L"{\"a\":[", L"]}", 499, L"{}"), value));
    const std::wstring brackets(100000, L'[');
    // The text value also holds an escaped quote followed by "]]". If that quote were taken for
    // the end of the text, the brackets would count as nesting.
    Json::Value root = Reply(L"{\"s\":\"" + brackets + L"\\\"]]\"}");
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root, L"s"), brackets + L"\"]]");
    // Brackets in a block comment and in a line comment must not count as nesting either.
    Reply(L"/* " + brackets + L" */ {\"a\":1} // " + brackets);
}

TEST(MalformedInput, RecordsMadeBeforeAFailureStayInTheList) {
    // A huge "upStream" is read before the missing "downStream" fails the reply.
    std::wstring items;
    // The ids run from 0 to 999 in order, so checking the size and the last record shows that none
    // was lost or moved.
    for (int i = 0; i < 1000; ++i)
        items += (i ? L"," : L"") + std::wstring(L"{\"fileId\":") + std::to_wstring(i) + L"}";
    BaseLib::CList<UploadHistoryInfo> uploads;
    BaseLib::CList<CDownLoadFileInfo> downloads;
    int32_t eventType = 0;
    EXPECT_FALSE(CWebJsonParser::GetActivityHistory(Reply(L"{\"body\":{\"upStream\":[" + items + L"]}}"),
                                                    eventType, uploads, downloads));
    ASSERT_EQ(uploads.GetSize(), 1000);
    EXPECT_EQ(uploads.GetAt(999)->fileId, 999);
}

TEST(MalformedInput, ConcurrentCallsShareNothing) {
    // The check in the threads expects one activity with one download file, so the first fixture
    // must keep that shape. The value is const and is shared by all the threads for reading only.
    const Json::Value root = Reply(Text::FromUtf8(kFixtures[0]));
    std::vector<std::thread> threads;
    std::vector<int> counts(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes only its
        // own element of counts, so no lock is needed, and the joins below keep the referenced
        // objects alive long enough.
        threads.emplace_back([&root, &counts, t] {
            for (int i = 0; i < 200; ++i) {
                BaseLib::CList<CActivity> list;
                int32_t offset = 0;
                // The thread number is passed in and must come back as origin, so a result mixed
                // up between threads would not be counted.
                if (CWebJsonParser::GetActivityList(root, t, list, offset) && list.GetSize() == 1 &&
                    list.GetAt(0)->origin == t && list.GetAt(0)->downloadFiles.GetSize() == 1)
                    ++counts[t];
                // Runs the other operations on a different reply between the counted calls, so
                // unlike work overlaps in the threads.
                RunAll(L"{\"body\":[{\"ruleId\":1,\"fileId\":2}]}");
            }
        });
    }
    // All threads must have finished before counts is read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counts, std::vector<int>(4, 200));
}

}  // namespace
