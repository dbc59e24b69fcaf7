#include "ChannelCheck.h"

#include <httplib.h>

#include "Probe.h"

namespace host {
namespace {

// The head code of a channel envelope ({"head":{"code":"..."}}), false when the text is none.
bool HeadCode(const std::string& body, std::string& code) {
    size_t head = body.find("\"head\"");
    size_t key = head == std::string::npos ? head : body.find("\"code\"", head);
    if (key == std::string::npos || body.find_first_not_of(" \t\r\n") == std::string::npos ||
        body[body.find_first_not_of(" \t\r\n")] != '{')
        return false;
    size_t open = body.find('"', body.find(':', key) + 1);
    size_t close = open == std::string::npos ? open : body.find('"', open + 1);
    if (close == std::string::npos) return false;
    code = body.substr(open + 1, close - open - 1);
    return true;
}

std::string JsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

ChannelAnswer AskChannel(const std::string& url, const std::string& token, const Params& params,
                         int timeoutMs) {
    ChannelAnswer answer;
    Endpoint endpoint;
    if (!ParseEndpoint(url, endpoint)) {
        answer.detail = url + " is not an http(s) URL";
        answer.hint = "mend it in channel.xml";
        return answer;
    }
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
    if (endpoint.scheme == "https") {
        answer.ok = true;
        answer.detail = "not asked: this build of the host speaks http only (sync will tell)";
        return answer;
    }
#endif
    size_t pathAt = url.find('/', url.find("://") + 3);
    std::string path = pathAt == std::string::npos ? "/" : url.substr(pathAt);
    // The server's certificate is checked against the system's authorities
    // (httplib's default) before the token goes out.
    httplib::Client client(endpoint.scheme + "://" + endpoint.host + ":" + std::to_string(endpoint.port));
    client.set_connection_timeout(std::chrono::milliseconds(timeoutMs));
    client.set_read_timeout(std::chrono::milliseconds(timeoutMs));
    httplib::Headers headers = {
        {"user_auth", "{\"authType\": \"2\", \"token\": \"" + JsonEscaped(token) + "\"}"}};
    auto reply = client.Get(path, httplib::Params(params.begin(), params.end()), headers);
    if (!reply) {
        const httplib::Error error = reply.error();
        answer.detail = "no reply from " + url + ": " +
                        (error == httplib::Error::Read ? std::string("the connection broke off")
                                                       : httplib::to_string(error));
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        if (error == httplib::Error::SSLServerVerification) {
            answer.detail = "the certificate of " + url + " is not trusted, so the token was not sent";
            answer.hint =
                "the server's certificate is not trusted by this machine: check the address and the "
                "system's certificate authorities";
            return answer;
        }
#endif
        answer.hint =
            "is the server up, and is a firewall in the way? (doctor asks directly, not through "
            "the proxy of proxy.ini)";
        return answer;
    }
    const int status = reply->status;
    std::string code;
    const bool envelope = HeadCode(reply->body, code);
    if (status == 401 || status == 403 || code == "80410401") {
        answer.detail = "HTTP " + std::to_string(status) + (envelope ? " code " + code : "") +
                        ": the token was not accepted";
        answer.hint = "give a current token (SKIFFLINE_TOKEN or --token-file)";
    } else if (status == 404) {
        answer.detail = "HTTP 404 from " + url + ": no channel server at this address";
        answer.hint = "check the address and its path in channel.xml";
    } else if (!envelope) {
        answer.detail = "HTTP " + std::to_string(status) + " from " + url + " is no channel reply";
        answer.hint = "the address reaches some other server: check channel.xml";
    } else if (code != "00000000") {
        answer.detail = "the server answered with code " + code;
        answer.hint = "ask the channel operator what the code means";
    } else {
        answer.ok = true;
        answer.detail = url + " accepts the user's token";
    }
    return answer;
}

}  // namespace host
