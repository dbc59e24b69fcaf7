// Activity, rule, file and feedback payloads, upload ids and upload descriptions.
#include <vector>

#include "ParserTestSupport.h"

using parser_test::Reply;
using testing_support::LogCapture;

namespace {

// The names under which the parser writes its log lines. MessagesOf picks out the lines of one
// method, so a test can require an exact list and ignore what other methods logged.
const wchar_t* const kGetActivityList = L"CWebJsonParser::GetActivityList";
const wchar_t* const kGetRuleInfo = L"CWebJsonParser::GetRuleInfo";
const wchar_t* const kGetFileInfo = L"CWebJsonParser::GetFileInfo";
const wchar_t* const kGetFeedBackInfo = L"CWebJsonParser::GetFeedBackInfo";
const wchar_t* const kUpdateRemoteId = L"CWebJsonParser::ParseAndUpdateRemoteFileID";
const wchar_t* const kGetFileDesc = L"CWebJsonParser::GetFileDesc";

// The first activity fills each member the parser reads. The second covers the fallbacks: its
// files come under "payloads", its rule list is empty, and its validEnd is the word null inside a
// string.
const wchar_t* const kTwoActivities =
    LR"({
  "head": {"code": "00000000", "msg": "成功", "time": "2024-03-01 08:00:00"},
  "body": {
    "offset": 1234,
    "package": [
      {"activityId": 101, "activityName": "年度汇算通知", "appId": "app1", "opCode": "wsdc",
       "publisherId": "dept9", "publishTime": "2024-02-28 10:00:00",
       "validStart": "2024-03-01 00:00:00", "validEnd": "2024-06-30 23:59:59",
       "appointment": "{\"area\":\"3301\"}", "receiverId": "91330100", "mainPageType": "1",
       "deficitActivityId": 77, "activityDesc": "请按时申报",
       "payloadFile": [
         {"fileName": "表单.zip", "filePath": "/files/a/form.zip", "fileType": "1", "fileId": 501},
         {"fileName": "说明.pdf", "filePath": "/files/a/readme.pdf", "fileType": "0", "fileId": 502}],
       "requirement": [
         {"ruleId": 11, "ruleType": 2, "ruleValue": "{\"formName\":\"增值税申报表\"}"},
         {"ruleId": 12, "ruleType": 0, "ruleValue": "{\"fileName\":\"合同\",\"ext\":\"pdf\"}"}]},
      {"activityId": 102, "activityName": "second", "validEnd": "null", "deficitActivityId": 0,
       "payloads": [{"fileName": "b.doc", "filePath": "/b.doc", "fileType": "0", "fileId": 9}],
       "requirement": []}
    ]
  }
})";

TEST(GetActivityList, ReadsEveryFieldFileAndRule) {
    BaseLib::CList<CActivity> list;
    int32_t offset = 0;
    // The second argument is not looked up in the reply; it is copied into the origin of each
    // activity.
    ASSERT_TRUE(CWebJsonParser::GetActivityList(Reply(kTwoActivities), 1, list, offset));
    EXPECT_EQ(offset, 1234);
    ASSERT_EQ(list.GetSize(), 2);

    const CActivity& a = *list.GetAt(0);
    EXPECT_EQ(a.origin, 1);
    EXPECT_EQ(a.activityId, 101);
    EXPECT_EQ(a.activityName.Str(), L"年度汇算通知");
    EXPECT_EQ(a.appId.Str(), L"app1");
    // Some members land under another name: opCode becomes bizType, publisherId becomes
    // publishDeptId and activityDesc becomes description.
    EXPECT_EQ(a.bizType.Str(), L"wsdc");
    EXPECT_EQ(a.publishDeptId.Str(), L"dept9");
    EXPECT_EQ(a.publishTime.Str(), L"2024-02-28 10:00:00");
    EXPECT_EQ(a.validStartDate.Str(), L"2024-03-01 00:00:00");
    EXPECT_EQ(a.validEndDate.Str(), L"2024-06-30 23:59:59");
    EXPECT_EQ(a.appointment.Str(), L"{\"area\":\"3301\"}");
    EXPECT_EQ(a.receiverId.Str(), L"91330100");
    EXPECT_EQ(a.mainPageType.Str(), L"1");
    EXPECT_EQ(a.deficitActivityId, 77);
    EXPECT_EQ(a.description.Str(), L"请按时申报");
    // Nothing in the reply feeds this field.
    EXPECT_TRUE(a.reservedText.IsEmpty());

    ASSERT_EQ(a.downloadFiles.GetSize(), 2);
    const CDownLoadFileInfo& f = *a.downloadFiles.GetAt(0);
    EXPECT_EQ(f.fileShowName.Str(), L"表单.zip");
    // A download's fileName goes to fileShowName, and storedName stays empty. Feedback files do it
    // the other way round.
    EXPECT_TRUE(f.storedName.IsEmpty());
    EXPECT_EQ(f.fileUrlPath.Str(), L"/files/a/form.zip");
    EXPECT_EQ(f.fileExtType.Str(), L"1");
    EXPECT_EQ(f.serverFileId, 501);
    EXPECT_EQ(a.downloadFiles.GetAt(1)->fileExtType.Str(), L"0");

    ASSERT_EQ(a.requirements.GetSize(), 2);
    EXPECT_EQ(a.requirements.GetAt(0)->ruleId, 11);
    EXPECT_EQ(a.requirements.GetAt(0)->ruleType, 2);
    // The rule is kept as the JSON text it arrived as, with its inner quotes unescaped once.
    // ParseFormName and ParseFileNameExt are what take such a text apart.
    EXPECT_EQ(a.requirements.GetAt(0)->ruleValue.Str(), L"{\"formName\":\"增值税申报表\"}");
    EXPECT_EQ(a.requirements.GetAt(1)->ruleType, 0);

    const CActivity& b = *list.GetAt(1);
    EXPECT_EQ(b.activityId, 102);
    // A missing end date becomes a date far in the future, so the activity has an end date that
    // sorts after ordinary ones.
    EXPECT_EQ(b.validEndDate.Str(), L"2500-01-01 00:00:00");
    ASSERT_EQ(b.downloadFiles.GetSize(), 1);  // from "payloads"
    EXPECT_EQ(b.downloadFiles.GetAt(0)->serverFileId, 9);
    EXPECT_EQ(b.requirements.GetSize(), 0);
}

TEST(GetActivityList, ChoosesTheActivityArray) {
    struct Case {
        const wchar_t* body;
        bool ok;
        std::vector<int32_t> ids;
    };
    // The order of choice is "package" if it is an array, otherwise "activities" if that is one,
    // otherwise failure. A "package" that is null, an object or a string is passed over, so the
    // second row yields id 2. An empty array is a valid choice and gives success with no
    // activities.
    const Case cases[] = {
        {LR"({"package":[{"activityId":1}],"activities":[{"activityId":2}]})", true, {1}},
        {LR"({"package":{"activityId":1},"activities":[{"activityId":2}]})", true, {2}},
        {LR"({"package":null,"activities":[{"activityId":3},{"activityId":4}]})", true, {3, 4}},
        {LR"({"activities":[]})", true, {}},
        {LR"({"package":"x","activities":{}})", false, {}},
        {LR"({})", false, {}},
        {LR"([{"activityId":1}])", false, {}},  // the body itself an array
        {LR"("package")", false, {}},
        {LR"(17)", false, {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        BaseLib::CList<CActivity> list;
        // Starts at -1 so that the 0 expected below must have been written by the parser. It is
        // written even in the rows that fail.
        int32_t offset = -1;
        std::wstring reply = std::wstring(L"{\"body\":") + c.body + L"}";
        EXPECT_EQ(CWebJsonParser::GetActivityList(Reply(reply), 0, list, offset), c.ok)
            << parser_test::Narrow(c.body);
        std::vector<int32_t> ids;
        for (int i = 0; i < list.GetSize(); ++i) ids.push_back(list.GetAt(i)->activityId);
        EXPECT_EQ(ids, c.ids) << parser_test::Narrow(c.body);
        EXPECT_EQ(offset, 0) << "a missing offset reads as 0";
        // A failure logs one line, a success none.
        EXPECT_EQ(log.Count(L"数据格式不正确,不是数组"), c.ok ? 0 : 1) << parser_test::Narrow(c.body);
    }
}

TEST(GetActivityList, MissingRootOrBodyFails) {
    // No body, a null body, and roots that are an array, a string or null. They share one log line
    // and one outcome.
    for (const wchar_t* text : {L"{\"head\":{}}", L"{\"body\":null}", L"[1]", L"\"body\"", L"null"}) {
        LogCapture log;
        BaseLib::CList<CActivity> list;
        int32_t offset = 9;
        EXPECT_FALSE(CWebJsonParser::GetActivityList(Reply(text), 0, list, offset));
        EXPECT_EQ(log.MessagesOf(kGetActivityList), std::vector<std::wstring>{L"根节点不存在"});
        // Here the parser gives up before it touches the offset, unlike a reply whose body exists
        // but holds no activity array, where the offset is set to 0.
        EXPECT_EQ(offset, 9);
        EXPECT_EQ(list.GetSize(), 0);
    }
}

TEST(GetActivityList, ValidEndDefaultsOnlyWhenAbsent) {
    struct Case {
        const wchar_t* member;
        const wchar_t* stored;
    };
    // Four ways of having no date give the default: no member, an empty string, the string null
    // and a JSON null. Other text is stored as it came, without a check that it is a date, and the
    // word is matched by case, so NULL in capitals is kept.
    const Case cases[] = {
        {L"", L"2500-01-01 00:00:00"},
        {L",\"validEnd\":\"\"", L"2500-01-01 00:00:00"},
        {L",\"validEnd\":\"null\"", L"2500-01-01 00:00:00"},
        {L",\"validEnd\":null", L"2500-01-01 00:00:00"},
        {L",\"validEnd\":\"2024-13-45 99\"", L"2024-13-45 99"},
        {L",\"validEnd\":\"NULL\"", L"NULL"},
    };
    for (const Case& c : cases) {
        BaseLib::CList<CActivity> list;
        int32_t offset = 0;
        std::wstring reply = std::wstring(L"{\"body\":{\"package\":[{\"activityId\":1") + c.member + L"}]}}";
        // An ASSERT, because the next line reads element 0 and needs the list to be filled.
        ASSERT_TRUE(CWebJsonParser::GetActivityList(Reply(reply), 0, list, offset));
        EXPECT_EQ(list.GetAt(0)->validEndDate.Str(), c.stored) << parser_test::Narrow(c.member);
    }
}

TEST(GetActivityList, WrongTypesGiveDefaultsAndTheirLogLines) {
    LogCapture log;
    BaseLib::CList<CActivity> list;
    int32_t offset = 0;
    // Wrong types do not make the whole reply fail: each bad member takes its default and the rest
    // is still read.
    ASSERT_TRUE(CWebJsonParser::GetActivityList(
        Reply(LR"({"body":{"offset":"12","package":[{"activityId":"101","activityName":{"a":1},
              "appId":7,"deficitActivityId":1.5,"payloadFile":"none","requirement":{}}, 5]}})"),
        0, list, offset));
    EXPECT_EQ(offset, 0);
    // The bare 5 in the array counts as an element, so the list keeps the length of the server's
    // array.
    ASSERT_EQ(list.GetSize(), 2);
    const CActivity& a = *list.GetAt(0);
    // A number inside a string is not converted: "101" gives 0, just as the offset "12" does.
    EXPECT_EQ(a.activityId, 0);
    EXPECT_TRUE(a.activityName.IsEmpty());
    // The other way round it works: the number 7 is taken as the text 7, while an object gives an
    // empty text.
    EXPECT_EQ(a.appId.Str(), L"7");
    // 1.5 is not a whole number, so it becomes 0 and is not rounded.
    EXPECT_EQ(a.deficitActivityId, 0);
    EXPECT_EQ(a.downloadFiles.GetSize(), 0);
    EXPECT_EQ(a.requirements.GetSize(), 0);
    EXPECT_TRUE(log.Contains(L"参数传递不正确，nodeName=offset"));
    EXPECT_TRUE(log.Contains(L"参数传递不正确，nodeName=activityId"));
    EXPECT_TRUE(log.Contains(L"参数传递不正确，nodeName=activityName"));
    EXPECT_TRUE(log.Contains(L"参数传递不正确，nodeName=deficitActivityId"));
    // A "payloadFile" that is present but no array does not fall back to "payloads".
    EXPECT_EQ(log.MessagesOf(kGetFileInfo), std::vector<std::wstring>{L"数据格式不正确"});
    // The element that is no object becomes an activity of defaults, without files or rules.
    EXPECT_EQ(list.GetAt(1)->activityId, 0);
    EXPECT_EQ(list.GetAt(1)->validEndDate.Str(), L"2500-01-01 00:00:00");
    // One line for the "requirement" that is an object and one for the element 5, which has no
    // rules. A missing rule list is thus logged, while a missing file list is not: the file method
    // logged only once above.
    EXPECT_EQ(log.MessagesOf(kGetRuleInfo),
              (std::vector<std::wstring>{L"数据格式不正确", L"数据格式不正确"}));
}

TEST(GetActivityList, FilesComeFromPayloadFileFirst) {
    struct Case {
        const wchar_t* members;
        int32_t firstFileId;
        int files;
    };
    // A null "payloadFile" counts as missing and falls back to "payloads". An empty array counts
    // as present, so the fourth row ends with no files although "payloads" has one. The two lists
    // are never merged: the first row gives one file and not three.
    const Case cases[] = {
        {LR"("payloadFile":[{"fileId":1}],"payloads":[{"fileId":2},{"fileId":3}])", 1, 1},
        {LR"("payloadFile":null,"payloads":[{"fileId":2},{"fileId":3}])", 2, 2},
        {LR"("payloads":[{"fileId":3}])", 3, 1},
        {LR"("payloadFile":[],"payloads":[{"fileId":3}])", 0, 0},
        {LR"("payloads":null)", 0, 0},
    };
    for (const Case& c : cases) {
        BaseLib::CList<CActivity> list;
        int32_t offset = 0;
        std::wstring reply = std::wstring(L"{\"body\":{\"package\":[{") + c.members + L"}]}}";
        ASSERT_TRUE(CWebJsonParser::GetActivityList(Reply(reply), 0, list, offset));
        const CActivity& a = *list.GetAt(0);
        ASSERT_EQ(a.downloadFiles.GetSize(), c.files) << parser_test::Narrow(c.members);
        // Rows without files have no first id to compare.
        if (c.files) {
            EXPECT_EQ(a.downloadFiles.GetAt(0)->serverFileId, c.firstFileId);
        }
    }
}

TEST(GetRuleAndFileInfo, MissingActivityOrNonArray) {
    LogCapture log;
    Json::Value rules = Reply(LR"([{"ruleId":1,"ruleType":2,"ruleValue":"v"}])");
    CWebJsonParser::GetRuleInfo(nullptr, rules);
    // The two GetFileInfo overloads differ in argument order as well as type: the activity comes
    // before the JSON value, the feedback after it.
    CWebJsonParser::GetFileInfo(static_cast<CActivity*>(nullptr), rules);
    EXPECT_EQ(log.MessagesOf(kGetRuleInfo), std::vector<std::wstring>{L"参数传入不正确"});
    EXPECT_EQ(log.MessagesOf(kGetFileInfo), std::vector<std::wstring>{L"参数传入不正确"});

    CActivity activity;
    // A null value and an object are both refused, and the activity's rule list stays empty.
    CWebJsonParser::GetRuleInfo(&activity, Json::Value());
    CWebJsonParser::GetRuleInfo(&activity, Reply(L"{\"ruleId\":1}"));
    EXPECT_EQ(activity.requirements.GetSize(), 0);
    CWebJsonParser::GetRuleInfo(&activity, rules);
    CWebJsonParser::GetRuleInfo(&activity, rules);  // appends, never replaces
    ASSERT_EQ(activity.requirements.GetSize(), 2);
    EXPECT_EQ(activity.requirements.GetAt(1)->ruleValue.Str(), L"v");
}

// The first item is complete with one file; the second lacks the texts and the payload, to show
// that a sparse item is still taken.
const wchar_t* const kFeedback =
    LR"({"head":{"code":"00000000"},"body":{"offset":88,"feedback":[
  {"activityId":101,"receiverId":"r1","feedbackTime":"2024-03-02 09:00:00","feedbackDesc":"已受理",
   "feedbackType":"3","payload":[{"fileName":"回执.xml","filePath":"/fb/1.xml","fileType":"1","fileId":61}]},
  {"activityId":102,"feedbackType":"1"}]}})";

TEST(GetFeedBackInfo, ReadsItemsAndTheirFiles) {
    LogCapture log;
    BaseLib::CList<CFeedBackInfo> list;
    int32_t offset = 0;
    // The 4 is copied to each item as its origin, in the same way as for activities.
    ASSERT_TRUE(CWebJsonParser::GetFeedBackInfo(Reply(kFeedback), 4, list, offset));
    EXPECT_EQ(offset, 88);
    ASSERT_EQ(list.GetSize(), 2);
    const CFeedBackInfo& f = *list.GetAt(0);
    EXPECT_EQ(f.origin, 4);
    EXPECT_EQ(f.activityId, 101);
    EXPECT_EQ(f.receiverId.Str(), L"r1");
    EXPECT_EQ(f.feedbackTime.Str(), L"2024-03-02 09:00:00");
    EXPECT_EQ(f.feedbackDesc.Str(), L"已受理");
    EXPECT_EQ(f.feedbackType.Str(), L"3");
    ASSERT_EQ(f.files.GetSize(), 1);
    const CFeedBackFileInfo& file = *f.files.GetAt(0);
    // For feedback the fileName is written to storedName, and both display names stay empty. Code
    // shared between downloads and feedback must not assume one field for the name.
    EXPECT_EQ(file.storedName.Str(), L"回执.xml");
    EXPECT_TRUE(file.fileShowName.IsEmpty());
    EXPECT_TRUE(file.showName.IsEmpty());
    EXPECT_EQ(file.fileUrlPath.Str(), L"/fb/1.xml");
    EXPECT_EQ(file.fileExtType.Str(), L"1");
    EXPECT_EQ(file.serverFileId, 61);
    // An item without files is kept in the list; its missing payload is only logged.
    EXPECT_EQ(list.GetAt(1)->files.GetSize(), 0);
    // The second item has no "payload".
    EXPECT_EQ(log.MessagesOf(kGetFileInfo), std::vector<std::wstring>{L"数据格式不正确,不是数组"});
}

TEST(GetFeedBackInfo, BodyOrArrayMissing) {
    struct Case {
        const wchar_t* reply;
        bool ok;
        const wchar_t* logged;
    };
    // The first two rows have no body and log the shorter line. The next four have a body but no
    // "feedback" array in it, which includes a body that is itself an array or a string, and log
    // the longer one. An empty array is a success.
    const Case cases[] = {
        {LR"({"head":{}})", false, L"数据格式不正确"},
        {LR"([])", false, L"数据格式不正确"},
        {LR"({"body":{"offset":3}})", false, L"数据格式不正确,不是数组"},
        {LR"({"body":{"offset":3,"feedback":{"activityId":1}}})", false, L"数据格式不正确,不是数组"},
        {LR"({"body":[{"feedback":[]}]})", false, L"数据格式不正确,不是数组"},
        {LR"({"body":"feedback"})", false, L"数据格式不正确,不是数组"},
        {LR"({"body":{"offset":3,"feedback":[]}})", true, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        BaseLib::CList<CFeedBackInfo> list;
        int32_t offset = 0;
        EXPECT_EQ(CWebJsonParser::GetFeedBackInfo(Reply(c.reply), 0, list, offset), c.ok)
            << parser_test::Narrow(c.reply);
        // A null in the row means that nothing may be logged, so the expected list stays empty.
        std::vector<std::wstring> expected;
        if (c.logged) expected.push_back(c.logged);
        EXPECT_EQ(log.MessagesOf(kGetFeedBackInfo), expected) << parser_test::Narrow(c.reply);
        EXPECT_EQ(list.GetSize(), 0);
    }
}

TEST(GetFileInfo, FeedbackFormRefusesMissingFeedback) {
    LogCapture log;
    CWebJsonParser::GetFileInfo(Reply(L"[{\"fileId\":1}]"), static_cast<CFeedBackInfo*>(nullptr));
    // The wording differs from the line the activity overload logs for a null pointer, so the two
    // cases can be told apart in a log.
    EXPECT_EQ(log.MessagesOf(kGetFileInfo), std::vector<std::wstring>{L"参数不正确"});
}

// Runs the same checks for both record types, which reach ParseAndUpdateRemoteFileID through a
// template list. It needs a type with ruleId and remoteFileId.
template <typename TFile>
void ExpectRemoteIdsUpdated() {
    BaseLib::CList<TFile> files;
    // Two files share rule 5, and rule 7 gets no entry in the reply.
    const int32_t ruleIds[] = {5, 5, 6, 7};
    for (int32_t ruleId : ruleIds) {
        TFile* file = new TFile;
        file->ruleId = ruleId;
        // -1 appears nowhere in the reply, so a record that still holds it was not written to.
        file->remoteFileId = -1;
        files.Add(file);
    }
    // An empty slot at the end must be stepped over without a crash.
    files.Add(nullptr);
    // The entries are applied in order, each to the first file with its rule: 5 sets index 0 to
    // 100, 6 sets index 2 to 200, the second 5 overwrites index 0 with 300, and 9 finds no file.
    // The remote ids end as 300, -1, 200, -1.
    Json::Value reply = Reply(
        LR"({"body":[{"ruleId":5,"fileId":100},{"ruleId":6,"fileId":200},
                            {"ruleId":5,"fileId":300},{"ruleId":9,"fileId":900}]})");
    EXPECT_TRUE(CWebJsonParser::ParseAndUpdateRemoteFileID(reply, files));
    EXPECT_EQ(files.GetAt(0)->remoteFileId, 300);  // set twice, the later id wins
    EXPECT_EQ(files.GetAt(1)->remoteFileId, -1);   // a second file of the same rule is never set
    EXPECT_EQ(files.GetAt(2)->remoteFileId, 200);
    EXPECT_EQ(files.GetAt(3)->remoteFileId, -1);

    // In the first reply the body is an object that does name rule 7, yet only an array is read,
    // so the file of rule 7 keeps its -1.
    for (const wchar_t* text : {L"{\"body\":{\"ruleId\":7,\"fileId\":1}}", L"{\"head\":{}}", L"[]"}) {
        LogCapture log;
        EXPECT_FALSE(CWebJsonParser::ParseAndUpdateRemoteFileID(Reply(text), files));
        EXPECT_EQ(log.MessagesOf(kUpdateRemoteId), std::vector<std::wstring>{L"没有返回的文件ID"});
        EXPECT_EQ(files.GetAt(3)->remoteFileId, -1);
    }
}

TEST(ParseAndUpdateRemoteFileID, UploadFiles) { ExpectRemoteIdsUpdated<CUploadFileInfo>(); }
TEST(ParseAndUpdateRemoteFileID, FormFiles) { ExpectRemoteIdsUpdated<CFormFileInfo>(); }

TEST(GetFileDesc, WritesCompactMembersInKeyOrder) {
    BaseLib::CList<CFileInfo> files;
    CFileInfo* file = new CFileInfo;
    file->storedName = L"a.xls";
    file->fileExtType = L"1";
    file->ruleId = 5;
    files.Add(file);
    std::wstring desc;
    EXPECT_TRUE(CWebJsonParser::GetFileDesc(files, desc));
    // The type is held as text but written as a number, without quotes. The newline at the end is
    // part of the result, and the upload sends it along in its payloadFile field.
    EXPECT_EQ(desc, L"[{\"fileName\":\"a.xls\",\"fileType\":1,\"ruleId\":5}]\n");
}

TEST(GetFileDesc, SkipsEmptySlotsAndReadsTypeAsNumber) {
    BaseLib::CList<CFileInfo> files;
    files.Add(nullptr);
    // The leading digits decide: 12x gives 12, and text that starts with no digit gives 0.
    const wchar_t* types[] = {L"abc", L"0", L"12x"};
    for (const wchar_t* type : types) {
        CFileInfo* file = new CFileInfo;
        file->storedName = L"申报表.xls";
        file->fileExtType = type;
        files.Add(file);
    }
    std::wstring desc;
    EXPECT_TRUE(CWebJsonParser::GetFileDesc(files, desc));
    Json::Value written = Reply(desc);
    // Four slots but three entries: the empty one is dropped, so positions in the text can differ
    // from positions in the list.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0u]["fileType"].asInt(), 0);
    EXPECT_EQ(written[1u]["fileType"].asInt(), 0);
    EXPECT_EQ(written[2u]["fileType"].asInt(), 12);
    EXPECT_EQ(CWebJsonParser::GetJsonStringValue(written[0u], L"fileName"), L"申报表.xls");
}

TEST(GetFileDesc, EmptyListLeavesTheText) {
    LogCapture log;
    BaseLib::CList<CFileInfo> files;
    std::wstring desc = L"before";
    // An empty list returns true but leaves the text alone, so true does not mean that the text
    // was written. A caller that reuses a string should clear it first.
    EXPECT_TRUE(CWebJsonParser::GetFileDesc(files, desc));
    EXPECT_EQ(desc, L"before");
    EXPECT_EQ(log.MessagesOf(kGetFileDesc), std::vector<std::wstring>{L"没有文件可上传"});
}

TEST(ParseFormName, RuleTexts) {
    struct Case {
        const wchar_t* rule;
        const wchar_t* name;
    };
    // The rule may arrive as a plain object, as a JSON string holding an escaped object, as an
    // escaped object without outer quotes, or as a quoted object whose inner quotes are not
    // escaped. The first four rows show these, and each yields the name. Text that cannot be read,
    // even a single quote mark, gives an empty name.
    const Case cases[] = {
        {LR"({"formName":"增值税申报表"})", L"增值税申报表"},
        {LR"("{\"formName\":\"增值税申报表\"}")", L"增值税申报表"},
        {LR"({\"formName\":\"A\"})", L"A"},
        {LR"("{"formName":"B"})", L"B"},
        {LR"({"fileName":"x"})", L""},
        {LR"({"formName":["x"]})", L""},
        {L"not json", L""},
        {L"\"", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(CWebJsonParser::ParseFormName(c.rule), c.name) << parser_test::Narrow(c.rule);
        // Rules that cannot be read must stay silent in the log. The row whose formName is an
        // array is left out, as a value of the wrong type may be logged.
        if (std::wstring(c.rule) != LR"({"formName":["x"]})") {
            EXPECT_TRUE(log.Records().empty()) << parser_test::Narrow(c.rule);
        }
    }
}

TEST(ParseFileNameExt, RuleTexts) {
    struct Case {
        const wchar_t* rule;
        const wchar_t* name;
        const wchar_t* ext;
    };
    // A rule that can be read sets both outputs, so a missing member clears its text: with only
    // fileName given, the extension becomes empty. A rule that cannot be read leaves both as they
    // were.
    const Case cases[] = {
        {LR"("{\"fileName\":\"合同\",\"ext\":\"pdf\"}")", L"合同", L"pdf"},
        {LR"({"fileName":"a","ext":"doc"})", L"a", L"doc"},
        {LR"({"fileName":"only"})", L"only", L""},
        {LR"({"ext":"xls"})", L"", L"xls"},
        {L"not json", L"keep", L"keep"},
        {L"", L"keep", L"keep"},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that a cleared output and an untouched one can be told apart.
        std::wstring name = L"keep", ext = L"keep";
        CWebJsonParser::ParseFileNameExt(c.rule, name, ext);
        EXPECT_EQ(name, c.name) << parser_test::Narrow(c.rule);
        EXPECT_EQ(ext, c.ext) << parser_test::Narrow(c.rule);
    }
}

}  // namespace
