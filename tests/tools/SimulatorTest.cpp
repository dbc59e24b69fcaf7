// The simulator's own rules: refusals, unsafe names, fault injection, the
// date tokens of a scenario and the channel.xml it writes.
#include <chrono>

#include "ApiCatalog.h"
#include "ChannelXml.h"
#include "SimFixture.h"
#include "config/ConfigData.h"
#include "platform/base/Text.h"

namespace simtest {
namespace {

// Gives the head code of a reply, or a text no case expects when the request failed or the body is
// not JSON, so a broken reply shows up as an ordinary mismatch.
std::string Code(const httplib::Result& result) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!result ||
        !reader->parse(result->body.data(), result->body.data() + result->body.size(), &root, &errors))
        return "(no envelope)";
    return root["head"]["code"].asString();
}

// The requests are sent while the table is being initialised, in its order, and the loop
// afterwards only compares. The list, feedback and period refusals come with HTTP 200 and tell the
// reason in the envelope alone; downloads, the main page and unknown paths also fail in the HTTP
// status, so each case checks both.
TEST(SimulatorTest, RefusesWhatTheServerWouldRefuse) {
    SimServer sim;
    httplib::Client client = sim.Client();
    struct Case {
        const char* what;
        httplib::Result result;
        int status;
        const char* code;
    } cases[] = {
        {"list without user_auth", client.Get("/taxBureau/channel/v1/activity/list?offset=0&nsrsbh=X"), 200,
         "80410401"},
        {"list without nsrsbh", client.Get("/taxBureau/channel/v1/activity/list?offset=0&nsrsbh=", Auth()),
         200, "80410011"},
        {"list with a bad offset",
         client.Get("/taxBureau/channel/v1/activity/list?offset=-1&nsrsbh=X", Auth()), 200, "80410010"},
        {"kestrel list without app key",
         client.Get("/kestrel/channel/v2/activity/list?offset=0&appId=a&timestamp=1"), 200, "80410402"},
        {"feedback without token", client.Get("/taxBureau/channel/v1/feedback/list?offset=0&nsrsbh=X"), 200,
         "80410401"},
        {"download without token",
         client.Get("/taxBureau/files/file/v1/download?fileName=notices/2026/ckts_wenti.txt"), 401,
         "80410401"},
        {"download outside the tree",
         client.Get("/taxBureau/files/file/v1/download?fileName=../scenario.json", Auth()), 400, "80410405"},
        {"download of an absolute path",
         client.Get("/taxBureau/files/file/v1/download?fileName=/etc/passwd", Auth()), 400, "80410405"},
        {"download of a missing file",
         client.Get("/taxBureau/files/file/v1/download?fileName=no/such.txt", Auth()), 404, "80410404"},
        {"main page of an unknown activity",
         client.Get("/taxBureau/channel/v1/activity/mainpage?activityId=1", Auth()), 404, "80410021"},
        {"period without a year", client.Get("/taxBureau/channel/v1/collection/period?validStart=x", Auth()),
         200, "80410030"},
        {"an unknown path", client.Get("/taxBureau/channel/v9/nothing"), 404, "80410404"},
    };
    for (auto& c : cases) {
        // Fatal, because a result without a response must not be dereferenced below.
        ASSERT_TRUE(c.result) << c.what;
        EXPECT_EQ(c.result->status, c.status) << c.what;
        EXPECT_EQ(Code(c.result), c.code) << c.what;
    }
}

TEST(SimulatorTest, SafeRelativePathsStayInsideTheTree) {
    // Subfolders and names outside ASCII are allowed.
    for (const char* name : {"a.txt", "forms/2026/x.zip", "中文/文件.pdf"})
        EXPECT_TRUE(sim::SafeRelativePath(name)) << name;
    // Each name breaks one rule: empty, absolute, a dot segment, an empty segment as in "a//b" or
    // after the slash of "a/", or a backslash. "a/../b" is refused although it would resolve
    // inside the tree.
    for (const char* name : {"", "/a", "../a", "a/../b", "a/./b", "a//b", "a\\b", "a/", "..", "."})
        EXPECT_FALSE(sim::SafeRelativePath(name)) << name;
}

TEST(SimulatorTest, WithFailRateOneEveryReplyFailsInOneOfTwoWays) {
    SimServer sim(0, 1.0);
    httplib::Client client = sim.Client();
    int errors = 0, cut = 0;
    for (int i = 0; i < 20; ++i) {
        auto result = client.Get("/taxBureau/channel/v1/activity/list?offset=0&nsrsbh=X", Auth());
        // A cut reply leaves the client with no result at all, hence the test for a response
        // before its status is read. Any other status means a reply escaped the injection.
        if (result && result->status == 500)
            ++errors;
        else if (!result)
            ++cut;  // the announced body never arrived whole
        else
            ADD_FAILURE() << "a reply got through: " << result->status;
    }
    EXPECT_GT(errors, 0);
    EXPECT_GT(cut, 0);
    EXPECT_NE(sim.LogText().find("[injected cut-off after"), std::string::npos);
}

TEST(SimulatorTest, LatencyDelaysEveryAnswer) {
    SimServer sim(300, 0);
    // The clock starts once the server is up, so its start does not count. Only a lower bound is
    // checked, as a busy machine can make the answer later but not earlier. The unknown path shows
    // that even a refusal is delayed.
    auto start = std::chrono::steady_clock::now();
    auto result = sim.Client().Get("/taxBureau/channel/v9/nothing");
    ASSERT_TRUE(result);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SimulatorTest, DateTokensFollowTheDayTheScenarioIsLoaded) {
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {{"@today", sim::LocalDate(0)},
                 {"@today+30 23:59:59", sim::LocalDate(30) + " 23:59:59"},
                 {"from @today-3 to @today+3", "from " + sim::LocalDate(-3) + " to " + sim::LocalDate(3)},
                 {"no token", "no token"}};
    for (const Case& c : cases) {
        Json::Value value(c.text);
        // The offset ends where its digits do: in "@today+30 23:59:59" the time stays as text
        // behind the date thirty days ahead. Tokens are replaced inside longer text too, and
        // several in one string.
        sim::ExpandDates(value, sim::LocalDate(0));
        EXPECT_EQ(value.asString(), c.expected) << c.text;
    }
    // The shipped scenario keeps its expired, current and future activities.
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(
        sim::LoadScenario(std::string(SKIFFLINE_SOURCE_DIR) + "/tools/sim/scenarios/demo", scenario, error));
    // Dates are compared as text, which orders them only while they are written year first with
    // padded numbers. A time after the date makes the text greater than the bare date, so an
    // activity ending later today would not count as expired here.
    std::string today = sim::LocalDate(0);
    const Json::Value* expired = scenario.FindActivity(10015);
    const Json::Value* future = scenario.FindActivity(10016);
    ASSERT_TRUE(expired && future);
    EXPECT_LT((*expired)["validEnd"].asString(), today);
    EXPECT_GT((*future)["validStart"].asString(), today);
    // Writing the activity out as one string searches all its fields, nested ones included, for a
    // token left unexpanded.
    EXPECT_EQ(Json::FastWriter().write(scenario.activities[0]).find("@today"), std::string::npos);
}

TEST(SimulatorTest, BuiltInApiPathsAreTheDeployedCatalog) {
    sim::ApiCatalog builtIn, deployed;
    std::string error;
    ASSERT_TRUE(deployed.Load(std::string(SKIFFLINE_SOURCE_DIR) + "/deploy/channel/WebAPI.xml", error))
        << error;
    // A path changed in the simulator or in the deployed WebAPI.xml alone fails here; the two have
    // to change together.
    EXPECT_EQ(builtIn.All(), deployed.All());
}

TEST(SimulatorTest, ChannelXmlPointsEveryOriginAtTheSimulatorAndKeepsTheRest) {
    testing_support::ModuleFixture module;
    // An instance left by an earlier test would answer with that test's settings. The new one is
    // made only after the file has been written.
    CConfigData::DeleteInstance();
    std::string file = module.module().File("channel/channel.xml");
    Json::Value settings;
    settings["ChannelId"] = "SKIFF-DEMO";
    std::string error;
    ASSERT_TRUE(sim::WriteChannelXml(file, "http://127.0.0.1:9", settings, error)) << error;
    CConfigData* config = CConfigData::GetInstance();
    // The origin number selects the path under the one address: 0 is taxBureau, 1 kestrel and 4
    // localTaxBureau, and a file server adds /files to it.
    EXPECT_EQ(config->GetChannelServer(0), L"http://127.0.0.1:9/taxBureau");
    EXPECT_EQ(config->GetChannelServer(1), L"http://127.0.0.1:9/kestrel");
    EXPECT_EQ(config->GetFileServer(4), L"http://127.0.0.1:9/localTaxBureau/files");
    EXPECT_EQ(config->GetChannelId(), L"SKIFF-DEMO");
    EXPECT_EQ(config->GetTimeOut(), 10000);
    // The config getters cannot show whether XML comments survived, so the raw text is searched.
    EXPECT_NE(testing_support::ReadAll(file).find("<!--"), std::string::npos);
    CConfigData::DeleteInstance();
}

}  // namespace
}  // namespace simtest
