// The one exception of the HTTP client layer: a transport failure (no
// connection, time-out, a refused proxy, a broken body, a file that cannot be
// written). It keeps libcurl's own code and message so a log line says what
// really went wrong; the message never holds a URL query, header or password.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace HttpLib {

class httpclientexceptionW : public std::exception {
public:
    httpclientexceptionW(std::wstring message, int32_t errorCode)
        : m_message(std::move(message)), m_errorCode(errorCode) {}

    const wchar_t* GetErrorMsg() const noexcept { return m_message.c_str(); }
    // libcurl's CURLcode, or a system errno for file failures.
    int32_t GetErrorCode() const noexcept { return m_errorCode; }
    const char* what() const noexcept override { return "HttpLib::httpclientexceptionW"; }

private:
    std::wstring m_message;
    int32_t m_errorCode;
};

}  // namespace HttpLib
