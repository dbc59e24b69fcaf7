// Text that no Chinese (or Western) ANSI code page holds, written as UTF-8 and
// as JSON escapes (a surrogate pair among them), through a whole cycle: the
// host's records, the stored rows, and a form whose archive, entry and folder
// carry such names.
#include <httplib.h>

#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;

namespace {

const wchar_t kForeign[] = L"€\U0001F600ﬀ한국";  // euro, emoji, ligature, Korean

std::string NamedActivity(int id, const std::string& name, const std::string& extra = "") {
    std::string activity = Activity(id, extra);
    const std::string plain = "\"activityName\":\"A" + std::to_string(id) + "\"";
    return activity.replace(activity.find(plain), plain.size(), "\"activityName\":\"" + name + "\"");
}

}  // namespace

class ForeignTextTest : public SyncTest {};

TEST_F(ForeignTextTest, NamesOutsideTheCodePageReachTheHostTheRowsAndTheFiles) {
    const std::string formName = "表€😀ﬀ한";
    const std::string archive = Zip(formName + "/€😀ﬀ한.xml", "<cellformData/>");
    server.On(kTaxFiles, [archive](const httplib::Request& in, httplib::Response& out) {
        if (in.get_param_value("fileName") == "forms/€😀ﬀ한.zip") out.set_content(archive, "application/zip");
        else out.status = 404;
    });
    const std::string form = R"(,"payloadFile":[{"fileName":")" + formName +
                             R"(","filePath":"forms/€😀ﬀ한.zip","fileType":"1","fileId":11}],)"
                             R"("requirement":[{"ruleId":7,"ruleType":2,"ruleValue":"{\"formName\":\")" +
                             formName + R"(\"}"}])";
    server.Reply(kTaxList, List(2, NamedActivity(301, "L€😀ﬀ한국", form) + "," +
                                       NamedActivity(302, R"(E\u20ac\ud83d\ude00\ufb00\ud55c\uad6d)")));
    Cycle();

    std::vector<Event> contents = handler.Of("content");
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents[0].activityIds, (std::vector<int>{301, 302}));
    EXPECT_EQ(contents[0].names, std::wstring(L"L") + kForeign + L"|E" + kForeign);

    // Stored as Base64 of the UTF-8 bytes, the form shared with the host.
    EXPECT_EQ(Scalar("select ACTIVITY_NAME from CONTENT_MSG where ACTIVITY_ID=301"), "TOKCrPCfmIDvrIDtlZzqta0=");
    EXPECT_EQ(Scalar("select ACTIVITY_NAME from CONTENT_MSG where ACTIVITY_ID=302"), "ReKCrPCfmIDvrIDtlZzqta0=");

    // The read side gives the same text back.
    CActivity stored;
    const std::string msgId = Scalar("select ID from CONTENT_MSG where ACTIVITY_ID=302");
    ASSERT_TRUE(proxy->GetActivityDetail(Text::FromUtf8(msgId).c_str(), &stored));
    EXPECT_EQ(stored.activityName.Str(), std::wstring(L"E") + kForeign);

    // The form's archive was fetched by its name and unpacked under it.
    std::string folder = Scalar("select TEMPLATE_FILE_PATH from CHNL_COLLECT_FILE_UPLOAD where RULE_ID=7");
    ASSERT_NE(folder.find("€😀ﬀ한"), std::string::npos) << folder;
    EXPECT_EQ(testing_support::ReadAll(folder + formName + "/€😀ﬀ한.xml"), "<cellformData/>");
}
