/*
 * Builds the JSON answers of the routes and reads credentials and parameters from their requests.
 * An answer goes through Envelope, which stamps it with the local time, and JsonText, before
 * ReplyEnvelope stores it with the HTTP status. The request helpers return an empty string for
 * anything absent, and AuthSummary passes what they find through Masked.
 */
#include "Wire.h"

#include "Scenario.h"

namespace sim {

const char kOk[] = "00000000";

std::string JsonText(const Json::Value& value) {
    // Empty indentation keeps the text on one line, and emitUTF8 leaves non-ASCII characters as
    // they are instead of escaping them.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string Envelope(const std::string& code, const std::string& msg, const Json::Value& body) {
    Json::Value root;
    root["head"]["code"] = code;
    root["head"]["msg"] = msg;
    root["head"]["time"] = NowText();
    root["body"] = body;
    return JsonText(root);
}

void ReplyEnvelope(httplib::Response& res, const std::string& code, const std::string& msg,
                   const Json::Value& body, int status) {
    res.status = status;
    res.set_content(Envelope(code, msg, body), "application/json; charset=utf-8");
}

std::string UserAuthToken(const httplib::Request& req) {
    if (!req.has_header("user_auth")) return "";
    Json::Value auth;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::string text = req.get_header_value("user_auth");
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The object check comes before the token lookup because jsoncpp raises an error when an array
    // or string is indexed by name.
    if (!reader->parse(text.data(), text.data() + text.size(), &auth, &errors) || !auth.isObject()) return "";
    return auth["token"].isString() ? auth["token"].asString() : "";
}

std::string Param(const httplib::Request& req, const std::string& name) {
    if (req.has_param(name.c_str())) return req.get_param_value(name.c_str());
    if (req.has_file(name.c_str())) {
        const auto& part = req.get_file_value(name.c_str());
        if (part.filename.empty()) return part.content;
    }
    return "";
}

std::string Masked(const std::string& secret) {
    return secret.empty() ? "(empty)" : "***(" + std::to_string(secret.size()) + " chars)";
}

std::string MaskedPhone(const std::string& phone) {
    // The subtraction below is unsigned and would wrap for shorter text. Eleven digits come out as
    // the first three, four stars and the last four.
    if (phone.size() < 7) return Masked(phone);
    return phone.substr(0, 3) + std::string(phone.size() - 7, '*') + phone.substr(phone.size() - 4);
}

std::string AuthSummary(const httplib::Request& req) {
    std::string text;
    if (req.has_header("user_auth")) text = "user_auth token " + Masked(UserAuthToken(req));
    std::string token = Param(req, "token");
    if (!token.empty()) text += (text.empty() ? "" : ", ") + std::string("token param ") + Masked(token);
    std::string appKey = Param(req, "appKey");
    if (!appKey.empty()) text += (text.empty() ? "" : ", ") + std::string("appKey ") + Masked(appKey);
    return text.empty() ? "no credentials" : text;
}

bool ParseCount(const std::string& text, long& value) {
    // Eighteen digits stay below the limit of a 64-bit long, so stol cannot overflow there. The
    // digit loop refuses the signs and spaces that stol would accept.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stol(text);
    return true;
}

}  // namespace sim
