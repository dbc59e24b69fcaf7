/*
 * Does for the tests what needs the operating system, here with the Windows API. Paths and
 * variables come in as UTF-8 and go through Wide to the wide calls, so names outside the ANSI code
 * page survive. Helpers that hold something, such as a file, a library, a child process, reserved
 * address space or the user's proxy settings, keep the handle or the old state in their members
 * and give it back in the destructor. For process and file handles -1 means none, and each release
 * resets it. What Windows lacks, such as mode bits and fork, answers with the value that means
 * unavailable.
 */
#include <windows.h>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "TestOs.h"
#include "platform/base/Text.h"

namespace testing_support {
namespace {

std::wstring Wide(const std::string& utf8) { return Text::FromUtf8(utf8); }

// Reads the thread's last error code, which later API calls may replace, so it belongs right after
// the call that failed.
std::string LastError(const char* what) { return std::string(what) + " failed, error " + std::to_string(GetLastError()); }

// One argument quoted for CommandLineToArgvW's rules.
std::wstring Quoted(const std::wstring& argument) {
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There each is doubled and one more
        // escapes the quote: one backslash and a quote become three backslashes and a quote.
        // Before any other character they stay as they are.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

bool OnWindows() { return true; }
int NotAFolderErrno() { return ENOENT; }

std::string TempRoot() {
    std::error_code ec;
    std::string root = std::filesystem::temp_directory_path(ec).u8string();
    if (ec || root.empty()) root = "C:/windows/temp/";
    // Callers append names directly, so the root gets forward slashes and exactly one is added if
    // the end has none.
    for (char& c : root)
        if (c == '\\') c = '/';
    if (root.back() != '/') root += '/';
    return root;
}

// The runtime's narrow copy of the environment is in the ANSI code page.
bool GetEnvVar(const char* name, std::string& value) {
    const wchar_t* text = _wgetenv(Wide(name).c_str());
    // The value is left alone when the variable is not set.
    if (text) value = Text::ToUtf8(text);
    return text != nullptr;
}

unsigned AnsiCodePage() { return GetACP(); }

bool AnsiBytesOf(const std::wstring& text, std::string& bytes) {
    const int size = static_cast<int>(text.size());
    BOOL lost = FALSE;
    // This first call only measures, but it already reports through lost whether a character had
    // to be replaced. Empty text measures 0 and so counts as a failure.
    const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), size, nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost) return false;
    bytes.assign(static_cast<size_t>(n), '\0');
    return ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), size, &bytes[0], n, nullptr, &lost) == n && !lost;
}

namespace {

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kConnectionSettings[] = L"DefaultConnectionSettings";

// Lowest byte first, whatever the value: 3 becomes 03 00 00 00.
void AppendDword(std::string& out, DWORD value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The length counts bytes and no terminator follows: "abc" is 03 00 00 00 and then the three
// letters.
void AppendText(std::string& out, const std::string& text) {
    AppendDword(out, static_cast<DWORD>(text.size()));
    out += text;
}

// The settings record the Internet options keep: version, change count,
// flags (1 direct, 2 a fixed proxy), the proxy list, the bypass list and the
// automatic configuration address, each with its length before it.
std::string ConnectionSettings(bool useProxy, const std::string& proxy, const std::string& bypass) {
    std::string record;
    AppendDword(record, 0x46);
    AppendDword(record, 1);
    // The flags add up: 3 is a fixed proxy with direct access still allowed, 1 is direct access
    // alone.
    AppendDword(record, useProxy ? 3 : 1);
    AppendText(record, proxy);
    AppendText(record, bypass);
    AppendText(record, "");
    record.append(32, '\0');
    return record;
}

}  // namespace

// Puts back what the first successful save in Set found: the old value, or no value at all. A key
// that Set had to create is removed as well, after its handle is closed. Without a save nothing is
// touched.
ScopedUserProxySettings::~ScopedUserProxySettings() {
    if (!m_saved) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        if (m_hadValue)
            RegSetValueExW(key, kConnectionSettings, 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(m_oldValue.data()), static_cast<DWORD>(m_oldValue.size()));
        else
            RegDeleteValueW(key, kConnectionSettings);
        RegCloseKey(key);
    }
    if (m_keyMade) RegDeleteKeyW(HKEY_CURRENT_USER, kConnections);
}

bool ScopedUserProxySettings::Set(bool useProxy, const std::string& proxy, const std::string& bypass) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, &disposition) != ERROR_SUCCESS)
        return false;
    // Only the first call saves. A later one would find the test's own record and the key already
    // there, and the destructor would then restore the wrong state.
    if (!m_saved) {
        m_keyMade = disposition == REG_CREATED_NEW_KEY;
        DWORD size = 0;
        m_hadValue = RegQueryValueExW(key, kConnectionSettings, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        m_oldValue.assign(size, '\0');
        // The query above gave the size, this one reads the bytes. If it fails, m_saved stays
        // false and the user's value has not been changed yet.
        if (m_hadValue && RegQueryValueExW(key, kConnectionSettings, nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&m_oldValue[0]), &size) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return false;
        }
        m_oldValue.resize(size);
        m_saved = true;
    }
    const std::string record = ConnectionSettings(useProxy, proxy, bypass);
    const bool written = RegSetValueExW(key, kConnectionSettings, 0, REG_BINARY,
                                        reinterpret_cast<const BYTE*>(record.data()),
                                        static_cast<DWORD>(record.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

void SetEnvVar(const char* name, const char* value) {
    std::wstring wname = Wide(name);
    // The process block for libraries loaded later, the runtime's copy for this one.
    SetEnvironmentVariableW(wname.c_str(), value ? Wide(value).c_str() : nullptr);
    // The runtime has no null here: _wputenv_s removes a variable when given an empty string, so
    // in the runtime's copy an empty value also means not set.
    _wputenv_s(wname.c_str(), value ? Wide(value).c_str() : L"");
}

// EXPECT_MODE asks this first, so the 0 from ModeOf is not compared with an expected mode.
bool HasModeBits() { return false; }
unsigned ModeOf(const std::string&) { return 0; }
bool SetMode(const std::string&, unsigned) { return false; }

bool MakeSymlink(const std::string& target, const std::string& link) {
    // Windows fixes at creation whether a link stands for a file or a folder, so the target's
    // attributes choose the flag. Creating links takes a right that many accounts lack, which
    // makes false an ordinary result.
    DWORD flags = GetFileAttributesW(Wide(target).c_str()) & FILE_ATTRIBUTE_DIRECTORY ? 1u : 0u;
    return CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), flags) != 0;
}

bool HeldFile::Hold(const std::string& path) {
    Release();
    // Share mode 0 is the point: until Release, other attempts to open the file for reading or
    // writing fail. The call itself fails if somebody already has the file open.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    m_handle = reinterpret_cast<intptr_t>(file);
    return true;
}

void HeldFile::Release() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

bool IsSymlink(const std::string& path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // A missing path returns INVALID_FILE_ATTRIBUTES, which has every bit set and would pass for a
    // link without the first test. Other reparse points, such as junctions, count as well.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool SetModifiedTime(const std::string& path, std::time_t seconds, long nanoseconds) {
    // Asks only for the right to change attributes and shares everything, so a file open elsewhere
    // can still be stamped. The backup flag is what allows a folder to be opened.
    HANDLE file = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // 100-nanosecond steps since 1601.
    ULONGLONG ticks = (static_cast<ULONGLONG>(seconds) + 11644473600ULL) * 10000000ULL +
                      static_cast<ULONGLONG>(nanoseconds / 100);
    // Second 0 with 250 nanoseconds gives 116444736000000002 ticks: 250 / 100 is 2 and the
    // remaining 50 are lost. The halves go in low part first.
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    bool ok = SetFileTime(file, nullptr, &time, &time) != 0;
    CloseHandle(file);
    return ok;
}

std::string ModuleFileName() { return "Skiffline.dll"; }
// The step SetModifiedTime can store, in nanoseconds; two times closer than this may come out
// equal.
long FileTimeTick() { return 100; }

bool ExportedNames(const std::string& library, std::vector<std::string>& names) {
    names.clear();
    // Mapped as an image without running its entry point, so RVAs are addresses.
    HMODULE module = LoadLibraryExW(Wide(library).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module) return false;
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A library without an export table is no error: the result is true with an empty list.
    // Functions exported by ordinal alone have no entry among the names.
    if (entry.VirtualAddress != 0) {
        auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
        auto nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
    }
    // The names were copied into strings above, since their text lies in the mapping that goes
    // away here.
    FreeLibrary(module);
    return true;
}

bool LoadedLibrary::Open(const std::string& path) {
    Close();
    m_handle = LoadLibraryW(Wide(path).c_str());
    if (!m_handle) m_error = LastError(("LoadLibraryW " + path).c_str());
    return m_handle != nullptr;
}

void* LoadedLibrary::Symbol(const char* name) const {
    return m_handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

// Having nothing open counts as success, which lets Open call this unconditionally. Pointers from
// Symbol must not be used afterwards.
bool LoadedLibrary::Close() {
    if (!m_handle) return true;
    bool ok = FreeLibrary(static_cast<HMODULE>(m_handle)) != 0;
    m_handle = nullptr;
    return ok;
}

ChildProcess::~ChildProcess() {
    if (m_process != -1) Kill();
    if (m_out != -1) CloseHandle(reinterpret_cast<HANDLE>(m_out));
}

bool ChildProcess::Start(const std::vector<std::string>& arguments, Output output,
                         const std::string& outputPath, const std::string& inputPath) {
    if (arguments.empty() || m_process != -1) return false;
    std::wstring line;
    // Windows passes one command line, not a list, so each argument is quoted for the child to
    // split it back into the same parts.
    for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + Quoted(Wide(argument));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr, input = nullptr, errors = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (output == Output::Pipe) {
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
        // Both ends were created inheritable, but the child should get only the write end; with a
        // read end of its own it would not notice the parent closing the pipe.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    } else if (output == Output::File || output == Output::OutputOnly) {
        writeEnd = CreateFileW(Wide(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (writeEnd == INVALID_HANDLE_VALUE) return false;
        if (output == Output::OutputOnly)
            errors = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (!inputPath.empty()) {
        input = CreateFileW(Wide(inputPath).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input == INVALID_HANDLE_VALUE) input = nullptr;
    }
    bool redirected = writeEnd || input;
    if (redirected) {
        // This flag makes the child take all three handles from startup, so each stream that is
        // not redirected has to be filled with the parent's own.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input ? input : GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd ? writeEnd : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = output == Output::File                            ? writeEnd
                            : errors && errors != INVALID_HANDLE_VALUE ? errors
                                                                       : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the modifiable buffer. Handles are
    // inherited only when something is redirected.
    bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, redirected ? TRUE : FALSE, 0, nullptr,
                                  nullptr, &startup, &info) != 0;
    // The child has its own copies now. An open write end here would keep the pipe alive after the
    // child ends, and ReadChar would run to its timeout instead of seeing it closed.
    if (writeEnd) CloseHandle(writeEnd);
    if (input) CloseHandle(input);
    if (errors && errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    if (!started) {
        if (readEnd) CloseHandle(readEnd);
        return false;
    }
    CloseHandle(info.hThread);
    m_process = reinterpret_cast<intptr_t>(info.hProcess);
    if (readEnd) m_out = reinterpret_cast<intptr_t>(readEnd);
    return true;
}

bool ChildProcess::Running() const {
    // A wait of zero length only looks: it times out while the child runs, and the exit code stays
    // available for Wait.
    return m_process != -1 && WaitForSingleObject(reinterpret_cast<HANDLE>(m_process), 0) == WAIT_TIMEOUT;
}

bool ChildProcess::ReadChar(char& c, int timeoutMs) {
    if (m_out == -1) return false;
    HANDLE pipe = reinterpret_cast<HANDLE>(m_out);
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        // ReadFile on this pipe would block without a limit, so the loop peeks first and reads
        // only when a byte is there. Data is checked before the deadline, so a timeout of 0 still
        // returns a waiting character.
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;  // closed
        if (available > 0) {
            DWORD got = 0;
            return ReadFile(pipe, &c, 1, &got, nullptr) && got == 1;
        }
        if (GetTickCount64() >= deadline) return false;
        Sleep(5);
    }
}

// The exit code a killed child gets, so Kill can tell a kill from an exit.
constexpr UINT kKilledCode = 0xDEAD;

bool ChildProcess::Kill() {
    if (m_process == -1) return false;
    HANDLE process = reinterpret_cast<HANDLE>(m_process);
    TerminateProcess(process, kKilledCode);
    // TerminateProcess returns before the process is gone, so the exit code is read only after
    // this wait. A child that had already ended keeps its own code, and the result is false.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    m_process = -1;
    return code == kKilledCode;
}

// There is no SIGTERM to send, so the child ends at once and gets no chance to clean up.
void ChildProcess::Stop() { Kill(); }

int ChildProcess::Wait() {
    if (m_process == -1) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(m_process);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    m_process = -1;
    // A killed child gives -1, as one ended by a signal does on POSIX; a normal exit with 3 gives
    // 3.
    return code == kKilledCode ? -1 : static_cast<int>(code);
}

std::string NativeProgram(const char*) { return std::string(); }

bool CanFork() { return false; }
// -2 is also the POSIX answer when the child could not be run, so it cannot be taken for an exit
// code.
int RunForked(const std::function<int()>&, uint64_t) { return -2; }
bool RunForkedWithFileLimit(const std::function<void()>&, uint64_t, std::string&) { return false; }

AddressSpaceHold::AddressSpaceHold(size_t pieceBytes, size_t count) : m_pieceBytes(pieceBytes) {
    for (size_t i = 0; i < count; ++i) {
        // MEM_RESERVE takes an address range without memory behind it. The first refusal ends the
        // loop, possibly with fewer pieces than asked for.
        void* piece = ::VirtualAlloc(nullptr, pieceBytes, MEM_RESERVE, PAGE_NOACCESS);
        if (!piece) break;
        m_pieces.push_back(piece);
    }
}

AddressSpaceHold::~AddressSpaceHold() {
    // MEM_RELEASE requires size 0 and frees the whole reservation.
    for (void* piece : m_pieces) ::VirtualFree(piece, 0, MEM_RELEASE);
    for (void* block : m_blocks) ::VirtualFree(block, 0, MEM_RELEASE);
}

bool AddressSpaceHold::LeaveLargestFree(size_t bytes) {
    // A block larger than every other free one can only be placed in the
    // largest, which keeps the rest; a smaller one shrinks another, and the
    // next round tries again.
    for (int round = 0; round < 256; ++round) {
        // With free blocks of 700 and 300 MiB and 100 wanted, the first round reserves 600 and the
        // second 200; the third finds 100 and returns true. The reservations stay in m_blocks
        // until destruction, even when the result is false.
        size_t largest = LargestFreeBlock();
        if (largest <= bytes) return true;
        void* block = ::VirtualAlloc(nullptr, largest - bytes, MEM_RESERVE, PAGE_NOACCESS);
        if (!block) return false;
        m_blocks.push_back(block);
    }
    return false;
}

size_t AddressSpaceHold::LargestFreeBlock() {
    // Found by trying: Wine's VirtualQuery shows address space that it gives
    // up on demand as taken.
    size_t low = 0, high = size_t{2048} << 20;  // low fits, high does not
    // Halves the range from 2048 down to 1 MiB, which takes 11 tries. With 700 MiB free, 1024
    // fails, 512 fits, 768 fails, and so on until low is 700. The result can be up to 1 MiB too
    // small and stays below 2048 MiB; each probe is freed at once so it does not affect the next.
    while (high - low > (size_t{1} << 20)) {
        size_t middle = low + (high - low) / 2;
        if (void* block = ::VirtualAlloc(nullptr, middle, MEM_RESERVE, PAGE_NOACCESS)) {
            ::VirtualFree(block, 0, MEM_RELEASE);
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace testing_support
