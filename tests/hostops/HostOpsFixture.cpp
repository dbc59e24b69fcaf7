/*
 * Builds a private module folder and a loopback server for a test, then drives both through the
 * proxy singleton. Construction fixes the clock, rewrites channel.xml and only then creates the
 * proxy, because the configuration is read when the object starts. The helpers that store and read
 * rows take the database path from the proxy's current session, so they need a user to be set
 * first. The folder helpers compose the expected paths on their own, for comparison with what the
 * module writes.
 */
#include "HostOpsFixture.h"

#include <filesystem>
#include <pugixml.hpp>

#include "config/ConfigData.h"
#include "entry/ChannelProxy.h"
#include "platform/os/Clock.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "platform/base/Text.h"
#include "store/AccessDB.h"

namespace fs = std::filesystem;

// The member initializers have already made the folder and the server. The ASSERT macros need a
// void function, hence the separate call; a fatal failure there still keeps the test body from
// running.
HostOpsTest::HostOpsTest() {
    Clock::SetFixed(kNow);
    PointServersAt(server.Base());
}

void HostOpsTest::PointServersAt(const std::string& base) {
    CChannelProxy::DeleteInstance();  // server addresses are read once per configuration object
    std::string path = module.module().File("channel/channel.xml");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(Text::FromUtf8(path).c_str()));
    // The numbers select path prefixes: 4 reaches "/local" through the fallback of ChannelPrefix
    // and FilePrefix.
    const std::pair<const char*, int> origins[] = {{"taxBureau", 0}, {"kestrel", 1}, {"localTaxBureau", 4}};
    for (const auto& origin : origins) {
        pugi::xml_node node = document.child("root").child(origin.first);
        node.child("channelServer")
            .attribute("addr")
            .set_value((base + ChannelPrefix(origin.second)).c_str());
        node.child("fileServer").attribute("addr").set_value((base + FilePrefix(origin.second)).c_str());
    }
    document.child("root").child("timeout").text().set(1500);
    ASSERT_TRUE(document.save_file(Text::FromUtf8(path).c_str()));
    // The file must be saved by now, or the new instance would read the old addresses.
    proxy = CChannelProxy::GetInstance();
    ASSERT_TRUE(proxy->SetUserInfo(kAccount, kTaxpayer, L"grp", L"person", L"post", kToken, L"appkey"));
}

// The proxy goes first, while the folder and server still exist: members are destroyed after this
// body.
HostOpsTest::~HostOpsTest() {
    CChannelProxy::DeleteInstance();
    Clock::Clear();
}

std::string HostOpsTest::ChannelPrefix(int origin) {
    return origin == 0 ? "/tax" : origin == 1 ? "/kestrel" : "/local";
}

std::string HostOpsTest::FilePrefix(int origin) {
    return origin == 0 ? "/taxfiles" : origin == 1 ? "/kestrelfiles" : "/localfiles";
}

std::string HostOpsTest::Api(const std::wstring& id) {
    return Text::ToUtf8(CConfigData::GetInstance()->GetWebApi(id));
}

// The body is inserted as raw JSON and nothing is escaped. An empty body leaves out the key
// altogether.
std::string HostOpsTest::Envelope(const std::string& code, const std::string& body, const std::string& time) {
    std::string text =
        "{\"head\":{\"code\":\"" + code + "\",\"msg\":\"m-" + code + "\",\"time\":\"" + time + "\"}";
    if (!body.empty()) text += ",\"body\":" + body;
    return text + "}";
}

void HostOpsTest::StartWithoutUser() {
    CChannelProxy::DeleteInstance();
    proxy = CChannelProxy::GetInstance();
}

UserSession HostOpsTest::Session() { return CChannelProxy::GetInstance()->CurrentSession(); }

// AddActivity gets a copy because the argument is const; the record id is read back from that
// copy.
int32_t HostOpsTest::StoreActivity(const CActivity& activity, const std::wstring& taxpayerNo) {
    CActivity copy(activity);
    UserSession session = Session();
    CppSQLite3DBU db;
    db.open(session.dbPath);
    EXPECT_TRUE(CAccessDB::AddActivity(session, taxpayerNo, &copy, db));
    return copy.id;
}

CActivity HostOpsTest::SampleActivity(int32_t activityId, int files) {
    CActivity a;
    a.activityId = activityId;
    a.activityName = L"季度申报通知";
    a.appId = L"app-7";
    a.bizType = L"xxbs";
    a.publishTime = L"2024-05-01 08:00:00";
    a.validStartDate = L"2024-05-01 08:00:00";
    // Far beyond the fixed clock, so the activity is still within its dates.
    a.validEndDate = L"2099-06-30 23:59:59";
    a.receiverId = L"r-1";
    a.description = L"请于月底前上传报表";
    CRequirement* rule = new CRequirement();
    rule->ruleId = 100;
    rule->ruleType = 1;
    rule->ruleValue = L"{\"fileName\":\"report\",\"ext\":\"xls\"}";
    a.requirements.Add(rule);
    for (int i = 0; i < files; ++i) {
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        file->serverFileId = 600 + i;
        file->fileUrlPath = Text::Format(L"group1/M00/f%d.pdf", i);
        file->fileShowName = Text::Format(L"f%d.pdf", i);
        file->fileExtType = L"0";
        a.downloadFiles.Add(file);
    }
    return a;
}

// The SQL must name its result column v. An empty result can mean no row or an empty value.
std::wstring HostOpsTest::Scalar(const std::wstring& sql, const SqlArgs& args) {
    CppSQLite3DBU db;
    db.open(Session().dbPath);
    CppSQLite3QueryU query = db.execQuery(sql, args);
    return query.eof() ? L"" : query.getStringField(L"v", L"");
}

CUploadFileInfo HostOpsTest::RegisteredCommonFile(int32_t msgId, const wchar_t* url) {
    CUploadFileInfo file;
    file.msgId = msgId;
    file.ruleId = 100;
    file.fileUrlPath = url;
    EXPECT_TRUE(proxy->AddFileInfo(&file));
    return file;
}

// Starts from the module root, so it does not follow a data path changed with SetDataPath.
std::string HostOpsTest::UserFolder() const {
    return testing_support::Native(module.root().path() + "quarvel/Postroom/data/" + Text::ToUtf8(kAccount) +
                                   "/");
}

std::string HostOpsTest::DownloadFolder(int32_t id) const {
    return testing_support::Native(UserFolder() + "download/" +
                                   Text::ToUtf8(CConfigData::GetInstance()->GetMonthText()) + "/" +
                                   std::to_string(id) + "/");
}

std::string HostOpsTest::FormFolder(int32_t id) const {
    return testing_support::Native(UserFolder() + "form/" +
                                   Text::ToUtf8(CConfigData::GetInstance()->GetMonthText()) + "/" +
                                   std::to_string(id) + "/");
}

std::set<std::string> HostOpsTest::FilesUnderRoot() const {
    std::set<std::string> files;
    // The closing slash keeps siblings such as "logs.txt" in the result.
    const std::string log = module.root().path() + "log/";
    std::error_code error;
    // With the error code overloads, a folder that cannot be read ends the walk instead of
    // throwing.
    for (auto it = fs::recursive_directory_iterator(fs::u8path(module.root().path()), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().generic_u8string();
        if (path.compare(0, log.size(), log) == 0) continue;
        // The link test catches dangling links, which is_regular_file would miss since it follows
        // them.
        if (it->is_symlink() || it->is_regular_file()) files.insert(path);
    }
    return files;
}
