#include <iconv.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/System.h"
#include "platform/base/Text.h"

namespace Sys {

// localtime_r fills the caller's own tm, where localtime would share one buffer between threads.
bool LocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

int64_t ThreadId() { return static_cast<int64_t>(::syscall(SYS_gettid)); }

int32_t ProcessId() { return static_cast<int32_t>(::getpid()); }

std::wstring GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? Text::FromUtf8(value) : std::wstring();
}

namespace {

// "GBK" of "zh_CN.GBK@x"; empty when the locale names no character set.
std::string LocaleCharset() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(name);
        if (locale && *locale) break;
    }
    if (!locale) return std::string();
    const char* dot = std::strchr(locale, '.');
    if (!dot) return std::string();
    std::string charset(dot + 1);
    return charset.substr(0, charset.find('@'));
}

bool IsUtf8Name(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" || name == "utf8";
}

}  // namespace

bool AnsiToWide(const std::string& bytes, std::wstring& out) {
    out.clear();
    const std::string charset = LocaleCharset();
    if (charset.empty() || IsUtf8Name(charset)) return false;
    iconv_t codec = ::iconv_open("WCHAR_T", charset.c_str());
    if (codec == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<wchar_t> wide(bytes.size() + 1);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = reinterpret_cast<char*>(wide.data());
    size_t toLeft = wide.size() * sizeof(wchar_t);
    const bool whole = ::iconv(codec, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) && inLeft == 0;
    ::iconv_close(codec);
    if (!whole) return false;
    out.assign(wide.data(), (wide.size() * sizeof(wchar_t) - toLeft) / sizeof(wchar_t));
    return true;
}

void AtFork(void (*before)(), void (*inParent)(), void (*inChild)()) {
    pthread_atfork(before, inParent, inChild);
}

void HoldModule() {}

void LetModuleGo() {}

void PinModule() {}

bool CanJoinAtUnload() { return true; }

}  // namespace Sys
