#include "web/WebService.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "config/ConfigData.h"
#include "parser/WebJsonParser.h"
#include "platform/os/FileSystem.h"
#include "platform/base/IniFile.h"
#include "platform/base/Log.h"
#include "platform/base/Text.h"

namespace {

const wchar_t kAgent[] = L"Channel Agent v1.0";
const wchar_t kSource[] = L".\\WebService";
const wchar_t kAppId[] = L"06183925740361";
constexpr size_t kReadChunk = 10239;
// A reply of unknown length is gathered in pieces of this size.
constexpr size_t kReplyPiece = size_t{1} << 20;
// Large steps: a step is one hand-over to the connection, and 1 KB steps cost a system call per KB.
constexpr size_t kUploadStep = 256 * 1024;
constexpr int32_t kClientDefaultTimeoutMs = 60000;  // the client's own when none is set

using ReplyPtr = std::unique_ptr<CWebService::CHttpResponse>;

// Origins 0 and 4 use the session user's token and the first set of API ids for activity lists,
// receipts and history. Other origins get the V2 ids there, and their receipts and history carry
// the session's request token instead.
bool IsTaxBureau(int32_t origin) { return origin == 0 || origin == 4; }

std::wstring Decimal(int32_t value) { return Text::Format(L"%ld", value); }

// The token as the inside of a JSON string: quotes, backslashes and control
// characters escaped, so no token can change the header's shape.
std::wstring JsonEscape(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        const wchar_t* named = c == L'"'    ? L"\\\""
                               : c == L'\\' ? L"\\\\"
                               : c == L'\n' ? L"\\n"
                               : c == L'\r' ? L"\\r"
                               : c == L'\t' ? L"\\t"
                                            : nullptr;
        // The named escapes are tried first because newline, carriage return and tab are also
        // below 0x20. A tab thus becomes a backslash and t, while character 1 becomes a backslash
        // followed by u0001. Characters from 0x20 up, other than the quote and backslash, pass
        // unchanged.
        if (named)
            out += named;
        else if (static_cast<uint32_t>(c) < 0x20)
            out += Text::Format(L"\\u%04x", static_cast<int32_t>(c));
        else
            out += c;
    }
    return out;
}

// areaCode right-padded with "0" to six characters when it has 2 to 5.
std::wstring LocationCode(const std::wstring& areaCode) {
    // An areaCode of 11 becomes 110000 and 4403 becomes 440300. Empty and one-character codes, and
    // those of six or more, are returned as they are.
    if (areaCode.size() >= 2 && areaCode.size() <= 5)
        return areaCode + std::wstring(6 - areaCode.size(), L'0');
    return areaCode;
}

void LogClientError(const wchar_t* function, int line, const wchar_t* format,
                    const HttpLib::httpclientexceptionW& e) {
    // The format must take exactly one string argument, the exception's message.
    CLog::Instance()->LogEx(1, function, line, format, e.GetErrorMsg());
}

// The host (and port) of a URL, for a person reading why a request failed.
std::wstring HostOf(const std::wstring& url) {
    // A URL without a scheme is read from its first character, and one without path, query or
    // fragment is read to its end. The search for the end begins after the scheme, so the scheme's
    // own slashes do not stop it.
    size_t start = url.find(L"://");
    start = start == std::wstring::npos ? 0 : start + 3;
    size_t end = url.find_first_of(L"/?#", start);
    return url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// A transport failure in plain words, from libcurl's code.
std::wstring TransportReason(int32_t code, const std::wstring& url) {
    std::wstring host = HostOf(url);
    // The port is cut off at the last colon, both because a name lookup does not involve it and
    // because the .invalid test below looks at the end of the name. That test first asks for more
    // than eight characters, so the subtraction cannot wrap around.
    std::wstring name =
        host.substr(0, host.rfind(L':') == std::wstring::npos ? host.size() : host.rfind(L':'));
    switch (code) {
        case 5:  // CURLE_COULDNT_RESOLVE_PROXY
            return L"could not resolve the proxy";
        case 6:  // CURLE_COULDNT_RESOLVE_HOST
            return L"could not resolve " + name +
                   (name.size() > 8 && name.compare(name.size() - 8, 8, L".invalid") == 0
                        ? L" (a .invalid placeholder, not a server)"
                        : L"");
        case 7:  // CURLE_COULDNT_CONNECT
            return L"could not connect to " + host;
        case 28:  // CURLE_OPERATION_TIMEDOUT
            return L"timed out waiting for " + host;
        case 42:  // CURLE_ABORTED_BY_CALLBACK
            return L"stopped";
        case 35:  // CURLE_SSL_CONNECT_ERROR
        case 60:  // CURLE_PEER_FAILED_VERIFICATION
            return L"TLS failed with " + host;
        default:
            return Text::Format(L"transfer failed with %s (libcurl %d)", host.c_str(), code);
    }
}

// Sends one request; a failure is logged under function and gives no reply
// (and, when asked, its reason in plain words).
template <typename Send>
ReplyPtr SendLogged(const wchar_t* function, Send send, std::wstring* reason = nullptr,
                    const std::wstring& url = std::wstring()) {
    try {
        // The raw pointer is owned from here on, so the reply is released on every path in the
        // callers. A null result means no reply was obtained; reason is written only when send
        // threw, so callers clear it beforehand.
        return ReplyPtr(send());
    } catch (const HttpLib::httpclientexceptionW& e) {
        LogClientError(function, __LINE__, L"http请求失败,msg=%s", e);
        if (reason) *reason = TransportReason(e.GetErrorCode(), url);
    } catch (...) {
        CLog::Instance()->LogError(kSource, __LINE__, function, L"http 请求失败");
        if (reason) *reason = L"request failed";
    }
    return nullptr;
}

// Anything else thrown at an entry point (in practice only running out of
// memory) ends it here as its failure, with a line under its name.
template <typename R>
R Unexpected(const wchar_t* function, R failure) {
    // Meant for the catch blocks that wrap whole function bodies. By then the function's locals
    // are destroyed but its reference parameters still refer to the caller's objects, which is why
    // a handler can clear the reply before it returns the failure value given here.
    SKLOG(function, L"%s", L"unexpected exception");
    return failure;
}

// A text request, replies included, ends within the time-out plus a transfer
// allowance, however steadily a server keeps sending. Its reply may come
// compressed; the reply cap counts the decoded bytes, so a small body that
// unpacks to a huge one is refused like a huge one.
void LimitTextRequest(CWebService::CHttpClient& client, int32_t timeoutMs) {
    client.SetAcceptCompressed(true);
    CConfigData* config = CConfigData::GetInstance();
    // The sum is made in 64 bits and capped at INT32_MAX, so large settings cannot wrap to a
    // negative limit. A time-out of 0, which GetDivisionCode passes, counts as 60000: with an
    // allowance of 30000 the whole request would get 90000 ms.
    int64_t bound =
        int64_t{timeoutMs > 0 ? timeoutMs : kClientDefaultTimeoutMs} + config->GetTextTransferAllowanceMs();
    client.SetTotalTimeOut(static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX)));
}

// Reads the whole body into text, in one block of the body's own size: reserved
// from the reply's length when it says it in advance, else gathered in pieces
// and joined once. A text grown a chunk at a time would ask for a block twice
// the size it holds, which a crowded 32-bit address space may not have for a
// long list. tooLarge: the body would pass cap (nothing is kept). Throws what
// reading throws, and std::bad_alloc.
void ReadWhole(CWebService::CHttpResponse* response, std::string& text, int64_t cap, bool& tooLarge) {
    const int64_t length = response->GetContentLength();
    if (length > cap) {
        tooLarge = true;
        return;
    }
    char buffer[kReadChunk + 1];
    if (length >= 0) {
        text.reserve(static_cast<size_t>(length));
        while (size_t got = response->ReadContent(buffer, kReadChunk)) {
            if (static_cast<int64_t>(text.size() + got) > cap) {
                tooLarge = true;
                return;
            }
            text.append(buffer, got);
        }
        return;
    }
    std::vector<std::string> pieces(1);
    int64_t total = 0;
    while (size_t got = response->ReadContent(buffer, kReadChunk)) {
        total += static_cast<int64_t>(got);
        if (total > cap) {
            tooLarge = true;
            return;
        }
        if (pieces.back().size() + got > kReplyPiece) {
            pieces.emplace_back();
            pieces.back().reserve(kReplyPiece);
        }
        pieces.back().append(buffer, got);
    }
    if (pieces.size() == 1) {
        text.swap(pieces.front());
        return;
    }
    text.reserve(static_cast<size_t>(total));
    for (std::string& piece : pieces) {
        text += piece;
        std::string().swap(piece);
    }
}

}  // namespace

// ---------------------------------------------------------------- core

void CWebService::SetUpClient(CHttpClient& client, const UserSession& session) {
    // Every request method that makes a client calls this first. The session's stop flag is set
    // nowhere else, so a client that skipped this step would not be tied to the module's release.
    // Uploads also depend on it for the agent and UTF-8 settings, as they do not go through
    // PrepareChannelRequest.
    client.SetInternet(kAgent, 0, nullptr, nullptr, 0);
    client.SetUseUtf8(1);
    client.SetStopFlag(session.stop);
}

// Adds what depends on the address and the configuration, after the caller has put in its own
// parameters and token. Time-out and proxy are asked for at each request, not kept from an earlier
// one.
void CWebService::PrepareChannelRequest(CHttpClient& client, const std::wstring& url) {
    client.SetInternet(kAgent, 0, nullptr, nullptr, 0);
    client.SetUseUtf8(1);
    client.SetTimeOut(CConfigData::GetInstance()->GetTimeOut());
    AddChannelHeaders(client, url);
    ApplyNetProxy(client);
}

std::wstring CWebService::ChannelUrl(const wchar_t* function, const std::wstring& apiId, int32_t origin) {
    // The API path is looked up by id and the server by origin, and either one missing gives an
    // empty URL with its own log line. The two are joined as they stand: no separator is added, so
    // the configured parts have to bring it.
    std::wstring path = CConfigData::GetInstance()->GetWebApi(apiId);
    if (path.empty()) {
        CLog::Instance()->LogEx(1, function, __LINE__, L"没有获得web api接口 api=%s", apiId.c_str());
        return {};
    }
    std::wstring server = CConfigData::GetInstance()->GetChannelServer(origin);
    if (server.empty()) {
        CLog::Instance()->LogEx(1, function, __LINE__, L"%s", L"没有获取到渠道服务器");
        return {};
    }
    return server + path;
}

bool CWebService::HttpRequest(const std::wstring& apiId, CHttpClient& client, int32_t origin,
                              std::wstring& reply) try {
    reply.clear();
    std::string bytes;
    // The byte overload does all the work, including the UTF-8 check and the failure details, so
    // the conversion below needs no test of its own.
    if (!HttpRequest(apiId, client, origin, bytes)) return false;
    Text::Utf8ToWide(bytes, reply);  // checked already
    return true;
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::HttpRequest", false);
}

bool CWebService::HttpRequest(const std::wstring& apiId, CHttpClient& client, int32_t origin,
                              std::string& reply) try {
    reply.clear();
    m_failure.clear();
    m_sent = false;
    m_refused = false;
    std::wstring url = ChannelUrl(L"CWebService::HttpRequest", apiId, origin);
    if (url.empty()) {
        m_failure = L"no server or API path configured for origin " + Decimal(origin);
        return false;
    }
    PrepareChannelRequest(client, url);
    LimitTextRequest(client, CConfigData::GetInstance()->GetTimeOut());
    SKLOG(L"CWebService::HttpRequest", L"请求url=%s", url.c_str());
    m_sent = true;
    ReplyPtr response = SendLogged(
        L"CWebService::HttpRequest", [&] { return client.RequestGet(url, 0); }, &m_failure, url);
    if (!response) {
        SKLOG(L"CWebService::HttpRequest", L"%s", L"http请求失败");
        return false;
    }
    if (GetResponse(response.get(), reply)) return true;
    int32_t status = response->GetStatus();
    m_failure = status != 200
                    ? Text::Format(L"HTTP %d from %s%s", status, HostOf(url).c_str(),
                                   status == 401 || status == 403 ? L" (the token was not accepted)" : L"")
                : m_outOfMemory ? L"out of memory"
                                : L"reply not read (empty, too large or not UTF-8)";
    return false;
} catch (const std::bad_alloc&) {
    std::string().swap(reply);
    m_failure = L"out of memory";
    return Unexpected(L"CWebService::HttpRequest", false);
} catch (...) {
    reply.clear();
    m_failure = L"request failed";
    return Unexpected(L"CWebService::HttpRequest", false);
}

CWebService::ReplyPtr CWebService::PostChannel(const std::wstring& apiId, CHttpClient& client, int32_t origin,
                                               bool& noUrl) {
    std::wstring url = ChannelUrl(L"CWebService::HttpPost", apiId, origin);
    // Both a missing address and a failed transfer give a null reply; noUrl is what separates
    // them. HttpPost turns it into a different code and SendReceipt into a different reason.
    noUrl = url.empty();
    if (noUrl) return nullptr;
    PrepareChannelRequest(client, url);
    LimitTextRequest(client, CConfigData::GetInstance()->GetTimeOut());
    return SendLogged(L"CWebService::HttpPost", [&] { return client.RequestPost(url, 0); });
}

int32_t CWebService::HttpPost(const std::wstring& apiId, CHttpClient& client, int32_t origin,
                              std::wstring& reply) try {
    reply.clear();
    bool noUrl = false;
    ReplyPtr response = PostChannel(apiId, client, origin, noUrl);
    // Tested before the reply, which is null in this case as well. The codes are 0 for a reply
    // that was read, 2 for a failed transfer, a status other than 200 or an unusable body, and 3
    // when no address is configured. SendShortMsg passes them on unchanged.
    if (noUrl) return 3;
    if (!response) return 2;
    return GetResponse(response.get(), reply) ? 0 : 2;
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::HttpPost", 2);
}

bool CWebService::GetResponse(CHttpResponse* response, std::wstring& text) try {
    text.clear();
    std::string bytes;
    if (!GetResponse(response, bytes)) return false;
    Text::Utf8ToWide(bytes, text);  // checked already
    return true;
} catch (...) {
    text.clear();
    return Unexpected(L"CWebService::GetResponse", false);
}

bool CWebService::GetResponse(CHttpResponse* response, std::string& body) try {
    body.clear();
    if (!response) {
        SKLOG(L"CWebService::GetResponse", L"%s", L"HttpResponse为空对象");
        return false;
    }
    int32_t status = response->GetStatus();
    SKLOG(L"CWebService::GetResponse", L"返回的代码=%d", status);
    // Only 200 will do here, so 201 or 204 also fail, and so does an empty body. JudgeReceiptReply
    // is more lenient and therefore calls ReadBody directly instead of this method.
    if (status != 200) return false;
    if (!ReadBody(response, body)) return false;
    // ReadBody has already cut the text at its first NUL, so a body that begins with one counts as
    // empty too.
    if (body.empty()) {
        SKLOG(L"CWebService::GetResponse", L"%s", L"返回内容为空");
        return false;
    }
    return true;
} catch (...) {
    body.clear();
    return Unexpected(L"CWebService::GetResponse", false);
}

bool CWebService::ReadBody(CHttpResponse* response, std::wstring& text) {
    text.clear();
    std::string body;
    if (!ReadBody(response, body)) return false;
    Text::Utf8ToWide(body, text);  // checked already
    return true;
}

bool CWebService::ReadBody(CHttpResponse* response, std::string& body) {
    body.clear();
    m_outOfMemory = false;
    const int64_t cap = CConfigData::GetInstance()->GetMaxTextReplyBytes();
    bool tooLarge = false;
    try {
        ReadWhole(response, body, cap, tooLarge);
    } catch (const HttpLib::httpclientexceptionW& e) {
        LogClientError(L"CWebService::GetResponse", __LINE__, L"读取内容失败,msg=%s", e);
        body.clear();
        return false;
    } catch (const std::bad_alloc&) {
        std::string().swap(body);
        m_outOfMemory = true;
        SKLOG(L"CWebService::GetResponse", L"%s", L"out of memory while reading the reply");
        return false;
    } catch (...) {
        SKLOG(L"CWebService::GetResponse", L"%s", L"获取http内容异常");
        body.clear();
        return false;
    }
    if (tooLarge) {
        SKLOG(L"CWebService::GetResponse", L"reply larger than the limit of %d MB, not read",
              static_cast<int32_t>(cap >> 20));
        std::string().swap(body);
        return false;
    }
    if (!Text::IsValidUtf8(body.data(), body.size())) {
        SKLOG(L"CWebService::GetResponse", L"%s", L"返回内容不是UTF-8编码");
        body.clear();
        return false;
    }
    // The text ends at the first NUL, as a C string would.
    size_t nul = body.find('\0');
    if (nul != std::string::npos) body.resize(nul);
    return true;
}

bool CWebService::UploadSteps(CHttpClient& client, const std::wstring& url, std::wstring& reply,
                              const std::function<void()>& pause) {
    // Drives the upload by hand: Proceed gives null while there is more to do and the reply once
    // the exchange is over. Exceptions are left to HttpUploadFile. The wait is passed in as a
    // function, so this loop does not fix its length.
    HttpLib::CHttpPostStatW progress;
    client.BeginUpload(url, 0);
    ReplyPtr response;
    for (;;) {
        client.Query(progress);
        // The posted count is taken before and after each step. A step that moved 262144 bytes
        // goes straight on to the next, while one that moved none pauses, which keeps a stalled
        // connection from using a whole processor core.
        int64_t before = progress.GetPostedBytes();
        response.reset(client.Proceed(kUploadStep));
        if (response) break;
        client.Query(progress);
        // Only a step that moved nothing waits; a fixed pause per step would cap the upload's speed.
        if (progress.GetPostedBytes() == before) pause();
    }
    return GetResponse(response.get(), reply);
}

bool CWebService::HttpUploadFile(const UserSession& session, const std::wstring& server, CHttpClient& client,
                                 std::wstring& reply)try {
    reply.clear();
    // The caller picks the server and must have added the form fields and files already, because
    // the upload begins in here.
    if (server.empty()) {
        SKLOG(L"CWebService::HttpUploadFile", L"%s", L"渠道服务器地址不存在");
        return false;
    }
    std::wstring path = CConfigData::GetInstance()->GetWebApi(L"UPLOAD_FILE_PACKAGE");
    if (path.empty()) {
        SKLOG(L"CWebService::HttpUploadFile", L"没有获取到web api接口 api=%s", L"UPLOAD_FILE_PACKAGE");
        return false;
    }
    std::wstring url = server + path;
    // Does the work of PrepareChannelRequest for a client that SetUpClient has set up, and adds
    // the user's token. LimitTextRequest is left out: its limit on the total time is meant for
    // short text exchanges and could cut off a large package that is still moving.
    client.SetTimeOut(CConfigData::GetInstance()->GetTimeOut());
    AddChannelHeaders(client, url);
    ApplyNetProxy(client);
    AddUserAuth(client, session.user.token);
    try {
        return UploadSteps(client, url, reply,
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    } catch (const HttpLib::httpclientexceptionW& e) {
        LogClientError(L"CWebService::HttpUploadFile", __LINE__, L"上传文件失败,msg=%s", e);
    } catch (...) {
        CLog::Instance()->LogError(kSource, __LINE__, L"CWebService::HttpUploadFile", L"上传文件异常");
    }
    // Both handlers above end up here, so a failed upload leaves no text behind in reply.
    reply.clear();
    return false;
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::HttpUploadFile", false);
}

bool CWebService::HttpDownLoadFile(const std::wstring& server, const std::wstring& apiId, CHttpClient& client,
                                   const std::wstring& localPath, bool ownFolder, std::string* kept,
                                   size_t keptLimit) try {
    if (kept) kept->clear();
    if (server.empty() || localPath.empty()) {
        SKLOG(L"CWebService::HttpDownLoadFile", L"%s", L"渠道服务器地址不存在或本地文件路径为空");
        return false;
    }
    std::wstring path = CConfigData::GetInstance()->GetWebApi(apiId);
    if (path.empty()) {
        SKLOG(L"CWebService::HttpDownLoadFile", L"没有获取到web api接口 api=%s", apiId.c_str());
        return false;
    }
    std::wstring url = server + path;
    SKLOG(L"CWebService::HttpDownLoadFile", L"url=%s", url.c_str());
    PrepareChannelRequest(client, url);
    // A download may take long, but not at a trickle.
    client.SetMinSpeed(CConfigData::GetInstance()->GetMinDownloadRate());
    try {
        ReplyPtr response(client.RequestGet(url, 0));
        if (!response) return false;
        // An error page is not the file: only a 2xx body is saved.
        int32_t status = response->GetStatus();
        if (status < 200 || status > 299) {
            SKLOG(L"CWebService::HttpDownLoadFile", L"下载文件失败,返回的代码=%d", status);
            return false;
        }
        if (ownFolder)
            response->SaveContentInOwnFolder(localPath, kept, keptLimit);
        else
            response->SaveContent(localPath, 1);
        return true;
    } catch (const HttpLib::httpclientexceptionW& e) {
        SKLOG(L"CWebService::HttpDownLoadFile", L"下载文件失败,msg=%s,error=%ld", e.GetErrorMsg(),
              e.GetErrorCode());
    } catch (...) {
        CLog::Instance()->LogError(kSource, __LINE__, L"CWebService::HttpDownLoadFile", L"下载文件异常");
    }
    if (kept) kept->clear();  // a part of the body is no file
    return false;
} catch (...) {
    return Unexpected(L"CWebService::HttpDownLoadFile", false);
}

void CWebService::AddChannelHeaders(CHttpClient& client, const std::wstring& url) try {
    CConfigData* config = CConfigData::GetInstance();
    client.AddHeader(L"AccessType", config->GetAccessType());
    client.AddHeader(L"ChannelId", config->GetChannelId());
    client.AddHeader(L"TradeId", url);
} catch (...) {
    Unexpected(L"CWebService::AddChannelHeaders", 0);
}

void CWebService::AddUserAuth(CHttpClient& client, const std::wstring& token) try {
    // The token is placed between quotes in a small JSON object, so it has to be escaped first: an
    // unescaped quote would end the string early.
    std::wstring escaped = JsonEscape(token);
    client.AddHeader(L"user_auth",
                     Text::Format(L"{\"authType\": \"2\", \"token\": \"%s\"}", escaped.c_str()));
} catch (...) {
    Unexpected(L"CWebService::AddUserAuth", 0);
}

void CWebService::AddRequestUserAuth(CHttpClient& client, const UserSession& session) try {
    // Takes the session's requestToken, where AddUserAuth is otherwise given user.token.
    // SendReceipt and GetActivityHistory come here for origins other than 0 and 4.
    AddUserAuth(client, session.requestToken);
} catch (...) {
    Unexpected(L"CWebService::AddRequestUserAuth", 0);
}

void CWebService::ApplyNetProxy(CHttpClient& client) try {
    NetProxyInfo proxy;
    CConfigData::GetInstance()->GetNetProxy(proxy);
    // Mode 1 sets access type 0 and names no proxy, and mode 2 goes on to set type 3 with a proxy
    // name and perhaps an account. With other modes the client's own proxy setting is left
    // untouched.
    if (proxy.mode == 1) client.SetInternetAccessType(0);
    if (proxy.mode != 2) return;
    client.SetInternetAccessType(3);
    // The type is compared exactly, case included. For a server named gate and port 1080, socks5
    // gives socks5=gate:1080 and socks4 gives socks4=gate:1080; another type, an empty one
    // included, keeps the HTTP form.
    const wchar_t* format = L"HTTP://%s:%d";
    if (proxy.type.Str() == L"socks5")
        format = L"socks5=%s:%d";
    else if (proxy.type.Str() == L"socks4")
        format = L"socks4=%s:%d";
    client.SetInternetProxyName(Text::Format(format, proxy.server.GetData(), proxy.port));
    // The account is passed on only when both parts are present, so a user name without a password
    // is treated as a proxy that needs no login.
    if (!proxy.user.IsEmpty() && !proxy.password.IsEmpty())
        client.SetProxyAccount(proxy.user.Str(), proxy.password.Str());
} catch (...) {
    Unexpected(L"CWebService::ApplyNetProxy", 0);
}

// ---------------------------------------------------------------- synchronization requests

bool CWebService::GetFilePackage(std::string& reply, int32_t origin, const UserSession& session,
                                 const std::wstring& offset)try {
    reply.clear();
    CHttpClient client;
    // A false here means that the list itself was not requested. For the app key and area checks,
    // m_refused is then true and m_failure holds the reason, which HttpRequest would have cleared.
    if (!InitActivityListRequest(origin, session, offset, client)) {
        SKLOG(L"CWebService::GetFilePackage", L"%s", L"初始化请求失败");
        return false;
    }
    return HttpRequest(IsTaxBureau(origin) ? L"GET_ACTIVITYLIST_V1" : L"GET_ACTIVITYLIST_V2", client, origin,
                       reply);
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::GetFilePackage", false);
}

bool CWebService::InitActivityListRequest(int32_t origin, const UserSession& session,
                                          const std::wstring& offset, CHttpClient& client)try {
    const UserInfo& user = session.user;
    SetUpClient(client, session);
    client.AddParam(L"offset", offset, 0);
    client.AddParam(L"terminal", L"0", 0);
    // These origins are identified by the user's token and taxpayer number alone, so they skip the
    // app key, the area check and the tag list. The flags are not touched on this path;
    // HttpRequest resets them afterwards.
    if (IsTaxBureau(origin)) {
        AddUserAuth(client, user.token);
        client.AddParam(L"nsrsbh", user.taxpayerNo, 0);
        client.AddParam(L"groupId", L"", 0);
        client.AddParam(L"personId", L"", 0);
        client.AddParam(L"position", L"", 0);
        return true;
    }
    // appKey holds two values with a bar between them: abc|123 gives the key abc and the timestamp
    // 123. The split is at the first bar, so a later one stays in the timestamp. Without a bar
    // both are empty and the request is refused below.
    size_t bar = user.appKey.find(L'|');
    std::wstring appKey = bar == std::wstring::npos ? std::wstring() : user.appKey.substr(0, bar);
    std::wstring timestamp = bar == std::wstring::npos ? std::wstring() : user.appKey.substr(bar + 1);
    // Set before the checks, so that a refusal made here is not mistaken for a failed transfer or
    // for the result of an earlier request. The area check may send a request of its own, but it
    // does not go through HttpRequest and so leaves these fields alone.
    m_sent = false;
    m_failure.clear();
    m_refused = true;  // until the request is made
    if (appKey.empty()) {
        m_failure = L"no app key in the pull's settings";
        return false;
    }
    // A userType of 2 sends an empty taxpayer number and skips the area check, which needs a
    // number to look up. For other types the check comes before the number is added, and a failed
    // check ends the request.
    if (user.userType == 2) {
        client.AddParam(L"nsrsbh", L"", 0);
    } else if (!CheckArea(session, user.taxpayerNo, user.areaCode)) {
        SKLOG(L"CWebService::InitActivityListRequest", L"%s", L"地区校验不通过！");
        m_failure = L"the taxpayer is outside the area " + user.areaCode;
        return false;
    } else {
        client.AddParam(L"nsrsbh", user.taxpayerNo, 0);
    }
    client.AddParam(L"locationCode", LocationCode(user.areaCode), 0);
    client.AddParam(L"groupId", L"", 0);
    client.AddParam(L"personId", L"", 0);
    client.AddParam(L"appKey", appKey, 0);
    client.AddParam(L"appId", kAppId, 0);
    client.AddParam(L"timestamp", timestamp, 0);
    // Mode 0 asks for the national tag and mode 1 for the local one. Another mode sends no tagList
    // parameter at all, so the request carries no tag filter.
    if (user.pullMode == 0)
        client.AddParam(L"tagList", L"[{\"tagCode\": \"taxType\", \"tagValue\": [\"national\"]}]", 0);
    else if (user.pullMode == 1)
        client.AddParam(L"tagList", L"[{\"tagCode\": \"taxType\", \"tagValue\": [\"local\"]}]", 0);
    return true;
} catch (...) {
    return Unexpected(L"CWebService::InitActivityListRequest", false);
}

bool CWebService::CheckArea(const UserSession& session, const std::wstring& taxpayerNo,
                            const std::wstring& areaCode)try {
    std::wstring iniPath = CConfigData::GetInstance()->GetChannelFilePath(L"Larkspur.ini");
    // The check is optional: a missing settings file, a switch that is off or absent, or an
    // areaCode under two characters lets the taxpayer pass. These tests come first, so the lookup
    // over the network is made only when its answer matters.
    if (!FileSys::IsPathFind(iniPath)) return true;
    CIniFile ini;
    ini.SetFilePath(iniPath);
    if (!ini.GetValue(L"Other", L"CheckArea", false)) return true;
    if (areaCode.size() < 2) return true;
    std::wstring division = GetDivisionCode(session, taxpayerNo);
    SKLOG(L"CWebService::CheckArea", L"areaCode=%s,division=%s", areaCode.c_str(), division.c_str());
    // Once the check is switched on, a division that could not be found counts as outside the
    // area, and that includes a lookup that failed on the network.
    if (division.size() < 2) return false;
    // Only the first two characters count: areaCode 4403 matches division 440100, since both begin
    // with 44, while 310000 does not match.
    return division.compare(0, 2, areaCode, 0, 2) == 0;
} catch (...) {
    return Unexpected(L"CWebService::CheckArea", false);
}

std::wstring CWebService::GetDivisionCode(const UserSession& session, const std::wstring& taxpayerNo)try {
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"groupId", L"", 0);
    client.AddParam(L"nsrsbh", taxpayerNo, 0);
    AddUserAuth(client, session.user.token);
    // The address comes from a settings file of its own, not from ChannelUrl, and the channel
    // headers and configured proxy are not added. Each failure from here on gives an empty string,
    // which CheckArea treats as an unknown division.
    std::wstring iniPath = CConfigData::GetInstance()->GetConfigFilePath(L"Ledgerhall.ini");
    if (!FileSys::IsPathFind(iniPath)) return {};
    CIniFile ini;
    ini.SetFilePath(iniPath);
    std::wstring url = ini.GetValue(L"KestrelServer", L"BaseUrl", L"") +
                       ini.GetValue(L"KestrelServer", L"GetCompanyDetail", L"");
    if (url.empty()) return {};
    SKLOG(L"CWebService::GetDivisionCode", L"http请求,url=%s", url.c_str());
    // Passing 0 selects the default of 60000 ms as the base of the total limit, as this method
    // sets no time-out of its own on the client.
    LimitTextRequest(client, 0);
    ReplyPtr response =
        SendLogged(L"CWebService::GetDivisionCode", [&] { return client.RequestGet(url, 0); });
    std::wstring reply;
    if (!response || !GetResponse(response.get(), reply)) return {};
    SKLOG(L"CWebService::GetDivisionCode", L"返回的内容=%s", reply.c_str());
    return CWebJsonParser::ParseDivision(reply);
} catch (...) {
    return Unexpected(L"CWebService::GetDivisionCode", std::wstring());
}

bool CWebService::GetFeedbackInfo(std::wstring& reply, const UserSession& session, const std::wstring& offset,
                                  int32_t origin)try {
    const UserInfo& user = session.user;
    reply.clear();
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"nsrsbh", user.taxpayerNo, 0);
    client.AddParam(L"groupId", L"", 0);
    client.AddParam(L"personId", L"", 0);
    client.AddParam(L"position", L"", 0);
    client.AddParam(L"offset", offset, 0);
    // This request carries the token as a parameter and adds no user_auth header, so its URL
    // contains the token if parameters are sent in the query.
    client.AddParam(L"token", user.token, 0);
    return HttpRequest(L"GET_FEEDBACK_INFO", client, origin, reply);
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::GetFeedbackInfo", false);
}

ReceiptReply CWebService::SendReceipt(const UserSession& session, const std::wstring& fileId, int32_t activityId,
                                      const std::wstring& receiverId, int32_t receiptType, int32_t origin) try {
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"fileId", fileId, 0);
    client.AddParam(L"activityId", Decimal(activityId), 0);
    // The same receiver goes out under two names, receiverId and nsrsbh. CReceiptSender::Post has
    // by then replaced an empty number or a family code with the user's own taxpayer number.
    client.AddParam(L"receiverId", receiverId, 0);
    client.AddParam(L"nsrsbh", receiverId, 0);
    client.AddParam(L"receiptType", Decimal(receiptType), 0);
    client.AddParam(L"terminal", L"0", 0);
    if (IsTaxBureau(origin))
        AddUserAuth(client, session.user.token);
    else
        AddRequestUserAuth(client, session);
    bool noUrl = false;
    ReplyPtr response = PostChannel(IsTaxBureau(origin) ? L"RECEIPT" : L"RECEIPT_V2", client, origin, noUrl);
    // The fate is left as ReceiptReply initialises it when no reply came, and only the reason is
    // filled in. JudgeReceiptReply does the same for replies that are neither accepted nor
    // refused.
    ReceiptReply out;
    if (!response) {
        out.reason = noUrl ? L"no server or API path for the origin" : L"no reply";
        return out;
    }
    return JudgeReceiptReply(response.get());
} catch (...) {
    ReceiptReply out;
    out.reason = L"unexpected exception";
    return Unexpected(L"CWebService::SendReceipt", out);
}

ReceiptReply CWebService::JudgeReceiptReply(CHttpResponse* response) {
    ReceiptReply out;
    out.status = response->GetStatus();
    out.retryAfterSeconds = response->GetRetryAfterSeconds();
    SKLOG(L"CWebService::GetResponse", L"返回的代码=%d", out.status);
    const int32_t s = out.status;
    if (s >= 200 && s < 300) {
        std::wstring text;
        if (!ReadBody(response, text)) {
            out.reason = L"the reply could not be read";
            return out;
        }
        if (text.empty()) {
            out.fate = ReceiptReply::Fate::Accepted;
            return out;
        }
        // A page (a captive portal's login, an error page) is no receipt reply: nothing was taken.
        size_t first = text.find_first_not_of(L" \t\r\n\xFEFF");
        if (first != std::wstring::npos && text[first] == L'<') {
            out.reason = L"HTTP " + Decimal(s) + L" with a page, not a receipt reply";
            return out;
        }
        Json::Value root;
        std::wstring time;
        // A reply without a head is taken at its status; a head must say success.
        if (CWebJsonParser::ReadContent(text, root) && CWebJsonParser::ParseHead(root, out.code, out.message, time) &&
            out.code != CWebJsonParser::kSuccessCode) {
            out.reason = L"server code " + out.code;
            out.fate = ReceiptReply::Fate::Rejected;
            return out;
        }
        out.fate = ReceiptReply::Fate::Accepted;
        return out;
    }
    out.reason = L"HTTP " + Decimal(s);
    if (s == 401 || s == 403)
        out.fate = ReceiptReply::Fate::Unauthorized;
    // A refusal for good: the request itself is wrong, sending it again changes nothing.
    else if (s >= 400 && s < 500 && s != 408 && s != 429)
        out.fate = ReceiptReply::Fate::Refused;
    return out;
}

bool CWebService::DownloadFileByToken(const UserSession& session, const std::wstring& remoteName,
                                      int32_t origin, const std::wstring& localPath, bool ownFolder,
                                      std::string* kept, size_t keptLimit) try {
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"fileName", remoteName, 0);
    client.AddParam(L"token", session.user.token, 0);
    std::wstring server = CConfigData::GetInstance()->GetFileServer(origin);
    return HttpDownLoadFile(server, L"DOWNLOAD_FILE", client, localPath, ownFolder, kept, keptLimit);
} catch (...) {
    return Unexpected(L"CWebService::DownloadFileByToken", false);
}

// ---------------------------------------------------------------- host operation requests

bool CWebService::DownloadFile(const UserSession& session, const std::wstring& remoteName, int32_t origin,
                               const std::wstring& localPath)try {
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"fileName", remoteName, 0);
    // Differs from DownloadFileByToken only in how the token is sent; server, API id and saving
    // are the same.
    AddUserAuth(client, session.user.token);
    std::wstring server = CConfigData::GetInstance()->GetFileServer(origin);
    return HttpDownLoadFile(server, L"DOWNLOAD_FILE", client, localPath);
} catch (...) {
    return Unexpected(L"CWebService::DownloadFile", false);
}

bool CWebService::GetMainPage(const UserSession& session, const std::wstring& localPath, int32_t activityId,
                              int32_t origin)try {
    // Tested before a client is built, so an empty path is reported under this method's name
    // instead of by HttpDownLoadFile.
    if (localPath.empty()) {
        SKLOG(L"CWebService::GetMainPage", L"%s", L"文件名为空");
        return false;
    }
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"activityId", Decimal(activityId), 0);
    AddUserAuth(client, session.user.token);
    // The page comes from the channel server of the origin, unlike the two file downloads, which
    // ask the file server.
    std::wstring server = CConfigData::GetInstance()->GetChannelServer(origin);
    return HttpDownLoadFile(server, L"GET_MAIN_PAGE", client, localPath);
} catch (...) {
    return Unexpected(L"CWebService::GetMainPage", false);
}

bool CWebService::UploadFilePackage(const UserSession& session, const BaseLib::CList<CFileInfo>& files,
                                    int32_t activityId, const std::wstring& receiverId, int32_t origin,
                                    std::wstring& reply)try {
    reply.clear();
    std::wstring payload;
    CWebJsonParser::GetFileDesc(files, payload);
    // The description is built before the client, so a list that yields none ends here without any
    // request being prepared.
    if (payload.empty()) {
        SKLOG(L"CWebService::UploadFilePackage", L"没有获得文件描述信息 活动ID=%ld", activityId);
        return false;
    }
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"activityId", Decimal(activityId), 0);
    client.AddParam(L"receiverId", receiverId, 0);
    client.AddParam(L"payloadFile", payload, 0);
    client.AddParam(L"terminal", L"0", 0);
    int added = 0;
    // Null entries, entries without a path and files no longer on disk are skipped, and one
    // remaining file is enough to go on. Of three entries with one missing on disk, added ends at
    // 2 and the upload is made.
    for (int i = 0; i < files.GetSize(); ++i) {
        const CFileInfo* file = files.GetAt(i);
        if (!file || file->filePath.IsEmpty()) continue;
        std::wstring path = FileSys::WithSeparator(file->filePath.Str()) + file->storedName.Str();
        if (!FileSys::IsPathFind(path)) continue;
        // The last argument is 1 because the value is the path of a file to attach; the plain
        // values above pass 0.
        client.AddParam(L"file", path, 1);
        ++added;
    }
    if (added == 0) {
        SKLOG(L"CWebService::UploadFilePackage", L"%s", L"不存在需要发送的文件");
        return false;
    }
    return HttpUploadFile(session, CConfigData::GetInstance()->GetChannelServer(origin), client, reply);
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::UploadFilePackage", false);
}

bool CWebService::GetActivityHistory(const UserSession& session, std::wstring& reply, int32_t activityId,
                                     const std::wstring& receiverId, int32_t origin) try {
    reply.clear();
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"activityId", Decimal(activityId), 0);
    client.AddParam(L"receiverId", receiverId, 0);
    if (IsTaxBureau(origin))
        AddUserAuth(client, session.user.token);
    else
        AddRequestUserAuth(client, session);
    // The API id follows the same test as the token above. The two have to agree, since the V2 id
    // is paired with the request token and the other with the user's own.
    return HttpRequest(IsTaxBureau(origin) ? L"GET_HISTORY" : L"GET_HISTORY_V2", client, origin, reply);
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::GetActivityHistory", false);
}

int32_t CWebService::SendShortMsg(const UserSession& session, std::wstring& reply, const std::wstring& phone,
                                  const std::wstring& message)try {
    reply.clear();
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"phone", phone, 0);
    client.AddParam(L"message", message, 0);
    AddUserAuth(client, session.user.token);
    // The origin is fixed at 1, so the server does not depend on the caller. The result is
    // HttpPost's code, where 0 is success, and must not be read as a true or false value.
    return HttpPost(L"SEND_SHORT_MSG", client, 1, reply);
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::SendShortMsg", 2);
}

bool CWebService::GetCollectionPeriod(const UserSession& session, std::wstring& reply,
                                      const std::wstring& validStart, int32_t origin)try {
    reply.clear();
    CHttpClient client;
    SetUpClient(client, session);
    client.AddParam(L"validStart", validStart, 0);
    SKLOG(L"CWebService::GetCollectionPeriod", L"validStart=%s", validStart.c_str());
    // The user's own token is sent whatever the origin, without the switch to the request token
    // that receipts and history make.
    AddUserAuth(client, session.user.token);
    return HttpRequest(L"GET_COLLECTION_PERIOD", client, origin, reply);
} catch (...) {
    reply.clear();
    return Unexpected(L"CWebService::GetCollectionPeriod", false);
}
