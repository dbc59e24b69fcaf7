// The envelope reader and the single-value readers.
#include <vector>

#include "ParserTestSupport.h"
#include "platform/base/Text.h"

using parser_test::Reply;
using testing_support::LogCapture;

namespace {

// Feeds small JSON replies to ReadContent, ParseHead and the two single-value readers, and checks
// the returned value together with the exact log lines. A LogCapture is opened before the calls
// under test, and MessagesOf picks out the lines of one function, so the names below must match
// the names the parser logs under. Table tests open a new capture for each row, which keeps the
// lines of one row out of the next. Where parsing is not the subject, Reply supplies the parsed
// value.
const wchar_t* const kReadContent = L"CWebJsonParser::ReadContent";
const wchar_t* const kParseHead = L"CWebJsonParser::ParseHead";
const wchar_t* const kGetString = L"CWebJsonParser::GetJsonStringValue";
const wchar_t* const kGetInt = L"CWebJsonParser::GetJsonIntValue";

TEST(ReadContent, EmptyTextFailsBeforeParsing) {
    LogCapture log;
    Json::Value value(7);
    EXPECT_FALSE(CWebJsonParser::ReadContent(L"", value));
    EXPECT_EQ(log.MessagesOf(kReadContent), std::vector<std::wstring>{L"内容为空，不能读取"});
    // Counts the lines of all functions, so the early exit may not log under another name either.
    EXPECT_EQ(log.Records().size(), 1u);
}

TEST(ReadContent, TextThatIsNotJsonFails) {
    // The blank text is not empty, so it must give the parse failure line and not the line for
    // empty content. A cut-off object and a trailing comma are refused in the same way as plain
    // words.
    for (const wchar_t* text : {L"not json", L"{\"head\":", L"{\"a\":1,}", L"   ", L"<html></html>"}) {
        LogCapture log;
        Json::Value value;
        EXPECT_FALSE(CWebJsonParser::ReadContent(text, value)) << parser_test::Narrow(text);
        EXPECT_TRUE(value.isNull());
        EXPECT_EQ(log.MessagesOf(kReadContent), std::vector<std::wstring>{L"解析信息失败"});
    }
}

TEST(ReadContent, KeepsNonAsciiTextAndAcceptsComments) {
    Json::Value root = Reply(L"// reply\n{\"head\":{\"msg\":\"成功 \\u00e9 😀\"} /* [[[ */}");
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root[std::string("head")], L"msg"), L"成功 é 😀");
}

// The UTF-8 form reads as the wide form does, with the same failures and depth limit.
TEST(ReadContent, Utf8BytesReadAsTheWideText) {
    const std::string reply = "{\"head\":{\"msg\":\"成功 \\u00e9 😀\"},\"body\":[1,2]}";
    Json::Value fromBytes, fromText;
    // Both reads are asserted, because two failed reads could compare equal below.
    ASSERT_TRUE(CWebJsonParser::ReadContent(reply, fromBytes));
    ASSERT_TRUE(CWebJsonParser::ReadContent(Text::FromUtf8(reply), fromText));
    EXPECT_EQ(fromBytes, fromText);
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(fromBytes[std::string("head")], L"msg"), L"成功 é 😀");

    struct Case {
        std::string bytes;
        const wchar_t* line;
    } failures[] = {
        {"", L"内容为空，不能读取"},
        {"{\"head\":", L"解析信息失败"},
        {std::string(1000, '[') + std::string(1000, ']'), L"解析信息失败"},
    };
    // The last row is 1000 arrays deep and balanced, so only its depth can make it fail.
    for (const Case& c : failures) {
        LogCapture log;
        Json::Value value(7);
        // Only the first 20 bytes are printed, since the deepest row is 2000 bytes long.
        EXPECT_FALSE(CWebJsonParser::ReadContent(c.bytes, value)) << c.bytes.substr(0, 20);
        EXPECT_EQ(log.MessagesOf(kReadContent), std::vector<std::wstring>{c.line});
    }
    // The partner of the 1000-level row: 999 levels must still parse, which pins the limit exactly
    // between the two.
    Json::Value deepest;
    EXPECT_TRUE(CWebJsonParser::ReadContent(std::string(999, '[') + std::string(999, ']'), deepest));
}

// Bytes that are not UTF-8 inside a value come out as empty text with a line, never as mangled text.
TEST(ReadContent, Utf8BytesWithAnInvalidValue) {
    Json::Value root;
    // The byte 0xff cannot occur in UTF-8, yet the parse accepts it. The fault shows only when
    // member "a" is read, while "b", a valid three-byte character, is unaffected.
    ASSERT_TRUE(CWebJsonParser::ReadContent(std::string("{\"a\":\"ok\xff\",\"b\":\"\xe7\xa8\x8e\"}"), root));
    LogCapture log;
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root, L"a"), L"");
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root, L"b"), L"税");
    EXPECT_EQ(log.MessagesOf(kGetString), std::vector<std::wstring>{L"value is not valid UTF-8, nodeName=a"});
}

TEST(ParseHead, ReadsCodeMessageAndTime) {
    Json::Value root =
        Reply(LR"({"head":{"code":"00000000","msg":"成功","time":"2024-03-01 08:00:00"},"body":{}})");
    std::wstring code, msg, time;
    EXPECT_TRUE(CWebJsonParser::ParseHead(root, code, msg, time));
    EXPECT_EQ(code, L"00000000");
    EXPECT_EQ(msg, L"成功");
    EXPECT_EQ(time, L"2024-03-01 08:00:00");
}

TEST(ParseHead, HeadOfEveryShape) {
    // ok depends only on a top-level object having a "head" that is not null. What the head holds
    // is not judged: an empty object, an array, a text or a number all pass and give empty texts.
    struct Case {
        const wchar_t* reply;
        bool ok;
        const wchar_t* code;
    };
    const Case cases[] = {
        {LR"({"body":{"offset":1}})", false, L""},
        {LR"({"head":null,"body":{}})", false, L""},
        {LR"([{"head":{"code":"00000000"}}])", false, L""},
        {LR"("head")", false, L""},
        {LR"({"head":{}})", true, L""},
        {LR"({"head":{"code":"0"}})", true, L"0"},
        {LR"({"head":{"code":0}})", true, L"0"},  // a number reads as its decimal text
        {LR"({"head":{"code":[1]}})", true, L""},
        {LR"({"head":["00000000"]})", true, L""},  // a lookup on an array is a missing member
        {LR"({"head":"00000000"})", true, L""},
        {LR"({"head":12})", true, L""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The old text shows which outputs were written: success replaces all three, even with
        // empty text, and a missing head leaves code alone.
        std::wstring code = L"old", msg = L"old", time = L"old";
        EXPECT_EQ(CWebJsonParser::ParseHead(Reply(c.reply), code, msg, time), c.ok)
            << parser_test::Narrow(c.reply);
        if (c.ok) {
            EXPECT_EQ(code, c.code) << parser_test::Narrow(c.reply);
            // No row has a msg or a time, so the joined text is empty only if both were cleared.
            EXPECT_EQ(msg + time, L"");
        } else {
            EXPECT_EQ(log.MessagesOf(kParseHead), std::vector<std::wstring>{L"没有头信息"});
            EXPECT_EQ(code, L"old");
        }
    }
}

TEST(GetJsonStringValue, EachJsonType) {
    // logged is true just for the array and the object, which have no text form. A null or missing
    // member also reads as empty, but without a line.
    struct Case {
        const char* key;
        const wchar_t* text;
        bool logged;
    };
    // The numbers pin the text form: 18446744073709551615 is the largest unsigned 64-bit value and
    // must keep all its digits, 100.0 loses its fraction, and -2.25e-7 gets a two-digit exponent.
    const Json::Value root = Reply(
        LR"({"s":"文本","t":true,"f":false,"i":42,"n":-7,"u":18446744073709551615,
            "r":1.5,"z":null,"a":[1,2],"o":{"k":"v"},"名称":"键","e":"",
            "d":0.1,"m":-2.25e-7,"w":100.0,"x":1e300})");
    const Case cases[] = {
        {"s", L"文本", false}, {"t", L"true", false},   {"f", L"false", false},
        {"i", L"42", false},   {"n", L"-7", false},     {"u", L"18446744073709551615", false},
        {"r", L"1.5", false},  {"z", L"", false},       {"missing", L"", false},
        {"a", L"", true},      {"o", L"", true},        {"名称", L"键", false},
        {"e", L"", false},     {"d", L"0.1", false},    {"m", L"-2.25e-07", false},
        {"w", L"100", false},  {"x", L"1e+300", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The reader takes a wide name, and one key is not ASCII, so the lookup has to convert the
        // name back correctly to find it.
        std::wstring key = Text::FromUtf8(c.key);
        EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root, key), c.text) << c.key;
        std::vector<std::wstring> expected;
        if (c.logged) expected.push_back(L"参数传递不正确，nodeName=" + key);
        EXPECT_EQ(log.MessagesOf(kGetString), expected) << c.key;
    }
}

TEST(GetJsonStringValue, LookupOnNonObjectIsMissingMember) {
    // JsonCpp does not allow a member lookup by name on an array, text, number or boolean, so the
    // reader has to answer these cases without passing them on.
    for (const wchar_t* text : {L"[{\"k\":\"v\"}]", L"\"k\"", L"5", L"null", L"true"}) {
        LogCapture log;
        EXPECT_EQ(CWebJsonParser::GetJsonStringValue(Reply(text), L"k"), L"");
        EXPECT_TRUE(log.Records().empty()) << parser_test::Narrow(text);
    }
}

TEST(GetJsonIntValue, OnlyA32BitJsonIntegerReads) {
    struct Case {
        const wchar_t* member;
        int32_t value;
    };
    // Values outside the 32-bit range give 0 and are not clamped: 2147483647 reads, 2147483648
    // does not. 1.0 and 1e2 are whole numbers but are written as reals, so they are refused too.
    const Case cases[] = {
        {L"42", 42},
        {L"-5", -5},
        {L"0", 0},
        {L"2147483647", 2147483647},
        {L"-2147483648", -2147483647 - 1},
        {L"2147483648", 0},
        {L"-2147483649", 0},
        {L"18446744073709551616", 0},
        {L"\"42\"", 0},
        {L"1.0", 0},
        {L"1e2", 0},
        {L"true", 0},
        {L"null", 0},
        {L"[1]", 0},
        {L"{\"v\":1}", 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Json::Value root = Reply(std::wstring(L"{\"v\":") + c.member + L"}");
        EXPECT_EQ(CWebJsonParser::GetJsonIntValue(root, L"v"), c.value) << parser_test::Narrow(c.member);
        std::vector<std::wstring> expected;
        // The result 0 is ambiguous, and only the log line tells a refused value from a real 0.
        // The row "0" is therefore the one zero result that expects no line.
        if (c.value == 0 && std::wstring(c.member) != L"0") expected.push_back(L"参数传递不正确，nodeName=v");
        EXPECT_EQ(log.MessagesOf(kGetInt), expected) << parser_test::Narrow(c.member);
    }
}

TEST(GetJsonIntValue, MissingMemberAndNonObjectLogTheKey) {
    // Unlike the string reader, the integer reader logs a missing member as well as a wrong type.
    for (const wchar_t* text : {L"{}", L"[1,2]", L"\"x\"", L"3"}) {
        LogCapture log;
        EXPECT_EQ(CWebJsonParser::GetJsonIntValue(Reply(text), L"offset"), 0);
        EXPECT_EQ(log.MessagesOf(kGetInt), std::vector<std::wstring>{L"参数传递不正确，nodeName=offset"});
    }
}

TEST(ValueReaders, EmptyKeyIsRefused) {
    LogCapture log;
    // The reply really has a member with an empty name, so the refusal comes from the key itself
    // and not from a failed lookup.
    Json::Value root = Reply(LR"({"":"empty key","x":1})");
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(root, L""), L"");
    EXPECT_EQ(CWebJsonParser::GetJsonIntValue(root, L""), 0);
    EXPECT_EQ(log.MessagesOf(kGetString), std::vector<std::wstring>{L"节点名称为空"});
    EXPECT_EQ(log.MessagesOf(kGetInt), std::vector<std::wstring>{L"节点名称为空"});
}

}  // namespace
