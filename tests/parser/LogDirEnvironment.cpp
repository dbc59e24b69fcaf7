// Keeps the log lines of the parser tests out of the user's log folder.
#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"

namespace {

class LogDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_dir = std::make_unique<testing_support::TempDir>();
        m_env = std::make_unique<testing_support::ScopedEnv>("SKIFFLINE_LOG_DIR", m_dir->path());
    }
    void TearDown() override {
        m_env.reset();
        m_dir.reset();
    }

private:
    std::unique_ptr<testing_support::TempDir> m_dir;
    std::unique_ptr<testing_support::ScopedEnv> m_env;
};

::testing::Environment* const g_logDir = ::testing::AddGlobalTestEnvironment(new LogDirEnvironment);

}  // namespace
