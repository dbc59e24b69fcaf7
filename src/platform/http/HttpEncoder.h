// Encoding of request parameters: percent-encoding of names and values for a
// URL query or a form body, and the quoting of names inside a multipart part
// header. Stateless; any thread.
#pragma once

#include <string>

namespace HttpLib {

class CHttpEncoderW {
public:
    // Every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) becomes %XX.
    static std::string PercentEncode(const std::string& bytes);
    // "name=value" for a query or an x-www-form-urlencoded body.
    static std::string EncodePair(const std::string& name, const std::string& value);
    // A value safe inside a quoted part-header parameter: '"', CR and LF are
    // percent-encoded, as browsers do for multipart names and file names.
    static std::string QuotePartValue(const std::string& bytes);
};

}  // namespace HttpLib
