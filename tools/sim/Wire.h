// What every route shares: the reply envelope, JSON text, the checks of the
// credentials a request carries, and their masked form for the request log
// (a token or app key never appears in it, only its length).
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <string>

namespace sim {

extern const char kOk[];  // "00000000"

std::string JsonText(const Json::Value& value);
// {"head":{"code","msg","time"},"body":body}
std::string Envelope(const std::string& code, const std::string& msg,
                     const Json::Value& body = Json::objectValue);
void ReplyEnvelope(httplib::Response& res, const std::string& code, const std::string& msg,
                   const Json::Value& body = Json::objectValue, int status = 200);

// The token of the "user_auth" header ({"authType": "2", "token": "..."});
// empty when the header is missing, not JSON or carries no token.
std::string UserAuthToken(const httplib::Request& req);
// A parameter of the query or of a form body; multipart text fields count too.
std::string Param(const httplib::Request& req, const std::string& name);
// "user_auth(token: 24 chars)" and the like, for the log.
std::string AuthSummary(const httplib::Request& req);
std::string Masked(const std::string& secret);  // "***(N chars)"
std::string MaskedPhone(const std::string& phone);

// A non-negative decimal integer; false for anything else.
bool ParseCount(const std::string& text, long& value);

}  // namespace sim
