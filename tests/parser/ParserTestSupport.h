// Shared helpers of the reply parser tests.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "TestSupport.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Text.h"

namespace parser_test {

// The text parsed as a reply; a text that does not parse fails the test.
inline Json::Value Reply(const std::wstring& text) {
    Json::Value value;
    EXPECT_TRUE(CWebJsonParser::ReadContent(text, value)) << Text::ToUtf8(text);
    return value;
}

inline std::string Narrow(const std::wstring& text) { return Text::ToUtf8(text); }

}  // namespace parser_test
