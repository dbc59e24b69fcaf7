/*
 * Gives tests folders, environment variables, log capture and file protection that last as long as
 * an object does. Constructors put the state in place and destructors undo it, so scopes that
 * touch the same thing must end in reverse order. ModuleFixture combines them: environment
 * variables point at its temporary folders, and the built module's files are then copied in. The
 * remaining functions derive user sessions from the module's current one, convert paths between
 * UTF-8 and wide text, and relay bytes between two sockets.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "LoopbackSocket.h"
#include "TestOs.h"
#include "config/ConfigData.h"
#include "platform/base/Text.h"
#include "platform/os/FileSystem.h"
#include "shared/ShareInfo.h"

namespace fs = std::filesystem;

namespace testing_support {

const char kForeignFolderName[] = "€😀ﬀ한";

namespace {

// A run for an ANSI code page (SKIFFLINE_TEST_CODE_PAGE) puts every temporary
// folder below a name that no ANSI code page holds, so that each path the
// module is given carries it.
std::string TempFolder() {
    std::string root = TempRoot(), codePage;
    if (!GetEnvVar("SKIFFLINE_TEST_CODE_PAGE", codePage) || codePage.empty()) return root;
    // With code page 1252 and the root "/tmp/", the result is "/tmp/", the foreign name, then
    // "-cp1252/". The folder is created here because the temporary folders are made inside it.
    root += kForeignFolderName + ("-cp" + codePage) + "/";
    FileSys::CreateDirs(Text::FromUtf8(root));
    return root;
}

}  // namespace

TempDir::TempDir() {
    std::wstring made = FileSys::MakeTempDir(Text::FromUtf8(TempFolder() + "skiffline-test-"));
    if (made.empty()) throw std::runtime_error("no temporary folder");
    // The path ends in "/", which Write and ModuleFixture rely on when they append names to it or
    // cut the last character off.
    m_path = Text::ToUtf8(made) + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test run.
    fs::remove_all(fs::u8path(m_path), ec);
}

std::wstring TempDir::wpath() const { return Text::FromUtf8(m_path); }

// Missing parent folders are made first, since ofstream creates only the file. Binary mode keeps
// line ends as given, and an existing file is replaced.
std::string TempDir::Write(const std::string& relative, const std::string& content) const {
    std::string full = m_path + relative;
    fs::create_directories(fs::u8path(full).parent_path());
    std::ofstream out(fs::u8path(full), std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value must be read before the new one is set. m_had tells a variable that was unset
    // from one that was empty, so the destructor removes the first and restores the second.
    m_had = GetEnvVar(name, m_old);
    SetEnvVar(name, value.c_str());
}

ScopedEnv::ScopedEnv(const char* name) : m_name(name) {
    m_had = GetEnvVar(name, m_old);
    SetEnvVar(name, nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvVar(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }

LogCapture::LogCapture() { CLog::Instance()->StartCapture(); }
LogCapture::~LogCapture() { CLog::Instance()->StopCapture(); }

std::vector<LogRecord> LogCapture::Records() const { return CLog::Instance()->Captured(); }

std::vector<std::wstring> LogCapture::Messages() const {
    std::vector<std::wstring> out;
    for (const auto& r : Records()) out.push_back(r.message);
    return out;
}

std::vector<std::wstring> LogCapture::MessagesOf(const std::wstring& function) const {
    std::vector<std::wstring> out;
    for (const auto& r : Records())
        if (r.function == function) out.push_back(r.message);
    return out;
}

bool LogCapture::Contains(const std::wstring& message) const { return Count(message) > 0; }

// Compares whole messages, so a message with anything added does not count; CountHolding is the
// one that finds parts.
int LogCapture::Count(const std::wstring& message) const {
    int n = 0;
    for (const auto& r : Records())
        if (r.message == message) ++n;
    return n;
}

// Counts records, not occurrences: a message holding the part twice adds 1. An empty part matches
// every record.
int LogCapture::CountHolding(const std::wstring& part) const {
    int n = 0;
    for (const auto& r : Records())
        if (r.message.find(part) != std::wstring::npos) ++n;
    return n;
}

ModuleFixture::ModuleFixture()
    : m_moduleEnv("SKIFFLINE_MODULE_DIR", m_module.path()),
      m_rootEnv("SKIFFLINE_SYSTEM_ROOT", m_root.path()),
      m_logEnv("SKIFFLINE_LOG_DIR", m_root.path() + "log"),
      m_checkEnv("SKIFFLINE_CONFIG_CHECK_MS", "0") {
    std::error_code ec;
    // No trailing "/" on the target: mingw's copy then copies nothing.
    const std::string target = m_module.path().substr(0, m_module.path().size() - 1);
    fs::copy(fs::u8path(SKIFFLINE_BUILT_MODULE_DIR), fs::u8path(target),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // The copy keeps the files around the module but not the library itself.
    fs::remove(fs::u8path(m_module.path() + ModuleFileName()), ec);
}

ModuleFixture::~ModuleFixture() = default;

// A file that cannot be opened gives "", just like an empty one; check with Exists where the
// difference matters.
std::string ReadAll(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string Native(std::string path) { return Text::ToUtf8(FileSys::PlatformPath(Text::FromUtf8(path))); }

std::wstring Native(const std::wstring& path) { return FileSys::PlatformPath(path); }

bool Exists(const std::string& path) { return FileSys::IsPathFind(Text::FromUtf8(path)); }

UserSession CurrentSession() {
    CShareInfo* share = CShareInfo::GetInstance();
    UserSession session =
        CConfigData::GetInstance()->MakeSession(share->GetUserInfo(), share->GetProductCode());
    session.requestToken = share->GetRequestToken();
    return session;
}

// Only the account and the database path that follows from it change; all else stays the current
// user's. The path must be set along with the account, or the session would point at another
// user's database.
UserSession SessionOf(const std::wstring& account) {
    UserSession session = CurrentSession();
    session.user.account = account;
    session.dbPath = CConfigData::GetInstance()->GetDBName(account);
    return session;
}

UserSession SessionOf(const UserInfo& user) {
    UserSession session = CurrentSession();
    // A pull's record names no group, person or position: those stay the current user's.
    UserInfo current = session.user;
    session.user = user;
    session.user.groupId = current.groupId;
    session.user.personId = current.personId;
    session.user.position = current.position;
    session.dbPath = CConfigData::GetInstance()->GetDBName(user.account);
    return session;
}

// Either side ending stops both directions, and the sockets stay open for the caller to close. A
// byte in either direction restarts the five seconds. Each side is polled for 10 ms at most, so a
// quiet relay sees stop after about 20 ms.
void Relay(int a, int b, const std::atomic<bool>& stop) {
    const int sides[2] = {a, b};
    char buffer[65536];
    auto idleSince = std::chrono::steady_clock::now();
    while (!stop && std::chrono::steady_clock::now() - idleSince < std::chrono::seconds(5)) {
        for (int i = 0; i < 2; ++i) {
            int ready = WaitReadable(sides[i], 10);
            if (ready < 0) return;
            if (ready == 0) continue;
            long got = RecvSome(sides[i], buffer, sizeof(buffer));
            // The other side is 1 - i: data from 0 goes to 1 and data from 1 to 0. A send that
            // takes fewer bytes than were received also ends the relay, as the rest would be lost.
            if (got <= 0 || SendSome(sides[1 - i], buffer, static_cast<size_t>(got)) != got) return;
            idleSince = std::chrono::steady_clock::now();
        }
    }
}

WriteProtected::WriteProtected(const std::string& path) : m_path(path) {
    ::chmod(path.c_str(), 0444);
    // Root may write despite mode 0444, so the result is tested by opening the file, and the
    // immutable flag is added only where the mode did not suffice.
    if (Writable()) m_immutable = SetImmutable(true);
}

WriteProtected::~WriteProtected() {
    // The flag goes first, because the system refuses to change the mode of an immutable file. The
    // mode then becomes 0644, whatever it was before.
    if (m_immutable) SetImmutable(false);
    ::chmod(m_path.c_str(), 0644);
}

bool WriteProtected::Writable() const {
    // Opens without creating or truncating, so the probe leaves the content as it is.
    int fd = ::open(m_path.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

bool WriteProtected::SetImmutable(bool on) {
#if defined(__linux__)
    int fd = ::open(m_path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first because setting them replaces the whole set; only the
    // immutable bit may change. Without the privilege for it the second call fails and the result
    // is false.
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
#else
    (void)on;
    return false;
#endif
}


}  // namespace testing_support
