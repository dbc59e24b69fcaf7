// Small self-cleaning helpers for tests: a temporary folder, an environment
// variable that restores itself, a log capture, and a module folder made from
// the built one.
#pragma once

#include <string>
#include <vector>

#include "TestOs.h"
#include "platform/base/Log.h"
#include "shared/UserSession.h"

// Checks a path's permission bits where the platform has them; Windows has
// none (files keep the rights of the folder they are made in).
#define EXPECT_MODE(path, mode)                                              \
    do {                                                                     \
        if (testing_support::HasModeBits()) {                                \
            EXPECT_EQ(testing_support::ModeOf(path), static_cast<unsigned>(mode)); \
        }                                                                    \
    } while (0)

namespace testing_support {

// Euro, emoji, ligature, Korean: a folder name outside every ANSI code page.
extern const char kForeignFolderName[];

// A fresh folder under TempRoot() (below kForeignFolderName in a run for a
// code page), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }  // ends in "/"
    std::wstring wpath() const;
    std::string File(const std::string& relative) const { return m_path + relative; }
    // Writes a file (creating folders); returns its path.
    std::string Write(const std::string& relative, const std::string& content) const;

private:
    std::string m_path;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);  // set
    explicit ScopedEnv(const char* name);                   // unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Captures log messages from construction to destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogRecord> Records() const;
    std::vector<std::wstring> Messages() const;
    // Messages logged under the given function name.
    std::vector<std::wstring> MessagesOf(const std::wstring& function) const;
    bool Contains(const std::wstring& message) const;
    int Count(const std::wstring& message) const;
    // Messages holding the part anywhere.
    int CountHolding(const std::wstring& part) const;
};

// A temporary module folder holding a copy of the built one, with
// SKIFFLINE_MODULE_DIR, SKIFFLINE_SYSTEM_ROOT and SKIFFLINE_LOG_DIR pointed into it.
// Deployment files are checked at every use (SKIFFLINE_CONFIG_CHECK_MS=0), so a
// test's edit counts at once; tests of the check interval set their own.
class ModuleFixture {
public:
    ModuleFixture();
    ~ModuleFixture();
    const TempDir& module() const { return m_module; }
    const TempDir& root() const { return m_root; }
    std::wstring ModuleDir() const { return m_module.wpath(); }
    std::wstring RootDir() const { return m_root.wpath(); }

private:
    TempDir m_module;
    TempDir m_root;
    ScopedEnv m_moduleEnv;
    ScopedEnv m_rootEnv;
    ScopedEnv m_logEnv;
    ScopedEnv m_checkEnv;
};

// The session of whoever CShareInfo holds now (as the facade makes it).
UserSession CurrentSession();
// The current session, but for another account's database.
UserSession SessionOf(const std::wstring& account);
// The current session, but for this user (its account's database).
UserSession SessionOf(const UserInfo& user);

std::string ReadAll(const std::string& path);
bool Exists(const std::string& path);

// Makes a file write-protected for as long as it lives: its mode, and for a
// process whose writes the mode does not stop (root) the immutable flag.
class WriteProtected {
public:
    explicit WriteProtected(const std::string& path);
    ~WriteProtected();
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;
    bool Writable() const;

private:
    bool SetImmutable(bool on);
    bool m_immutable = false;
    std::string m_path;
};

}  // namespace testing_support
