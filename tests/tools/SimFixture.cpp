/*
 * Runs the demo scenario in the test process and makes the module under test talk to it. SimTest's
 * members come up before its constructor body: first the module folder, then the server, whose
 * address the body writes into channel.xml. The config and user singletons are dropped before each
 * test and after it, so no test works with the settings or user of another.
 */
#include "SimFixture.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "ChannelXml.h"
#include "config/ConfigData.h"
#include "shared/ShareInfo.h"

namespace simtest {

// The quote and the backslash force whoever puts this token into JSON to escape it.
const wchar_t kToken[] = L"sim-token-\"7e1b\\secret";
const wchar_t kAppKey[] = L"app-key-93af|1766570000000";
const wchar_t kTaxpayer[] = L"91330106MA2B3C4D5E";

SimServer::SimServer(int latencyMs, double failRate) {
    std::string error;
    std::string dir = std::string(SKIFFLINE_SOURCE_DIR) + "/tools/sim/scenarios/demo";
    EXPECT_TRUE(sim::LoadScenario(dir, m_scenario, error)) << error;
    m_logFile = std::fopen(m_logDir.File("requests.log").c_str(), "w");
    m_faults = std::make_unique<sim::Faults>(latencyMs, failRate, 7);
    m_log = std::make_unique<sim::RequestLog>(m_logFile);
    m_routes = std::make_unique<sim::Routes>(m_scenario, m_apis, *m_faults, *m_log);
    m_routes->Register(m_server);
    int port = m_server.bind_to_any_port("127.0.0.1");
    m_base = "http://127.0.0.1:" + std::to_string(port);
    // The address is fixed by the bind above; the wait below keeps the constructor from returning
    // before the server runs.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SimServer::~SimServer() {
    // Stopping ends the listening loop, so the join can return; the log closes last because
    // requests write to it.
    m_server.stop();
    m_thread.join();
    std::fclose(m_logFile);
}

std::string SimServer::LogText() const {
    // Lines still buffered in the FILE would be missing when the log is read by path.
    std::fflush(m_logFile);
    return testing_support::ReadAll(m_logDir.File("requests.log"));
}

httplib::Client SimServer::Client() const {
    httplib::Client client(m_base);
    client.set_read_timeout(5, 0);
    return client;
}

httplib::Headers Auth(const std::string& token) {
    return {{"user_auth", "{\"authType\": \"2\", \"token\": \"" + token + "\"}"}};
}

namespace {

void ResetSingletons() {
    CConfigData::DeleteInstance();
    CShareInfo::DeleteInstance();
}

}  // namespace

SimTest::SimTest() {
    ResetSingletons();
    std::string error;
    EXPECT_TRUE(sim::WriteChannelXml(m_module.module().File("channel/channel.xml"), m_sim.Base(),
                                     m_sim.Scenario().settings["channel"], error))
        << error;
    CShareInfo* share = CShareInfo::GetInstance();
    share->SetUserInfo(L"demo", kTaxpayer, L"", L"", L"", kToken, kAppKey);
    share->SetProductCode(L"KESTREL-DESKTOP-05218307264915");
}

SimTest::~SimTest() { ResetSingletons(); }

UserInfo SimTest::User() const {
    UserInfo user;
    user.account = L"demo";
    user.taxpayerNo = kTaxpayer;
    user.userType = 0;
    user.token = kToken;
    user.appKey = kAppKey;
    user.areaCode = L"3301";
    return user;
}

}  // namespace simtest
