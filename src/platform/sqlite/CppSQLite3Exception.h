// The error the SQLite wrapper raises: SQLite's own result code and message.
#pragma once

#include <stdexcept>
#include <string>

class CppSQLite3Exception : public std::runtime_error {
public:
    CppSQLite3Exception(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}

    int errorCode() const { return m_code; }
    const char* errorMessage() const { return what(); }  // UTF-8

private:
    int m_code;
};
