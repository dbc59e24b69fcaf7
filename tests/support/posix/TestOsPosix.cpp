/*
 * Does for the tests what needs the operating system, here with POSIX and Linux calls:
 * environment, file modes and times, loaded libraries, child processes and limits on a forked copy
 * of the test. A feature with no counterpart here, such as user proxy settings or a held file,
 * answers false, so a caller can tell. ChildProcess keeps a process id and the read end of a pipe:
 * Start sets both, while Kill, Stop and Wait collect the child and clear the id. The fork helpers
 * run a callback under a resource limit that must not touch the test process itself, and pass the
 * result back through the exit code.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TestOs.h"

extern char** environ;

namespace testing_support {

bool OnWindows() { return false; }
int NotAFolderErrno() { return ENOTDIR; }

std::string TempRoot() { return "/tmp/"; }

// Leaves value as it was when the variable is not set; a variable set to nothing returns true with
// an empty value.
bool GetEnvVar(const char* name, std::string& value) {
    const char* text = ::getenv(name);
    if (text) value = text;
    return text != nullptr;
}

unsigned AnsiCodePage() { return 0; }

// Takes the target encoding from the part of LC_ALL after the dot: "ko_KR.EUC-KR" converts to
// EUC-KR. Without a dot, or with a name iconv does not know, the answer is false.
bool AnsiBytesOf(const std::wstring& text, std::string& bytes) {
    const char* locale = std::getenv("LC_ALL");
    const char* dot = locale ? std::strchr(locale, '.') : nullptr;
    if (!dot) return false;
    iconv_t codec = ::iconv_open(dot + 1, "WCHAR_T");
    if (codec == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> out(text.size() * 4 + 4);
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(wchar_t);
    char* to = out.data();
    size_t toLeft = out.size();
    // A character the encoding cannot hold makes iconv fail, so bytes is assigned only when the
    // whole text went through.
    const bool whole = ::iconv(codec, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) && inLeft == 0;
    ::iconv_close(codec);
    if (whole) bytes.assign(out.data(), out.size() - toLeft);
    return whole;
}

ScopedUserProxySettings::~ScopedUserProxySettings() = default;

bool ScopedUserProxySettings::Set(bool, const std::string&, const std::string&) { return false; }

void SetEnvVar(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

bool HasModeBits() { return true; }

// lstat reads the entry itself and does not follow a link. A missing path gives 0, the same as a
// file with no permission bits.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool SetMode(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), mode) == 0; }

bool MakeSymlink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool HeldFile::Hold(const std::string& /*path*/) { return false; }  // no program can hold a file here

void HeldFile::Release() {}

bool IsSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool SetModifiedTime(const std::string& path, std::time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string ModuleFileName() { return "libskiffline.so"; }
long FileTimeTick() { return 1; }

bool ExportedNames(const std::string& library, std::vector<std::string>& names) {
    names.clear();
    FILE* pipe = ::popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!pipe) return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        // An nm line ends in the symbol name, so "0000000000001139 T Foo" gives "Foo". The
        // trailing newline and spaces have to be gone before the search for the last space.
        names.push_back(s.substr(s.rfind(' ') + 1));
    }
    return ::pclose(pipe) == 0;
}

bool LoadedLibrary::Open(const std::string& path) {
    Close();
    // RTLD_NOW makes an unresolved symbol fail here, with a reason in m_error, and not at some
    // later call.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_error = reason ? reason : "dlopen failed";
    }
    return m_handle != nullptr;
}

void* LoadedLibrary::Symbol(const char* name) const { return m_handle ? ::dlsym(m_handle, name) : nullptr; }

bool LoadedLibrary::Close() {
    if (!m_handle) return true;
    bool ok = ::dlclose(m_handle) == 0;
    m_handle = nullptr;
    return ok;
}

ChildProcess::~ChildProcess() {
    if (m_process > 0) Kill();
    if (m_out >= 0) ::close(static_cast<int>(m_out));
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, Output output,
                         const std::string& outputPath, const std::string& inputPath) {
    if (arguments.empty() || m_process > 0) return false;
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::Pipe) {
        // Close-on-exec drops both pipe ends in the child, while the copy dup2 puts on descriptor
        // 1 stays open. The child then holds no read end of its own.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else if (output == Output::File || output == Output::OutputOnly) {
        // The actions run in the order they are added: descriptor 1 must be the file before it is
        // copied to 2.
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output == Output::File)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!inputPath.empty()) posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent kept a write end, the pipe would never report its end and ReadChar could
    // not notice that the child is gone.
    if (fds[1] >= 0) ::close(fds[1]);
    m_out = fds[0];
    m_process = pid;
    return pid > 0;
}

bool ChildProcess::Running() const {
    return m_process > 0 && ::waitpid(static_cast<pid_t>(m_process), nullptr, WNOHANG) == 0;
}

// False covers a timeout, an error and the end of the output: on a closed pipe poll reports a
// hangup and read then returns 0.
bool ChildProcess::ReadChar(char& c, int timeoutMs) {
    if (m_out < 0) return false;
    pollfd in{static_cast<int>(m_out), POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) return false;
    return ::read(static_cast<int>(m_out), &c, 1) == 1;
}

// True only if SIGKILL is what ended the child. One that had already exited by itself keeps its
// own status, which gives false.
bool ChildProcess::Kill() {
    if (m_process <= 0) return false;
    ::kill(static_cast<pid_t>(m_process), SIGKILL);
    int status = 0;
    ::waitpid(static_cast<pid_t>(m_process), &status, 0);
    m_process = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// SIGTERM lets the child clean up; the wait after it has no time limit.
void ChildProcess::Stop() {
    if (m_process <= 0) return;
    ::kill(static_cast<pid_t>(m_process), SIGTERM);
    Wait();
}

int ChildProcess::Wait() {
    if (m_process <= 0) return -1;
    int status = 0;
    ::waitpid(static_cast<pid_t>(m_process), &status, 0);
    m_process = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string NativeProgram(const char* name) {
    std::string path = std::string("/usr/bin/") + name;
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

bool CanFork() { return true; }

int RunForked(const std::function<int()>& child, uint64_t extraAddressSpace) {
    // Empties the stdio buffers before the fork, or the child would inherit pending output and
    // could write it a second time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        if (extraAddressSpace > 0) {
            long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            // The limit counts what the process already maps, so the current size is added first:
            // 50000 pages of 4096 bytes plus 64 MiB extra give 204800000 + 67108864 = 271908864
            // bytes.
            rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                           static_cast<rlim_t>(extraAddressSpace);
            rlimit rl{limit, limit};
            if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(254);
        }
        ::_exit(child() & 0xFF);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -2;
    if (!WIFEXITED(status)) return -1;
    // 254 is the child's sign that the limit could not be set, and becomes -2 like a failed fork.
    // Without a limit 254 is an ordinary result; a child ended by a signal has given -1 above.
    return WEXITSTATUS(status) == 254 && extraAddressSpace > 0 ? -2 : WEXITSTATUS(status);
}

bool RunForkedWithFileLimit(const std::function<void()>& child, uint64_t maxFileBytes, std::string& stderrText) {
    int err[2];
    if (::pipe(err) != 0) return false;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child, so the callback can meet the error.
        rlimit limit{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
        child();
        ::_exit(0);
    }
    ::close(err[1]);
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would
    // otherwise block while the parent waits for it.
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) stderrText.append(buffer, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

AddressSpaceHold::AddressSpaceHold(size_t pieceBytes, size_t count) : m_pieceBytes(pieceBytes) {
    for (size_t i = 0; i < count; ++i) {
        // PROT_NONE with MAP_NORESERVE takes up address space without using memory. The first
        // refusal ends the loop, so fewer pieces than asked for may be held.
        void* piece =
            ::mmap(nullptr, pieceBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (piece == MAP_FAILED) break;
        m_pieces.push_back(piece);
    }
}

AddressSpaceHold::~AddressSpaceHold() {
    for (void* piece : m_pieces) ::munmap(piece, m_pieceBytes);
}

bool AddressSpaceHold::LeaveLargestFree(size_t) { return m_blocks.empty(); }  // a 64-bit space is not crowded

size_t AddressSpaceHold::LargestFreeBlock() { return 0; }

}  // namespace testing_support
