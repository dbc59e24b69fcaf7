// A simulator serving the shipped demo scenario in the test's own process, on
// a free loopback port, with a module folder whose channel.xml points at it
// and a current user of the scenario. Its request log goes to a file the
// test can read. Started by the constructor, stopped by the destructor.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "Faults.h"
#include "RequestLog.h"
#include "Routes.h"
#include "Scenario.h"
#include "TestSupport.h"
#include "shared/UserInfo.h"

namespace simtest {

extern const wchar_t kToken[];
extern const wchar_t kAppKey[];
extern const wchar_t kTaxpayer[];

class SimServer {
public:
    explicit SimServer(int latencyMs = 0, double failRate = 0);
    ~SimServer();
    const std::string& Base() const { return m_base; }
    const sim::Scenario& Scenario() const { return m_scenario; }
    std::string LogText() const;
    httplib::Client Client() const;

private:
    sim::Scenario m_scenario;
    sim::ApiCatalog m_apis;
    testing_support::TempDir m_logDir;
    FILE* m_logFile = nullptr;
    std::unique_ptr<sim::Faults> m_faults;
    std::unique_ptr<sim::RequestLog> m_log;
    std::unique_ptr<sim::Routes> m_routes;
    httplib::Server m_server;
    std::thread m_thread;
    std::string m_base;
};

class SimTest : public ::testing::Test {
protected:
    SimTest();
    ~SimTest() override;
    UserInfo User() const;  // the current user as a pull task holds it

    testing_support::ModuleFixture m_module;
    SimServer m_sim;
};

// The user_auth header the module sends.
httplib::Headers Auth(const std::string& token = "tok");

}  // namespace simtest
