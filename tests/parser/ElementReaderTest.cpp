// Elements read straight from their bytes give the record and the log lines
// of Json::Reader and GetActivity; elements outside the plain reading are
// left to them.
#include <gtest/gtest.h>

#include "../fuzz/StreamDifferential.h"
#include "ParserTestSupport.h"
#include "parser/ActivityStream.h"
#include "parser/ElementReader.h"

using testing_support::LogCapture;

namespace {

// The element becomes the only entry of the package, which is what the count check in LinesOf
// relies on.
std::string Reply(const std::string& element) {
    return R"({"head":{"code":"00000000","msg":"ok","time":"t"},"body":{"offset":1,"package":[)" + element + "]}}";
}

// The log lines of reading the reply whole, then of reading it as a stream.
std::vector<std::wstring> LinesOf(const std::string& reply, bool streamed) {
    // The capture has to exist before either reading starts, since the lines are taken from it at
    // the end.
    LogCapture log;
    if (streamed) {
        CActivityStream stream;
        CActivity activity;
        // Read runs only if Open succeeded and found exactly one element, so a reply that splits
        // otherwise gives just the lines of Open.
        if (stream.Open(reply, 0) && stream.Count() == 1) stream.Read(0, 0, activity);
    } else {
        Json::Value root;
        BaseLib::CList<CActivity> list;
        int32_t offset = 0;
        if (CWebJsonParser::ReadContent(reply, root)) CWebJsonParser::GetActivityList(root, 0, list, offset);
    }
    return log.Messages();
}

// These are members without enclosing braces, to be spliced into the objects of the cases below.
const std::string kFiles = R"("payloadFile":[{"fileName":"f","filePath":"g/f","fileType":"1","fileId":2}])";
const std::string kRules = R"("requirement":[{"ruleId":4,"ruleType":2,"ruleValue":"{\"formName\":\"x\"}"}])";

}  // namespace

TEST(ElementReaderTest, ReadsAsTheReaderDoesOrLeavesTheElementToIt) {
    const struct {
        std::string element;
        bool plain;
    } cases[] = {
        {R"({"activityId":7,"activityName":"通知","deficitActivityId":3,)" + kFiles + "," + kRules + "}", true},
        {R"({"activityId":1,"activityName":"a","activityName":"b","payloadFile":[{"fileType":"0"}],)"
         R"("payloadFile":[{"fileType":"1","fileId":3,"fileId":4}],"deficitActivityId":1,"deficitActivityId":0})", true},
        {R"({"activityId":1,"activityName":"q\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u4E2D\u0000z"})", true},
        {R"({"activityId":-0,"deficitActivityId":-2147483648,"appId":2147483648,"publisherId":-2147483649,)"
         R"("opCode":true,"validStart":false,"mainPageType":null,"receiverId":123456789012345678,"validEnd":"null"})", true},
        {std::string(R"({"activityId":1,"activityName":"a)") + std::string(1, '\0') + "b\"}", true},
        {R"({"activityId":1,"x":[[[[{"a":[1,{"b":null}],"c":"\u00ff\ud800\udc00"}]]]]})", false},
        {R"({"activityId":1,"x":[[[[{"a":[1,{"b":null}],"c":"\u00ff"}]]]],"y":")" "\xff\xfe" R"("})", true},
        {R"({ "activityId" : 1 , "payloadFile" : null , "payloads" : [ { "fileName" : "p" } ] , )" + kRules + " }", true},
        {R"({"activityId":1,"requirement":null,"payloadFile":[{"fileId":1},{"fileName":"n","fileId":2}]})", true},
        {R"({"activityId":1,"requirement":[{"ruleValue":"v"},{}]})", true},
        {R"({"activityId":1,"activityName":"\ud83d\ude00"})", false},
        {R"({"activityId":1,"activityName":"\ud800"})", false},
        {R"({"activityId":1,"activityName":"\udc00"})", false},
        {R"({"activityId":1,"activityName":1.5e3})", false},
        {R"({"activityId":1,"appId":1.0,"opCode":-0.0})", false},
        {R"({"activityId":1,"payloadFile":[{"fileId":12345678901234567890}]})", false},
        {R"({"activityId":2147483648})", false},
        {R"({"activityId":"7"})", false},
        {R"({"activityName":"no id"})", false},
        {R"({"activityId":1,"activityName":")" "\xe9\x80" R"("})", false},
        {R"({"activityId":1,"activityName":"\q"})", false},
        {R"({"activityId":007})", false},
        {R"({"activityId":1,"x":)" + std::string(40, '[') + std::string(40, ']') + "}", false},
        {R"({"activityId":1 /* c */})", false},
        {R"({"activityId":1,})", false},
        {R"({"activityId":1,"requirement":{}})", false},
        {R"({"activityId":1,"payloadFile":[1]})", false},
        {R"({"activityId":1,"payloadFile":"f"})", false},
        {R"({"activityId":1,"activityDesc":["a"]})", false},
        {R"({"activityId":1,"activityName":"a",})" + kRules + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        CActivity activity;
        // The element is passed as a begin and an end pointer, so the case with a raw NUL inside a
        // name is seen in full. False means that the element was left to the full reader.
        EXPECT_EQ(CElementReader::Read(c.element.data(), c.element.data() + c.element.size(), 0, activity), c.plain);
        const std::string reply = Reply(c.element);
        // This must hold for each case, plain or not, because an element that was left must come
        // out of the stream just the same.
        EXPECT_EQ(streamcheck::Differences(reply), "");
        // A refused reply is said differently by the two paths, as it always was.
        Json::Value root;
        if (CWebJsonParser::ReadContent(reply, root)) {
            // Lines are compared as whole lists, so their order and number must match and not only
            // their texts.
            EXPECT_EQ(LinesOf(reply, true), LinesOf(reply, false));
        }
    }
}
