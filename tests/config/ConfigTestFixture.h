// A fresh CConfigData over a temporary copy of the built module folder and a
// temporary system root, so caches never leak from one test into the next.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "config/ConfigData.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"
#include "shared/ShareInfo.h"

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        Singleton<CConfigData>::DeleteInstance();
        config = CConfigData::GetInstance();
    }
    void TearDown() override {
        Singleton<CConfigData>::DeleteInstance();
        Singleton<CShareInfo>::DeleteInstance();
        Clock::Clear();
    }

    // Writes a file below the module folder and returns its path.
    std::string ModuleFile(const std::string& relative, const std::string& content) {
        return fixture.module().Write(relative, content);
    }
    std::string RootFile(const std::string& relative, const std::string& content) {
        return fixture.root().Write(relative, content);
    }
    std::string ModulePath(const std::string& relative) const { return fixture.module().path() + relative; }
    std::string RootPath(const std::string& relative) const { return fixture.root().path() + relative; }
    static std::wstring W(const std::string& text) { return Text::FromUtf8(text); }

    testing_support::ModuleFixture fixture;
    CConfigData* config = nullptr;
};
