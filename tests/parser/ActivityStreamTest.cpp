// The activity stream reads a reply as the reader's whole parse does, on the
// replies where a splitter could go wrong: comments, escapes, duplicate
// names, odd shapes and the reader's own leniencies and refusals.
#include <gtest/gtest.h>

#include "../fuzz/StreamDifferential.h"
#include "ParserTestSupport.h"

namespace {

// The body is pasted in unchecked, so a case may pass text that is broken or that closes the
// object early. For example, {"package":[1]},"body":{"activities":[3]} yields a reply with two
// body members.
std::string Reply(const std::string& body) {
    return R"({"head":{"code":"00000000","msg":"ok","time":"t"},"body":)" + body + "}";
}

// One complete element. Its ruleValue is a string that itself holds braces and escaped quotes, so
// a splitter that counted brackets without tracking strings would lose its place. The file of type
// "1" makes it an element that may carry a form, and deficitActivityId 3 gives it an id to revoke.
const char* const kItem =
    R"({"activityId":7,"activityName":"通知","deficitActivityId":3,"payloadFile":[{"fileName":"f","filePath":"g/f","fileType":"1","fileId":2}],"requirement":[{"ruleId":4,"ruleType":2,"ruleValue":"{\"formName\":\"x\"}"}]})";

}  // namespace

TEST(ActivityStreamTest, AgreesWithTheWholeParse) {
    const std::string item = kItem;
    // Two cases sit next to each other in nesting depth: the root object, the body and the package
    // array take three levels, so 996 further brackets end at level 999 and 997 end at level 1000.
    // The case of 1200 bare brackets goes deeper still and has no body at all. Both ways of
    // reading must accept or refuse at the same point.
    const std::string cases[] = {
        Reply(R"({"offset":5,"package":[)" + item + "," + item + "]}"),
        Reply(R"({"offset":5,"package":[]})"),
        Reply(R"({"package":[ ]})"),
        Reply(R"({"package":[/*c*/]})"),  // the reader refuses a comment in an empty array
        Reply(R"({"package":[)" + item + ",]}"),
        Reply(R"({"package":[,)" + item + "]}"),
        Reply(R"({"package":[)" + item + " " + item + "]}"),
        Reply(R"({"package":[ /*a*/ )" + item + " // b\n , /*c*/" + item + "/*d*/]}"),
        Reply(R"({"package":[1,"x",null,true,false,-,-0,1.5e3,[[]],{}]})"),
        Reply(R"({"package":[1/2]})"),
        Reply(R"({"package":[tru]})"),
        Reply(R"({"package":["a\"]\\",{"k":"}]"}]})"),
        Reply(R"({"package":[{"deficitActivityId":1,"deficitActivityId":9}]})"),
        Reply(R"({"package":[{"deficitActivityId":2147483648},{"deficitActivityId":-2147483648},{"deficitActivityId":"5"}]})"),
        Reply(R"({"package":[{"deficitActivityId":7.0},{"deficitActivityId":007},{"deficitActivityId":1e2},{"deficitActivityId":-}]})"),
        Reply(R"({"package":[{"deficit\u0041ctivityId":4,"fileType":"1"}]})"),
        Reply(R"({"package":[{"payloadFile":[{"file\u0054ype":"1"}]}]})"),
        Reply(R"({"package":[{"payloads":[{"fileType" : 1}]}]})"),
        Reply(R"({"package":[{"a":1,}]})"),
        Reply(R"({"package":[{"":1,}]})"),
        Reply(R"({"package":[{"a":1 /*c*/ , "b":2}]})"),
        Reply(R"({"p\u0061ckage":[)" + item + "]}"),
        Reply(R"({"package":{},"activities":[)" + item + "]}"),
        Reply(R"({"package":[1],"package":{"x":1},"activities":[2]})"),
        Reply(R"({"package":[1]},"body":{"activities":[3]})"),
        Reply(R"({"package":[{"a":[1,2})") + "]}",
        Reply(R"({"package":[{"a":"unterminated]}")"),
        Reply(R"({"package":[{"a":1}}, "activities":[{"activityId":9}]})"),  // a closer of the other kind
        Reply(R"({"package":[{"a":1}]})") + " trailing words",
        Reply(R"({"package":[{"a":1}]/*open)"),
        Reply(R"({"package":[{"a":"\ud800"}]})"),
        "/*lead*/" + Reply(R"({"package":[)" + item + "]}"),
        R"({"body":{"package":[1]}})",
        R"([{"body":{"package":[1]}}])",
        std::string(1200, '[') + std::string(1200, ']'),
        Reply(R"({"package":[)" + std::string(996, '[') + std::string(996, ']') + "]}"),
        Reply(R"({"package":[)" + std::string(997, '[') + std::string(997, ']') + "]}"),
    };
    for (const std::string& reply : cases) {
        // Only the first 160 characters name the case, because the nested ones run to about two
        // thousand.
        SCOPED_TRACE(reply.substr(0, 160));
        // An empty string means that the two ways of reading agree; otherwise the text says where
        // they part, so comparing with "" puts the reason into the failure message.
        EXPECT_EQ(streamcheck::Differences(reply), "");
    }
}

TEST(ActivityStreamTest, ReadsElementsOnlyFromTheArrayAndKnowsTheRevokedIdsFirst) {
    const std::string reply = Reply(R"({"offset":8,"package":[)" + std::string(kItem) +
                                    R"(,{"activityId":3,"payloadFile":[{"fileType":"0"}]}]})");
    CActivityStream stream;
    ASSERT_TRUE(stream.Open(reply, 0));
    ASSERT_EQ(stream.Count(), 2u);
    // Both ids are known straight after Open, before a single element is read. The first element
    // names 3; the second has no deficitActivityId and counts as 0, so the set holds 0 as well.
    EXPECT_EQ(stream.RevokedIds(), (std::unordered_set<int32_t>{3, 0}));
    EXPECT_TRUE(stream.MayHaveForm(0));
    EXPECT_FALSE(stream.MayHaveForm(1));
    EXPECT_TRUE(CWebJsonParser::ActivityArray(stream.Envelope())->empty()) << "the envelope holds no element";
    CActivity second;
    // The second element is read without reading the first, so access goes by index and not by
    // order.
    ASSERT_TRUE(stream.Read(1, 0, second));
    EXPECT_EQ(second.activityId, 3);
    EXPECT_FALSE(stream.ReadFailed());
}

// Only an element that may carry a file of type "1" is marked: the marked ones
// are parsed a second time before the list is stored.
TEST(ActivityStreamTest, MarksAnElementForAFormOnlyWhenAFileTypeMayReadAsOne) {
    // The mark may be set too often but must not be missing where a "1" is possible. That is why
    // the last case, a type "0" followed by a comment, is still marked, as are the number 1, 1.0
    // and names or values spelt with escapes. The word fileType as the value of another member, or
    // a value such as "10", does not count.
    const struct {
        const char* files;
        bool marked;
    } cases[] = {
        {R"([{"fileType":"0"},{"fileType":"2"}])", false},
        {R"([{"fileType" : "3"}])", false},
        {R"([{"fileName":"\u6587\u4ef6","fileType":"2"}])", false},
        {R"([{"fileName":"fileType","filePath":"1"}])", false},
        {R"([{"fileType":"10"}])", false},
        {R"([{"fileType":"0"},{"fileType":"1"}])", true},
        {R"([{"fileType":1}])", true},
        {R"([{"fileType":1.0}])", true},
        {R"([{"fileType":"\u0031"}])", true},
        {R"([{"file\u0054ype":"1"}])", true},
        {R"([{"fileType":"0" /*c*/}])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        CActivityStream stream;
        ASSERT_TRUE(stream.Open(Reply(std::string(R"({"package":[{"activityId":1,"payloadFile":)") + c.files + "}]}"), 0));
        EXPECT_EQ(stream.MayHaveForm(0), c.marked);
        // The same files go into an element without an activityId here, and the two readings must
        // still agree on it.
        EXPECT_EQ(streamcheck::Differences(Reply(std::string(R"({"package":[{"payloadFile":)") + c.files + "}]}")), "");
    }
}

// The reply is given back once every element is done, not before: until
// then each element still reads as itself, whatever was done before it.
TEST(ActivityStreamTest, TheReplyIsGivenBackOnceEveryElementIsDone) {
    std::string items;
    for (int id = 1; id <= 40; ++id)
        items += (id > 1 ? "," : "") + std::string(R"({"activityId":)") + std::to_string(id) + R"(,"activityName":"n)" +
                 std::to_string(id) + "\"}";
    CActivityStream stream;
    ASSERT_TRUE(stream.Open(Reply(R"({"package":[)" + items + "]}"), 0));
    std::vector<CActivity*> batch;
    for (size_t i = 0; i < 40; ++i) {
        // The batch vector is used again on each turn and looked at from index 0, so Load must
        // replace its content and not append to it.
        ASSERT_TRUE(stream.Load(i, 1, batch)) << i;
        EXPECT_EQ(batch[0]->activityId, static_cast<int32_t>(i + 1));
        EXPECT_EQ(batch[0]->activityName.Str(), L"n" + std::to_wstring(i + 1));
        // Done takes the number of elements finished from the front, not an index: after element 0
        // it is 1, and the last turn passes 40, which completes the list.
        stream.Done(i + 1);
    }
    EXPECT_FALSE(stream.Load(39, 1, batch)) << "given back";
    // Asking for an element after the reply was given back counts as a failed read, and the stream
    // remembers it.
    EXPECT_TRUE(stream.ReadFailed());

    // The same stream object is opened again after its failure, and it must start afresh.
    ASSERT_TRUE(stream.Open(Reply(R"({"package":[)" + items + "]}"), 0));
    ASSERT_TRUE(stream.Load(0, 30, batch));
    // Only 30 of the 40 elements are done, so the reply is still held. Element 0 can be loaded
    // again although it lies in the finished part, next to element 39, which was never loaded.
    stream.Done(30);
    // LoadAt takes separate indexes and fills the batch in the order given: n1 for index 0, n40
    // for index 39.
    ASSERT_TRUE(stream.LoadAt({0, 39}, batch));
    EXPECT_EQ(batch[0]->activityName.Str(), L"n1");
    EXPECT_EQ(batch[1]->activityName.Str(), L"n40");
}
