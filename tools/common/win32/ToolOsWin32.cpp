#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ToolOs.h"

namespace toolos {
namespace {

// Converts in two passes: the first call only measures, the second fills. The length is passed
// explicitly, so no terminating zero is counted; the two bytes of "é" give size 1, and empty input
// gives an empty string.
std::wstring Wide(const std::string& utf8) {
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Utf8(const std::wstring& wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Can work byte by byte on UTF-8, because the bytes of a multi-byte character are all 0x80 or
// above and never equal a backslash.
std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

HANDLE StopEvent() {
    // Manual reset, initially unset: once set it stays set, so a stop that comes before the wait
    // still ends it.
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Runs on a thread the system creates for it. TRUE marks the event as handled, which keeps the
// default handler from ending the process on Ctrl+C.
BOOL WINAPI OnConsoleStop(DWORD) {
    SetEvent(StopEvent());
    return TRUE;
}

}  // namespace

char** Utf8Argv(int argc, char** argv) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // The caller goes on using its own argc, so a list of another length is dropped in favour of
    // argv.
    if (!wide || count != argc) {
        if (wide) LocalFree(wide);
        return argv;
    }
    arguments.clear();
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    pointers.clear();
    // Pointers are taken only after the vector is complete, since growing it could move the
    // strings and leave earlier pointers dangling.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    // Keeps the rule that argv[argc] is null.
    pointers.push_back(nullptr);
    return pointers.data();
}

std::string ExecutableDir() {
    wchar_t self[32768];
    DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(sizeof self / sizeof self[0]));
    // A path that does not fit is cut and reported with the full buffer size, so that length
    // counts as unknown too.
    if (length == 0 || length >= sizeof self / sizeof self[0]) return std::string();
    std::string path = Slashed(Utf8(std::wstring(self, length)));
    return path.substr(0, path.rfind('/') + 1);
}

std::string ModuleFileName() { return "Skiffline.dll"; }

// localtime_s takes the result first and returns zero on success, unlike localtime_r.
bool LocalTime(std::time_t t, std::tm& out) { return ::localtime_s(&out, &t) == 0; }

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

void DiscardStandardOutput() {
    if (!std::freopen("NUL", "w", stdout)) std::fclose(stdout);
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

namespace {

// Winsock is started once for the process; the tools never stop it.
bool SocketsReady() {
    // The outcome is kept as well: after a failed start, later calls get false without another
    // try.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string SocketError(int code) {
    wchar_t* text = nullptr;
    // The system allocates the text, hence the LocalFree below. Inserts are ignored because no
    // arguments are passed for placeholders such as %1.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? Utf8(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

std::string ResolveProblem(const std::string& host) {
    if (!SocketsReady()) return "the system's sockets could not be started";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found) freeaddrinfo(found);
    // Winsock's getaddrinfo returns ordinary Winsock error codes, so SocketError can put them into
    // words.
    return code == 0 ? "" : SocketError(code);
}

// Goes through the host's addresses until one connects, each with the full timeoutMs; otherwise
// the last failure is reported.
std::string ConnectProblem(const std::string& host, int port, int timeoutMs) {
    if (!SocketsReady()) return "the system's sockets could not be started";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (code != 0) return SocketError(code);
    std::string problem = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        // The code is fetched at once, before another socket call can replace it.
        int error = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        // Needed beside error, which still holds WSAEWOULDBLOCK when the wait runs out.
        bool timedOut = false;
        if (error == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            // Winsock reports a failed connect in the exception set, not the writable one; without
            // it a refusal would look like a timeout.
            FD_SET(s, &failed);
            // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
            timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            int ready = select(0, nullptr, &writable, &failed, &wait);
            int length = sizeof error;
            if (ready <= 0)
                timedOut = true;
            else
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        }
        closesocket(s);
        if (!timedOut && error == 0) {
            problem.clear();
            break;
        }
        problem = timedOut ? "no answer within " + std::to_string(timeoutMs) + " ms" : SocketError(error);
    }
    freeaddrinfo(found);
    return problem;
}

void UseBinaryStandardStreams() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool SetInputEcho(bool on) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // Fails for a file or pipe, so it doubles as the test for a terminal.
    if (!GetConsoleMode(input, &mode)) return false;
    mode = on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    return SetConsoleMode(input, mode) != 0;
}

std::string GetEnv(const char* name) {
    // Reads the C runtime's copy of the environment, which SetEnv updates through _wputenv_s.
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    return value ? Utf8(value) : std::string();
}

// As the module: the first three characters of the system folder.
std::string DefaultSystemRoot() {
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length < 3 || length >= MAX_PATH) return "C:/";
    // "C:\Windows\system32" is cut to "C:\" and returned as "C:/".
    return Slashed(Utf8(std::wstring(system, 3)));
}

void SetEnv(const char* name, const std::string& value) {
    std::wstring wname = Wide(name), wvalue = Wide(value);
    SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());  // for the module's own runtime
    // An empty value removes the variable here; GetEnv returns an empty string either way.
    _wputenv_s(wname.c_str(), wvalue.c_str());
}

std::string MakeTempDir(const std::string& prefix) {
    std::error_code ec;
    std::wstring root = std::filesystem::temp_directory_path(ec).wstring();
    if (ec) return std::string();
    if (!root.empty() && root.back() != L'\\' && root.back() != L'/') root += L'\\';
    static const wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = root + Wide(prefix);
        // 36 is the number of characters in kChars; change both together.
        for (int i = 0; i < 6; ++i) path += kChars[random() % 36];
        // Creating fails when the name exists, so success means the folder is new. Only such a
        // clash is worth another name; other errors end the loop.
        if (CreateDirectoryW(path.c_str(), nullptr)) return Slashed(Utf8(path));
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
}

void BlockStopSignals() {
    // Creates the event before the handler that sets it is registered.
    StopEvent();
    SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

void WaitForStopSignal() { WaitForSingleObject(StopEvent(), INFINITE); }

void* OpenLibrary(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryW(Wide(path).c_str());
    // Gives the bare number, such as "error 126" when the library or one it depends on is not
    // found.
    if (!library) error = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* name) {
    // The name stays narrow, as GetProcAddress has no wide form.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace toolos

namespace toolos {

long long FreeBytes(const std::string& path) {
    std::wstring folder = Wide(path);
    for (auto& c : folder)
        if (c == L'/') c = L'\\';
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr)) return -1;
    return static_cast<long long>(free.QuadPart);
}

std::string ModuleVersion(const std::string& path) {
    const std::wstring file = Wide(path);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) return "";
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return "";
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                        reinterpret_cast<void**>(&text), &length) ||
        length == 0)
        return "";
    return Utf8(std::wstring(text, wcsnlen(text, length)));
}

}  // namespace toolos
