/*
 * Collects connection settings, headers and parameters, and turns them into requests that run on
 * CHttpTransfer. RequestGet and RequestPost take a spec from BaseSpec, add the encoded parameters
 * and let Send follow redirects until a response remains. An upload goes in steps instead:
 * BeginUpload prepares it, repeated calls of Proceed move it on until one returns a Response, and
 * Query reports how far it is. Settings are copied when a request is built, so later setter calls
 * affect only later requests. Nothing here clears parameters or headers, so they go out again with
 * the next request of the same object.
 */
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/http/HttpMultipart.h"
#include "platform/http/HttpTransfer.h"

namespace HttpLib {

namespace {

constexpr int kMaxRedirects = 5;

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char above 0x7F may have, hence the
    // cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The proxy names the module builds, in libcurl's form. SOCKS proxies resolve
// the server's name themselves, as a proxy in front of a closed network must.
std::string ProxyUrl(const std::string& name) {
    std::string lower = Lower(name);
    struct Prefix {
        const char* given;
        const char* curl;
    };
    static const Prefix kPrefixes[] = {{"socks5=", "socks5h://"},   {"socks4=", "socks4a://"},
                                       {"socks=", "socks4a://"},    {"http=", "http://"},
                                       {"socks5://", "socks5h://"}, {"socks4://", "socks4a://"}};
    for (const Prefix& prefix : kPrefixes) {
        size_t length = std::char_traits<char>::length(prefix.given);
        if (lower.compare(0, length, prefix.given) == 0) return prefix.curl + name.substr(length);
    }
    size_t scheme = lower.find("://");
    // Another scheme is kept in lower case, and a bare "proxy:8080" is taken as an HTTP proxy
    // below.
    if (scheme != std::string::npos) return lower.substr(0, scheme) + name.substr(scheme);
    return "http://" + name;
}

// The last component of a path, either separator.
std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    // "C:\docs\a.pdf" gives "a.pdf"; a path that ends in a separator gives an empty name.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsRedirect(int32_t status) {
    // Other 3xx codes, such as 304, go back to the caller as ordinary responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

template <typename Tool, typename Encoder>
CHttpClientT<Tool, Encoder>::CHttpClientT() = default;

template <typename Tool, typename Encoder>
CHttpClientT<Tool, Encoder>::~CHttpClientT() = default;

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetInternet(const wchar_t* agent, int32_t accessType,
                                              const wchar_t* proxyName, const wchar_t* proxyBypass,
                                              int32_t /*flags*/) {
    // Null pointers are stored as empty text. This also overwrites what SetInternetAccessType and
    // SetInternetProxyName stored, so those must be called after it to have effect; the proxy
    // account is left alone.
    m_agent = agent ? agent : L"";
    m_accessType = accessType;
    m_proxyName = proxyName ? proxyName : L"";
    m_proxyBypass = proxyBypass ? proxyBypass : L"";
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetUseUtf8(int32_t flag) {
    m_utf8 = flag != 0;
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::AddParam(const std::wstring& name, const std::wstring& value,
                                           int32_t kind) {
    // Kind 0 is a text field and kind 1 a file whose path is the value; the request methods skip
    // other kinds.
    m_params.push_back({name, value, kind});
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::AddHeader(const std::wstring& name, const std::wstring& value) {
    m_headers.emplace_back(name, value);
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetTimeOut(int32_t milliseconds) {
    m_timeoutMs = milliseconds;
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetTotalTimeOut(int32_t milliseconds) {
    m_totalTimeoutMs = milliseconds;
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetMinSpeed(int32_t bytesPerSecond) {
    m_minBytesPerSecond = bytesPerSecond;
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetInternetAccessType(int32_t type) {
    m_accessType = type;
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetInternetProxyName(const std::wstring& name) {
    m_proxyName = name;
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::SetProxyAccount(const std::wstring& user, const std::wstring& password) {
    m_proxyUser = user;
    m_proxyPassword = password;
}

template <typename Tool, typename Encoder>
HttpRequestSpec CHttpClientT<Tool, Encoder>::BaseSpec(const std::wstring& url) const {
    HttpRequestSpec spec;
    spec.url = Tool::ToBytes(url, true);
    // Headers follow the SetUseUtf8 choice, while the URL, agent and proxy fields convert with the
    // flag fixed to true.
    for (const auto& header : m_headers)
        spec.headers.emplace_back(Tool::ToBytes(header.first, m_utf8), Tool::ToBytes(header.second, m_utf8));
    spec.userAgent = Tool::ToBytes(m_agent, true);
    spec.timeoutMs = m_timeoutMs;
    spec.totalTimeoutMs = m_totalTimeoutMs;
    spec.minBytesPerSecond = m_minBytesPerSecond;
    spec.acceptCompressed = m_acceptCompressed;
    spec.accessType = m_accessType;
    // A proxy name takes effect only with access type 3; with another type it stays stored but
    // unused.
    if (m_accessType == 3 && !m_proxyName.empty()) spec.proxy = ProxyUrl(Tool::ToBytes(m_proxyName, true));
    spec.noProxy = Tool::ToBytes(m_proxyBypass, true);
    spec.proxyUser = Tool::ToBytes(m_proxyUser, true);
    spec.proxyPassword = Tool::ToBytes(m_proxyPassword, true);
    spec.stop = m_stop;
    return spec;
}

template <typename Tool, typename Encoder>
std::string CHttpClientT<Tool, Encoder>::EncodedParams() const {
    std::string encoded;
    for (const Param& param : m_params) {
        // File parameters have no place in a query or form body; only BeginUpload sends them.
        if (param.kind != 0) continue;
        if (!encoded.empty()) encoded += '&';
        encoded += Encoder::EncodePair(Tool::ToBytes(param.name, m_utf8), Tool::ToBytes(param.value, m_utf8));
    }
    return encoded;
}

template <typename Tool, typename Encoder>
typename CHttpClientT<Tool, Encoder>::Response* CHttpClientT<Tool, Encoder>::Send(HttpRequestSpec spec) {
    // The origin of the current URL, kept from hop to hop so that a change of server can be
    // noticed.
    std::string scheme, host, port;
    HttpUrlOrigin(spec.url, scheme, host, port);  // an unparsable URL is refused by libcurl itself
    const int32_t total = spec.totalTimeoutMs;
    const auto started = std::chrono::steady_clock::now();
    for (int hop = 0;; ++hop) {
        if (total > 0) {  // one bound for the whole chain of redirects
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            if (spent.count() >= total)
                throw httpclientexceptionW(
                    L"the request did not end within its limit of " + std::to_wstring(total) + L" ms",
                    CURLE_OPERATION_TIMEDOUT);
            // Each hop gets only what is left: with a limit of 30000 ms and 12000 ms spent, the
            // next transfer may take 18000. A limit of zero or less skips this block.
            spec.totalTimeoutMs = static_cast<int32_t>(total - spent.count());
        }
        // The spec is passed without a move because the next hop edits and reuses it. The transfer
        // of a redirect is destroyed before the next one is made.
        auto transfer = std::make_unique<CHttpTransfer>(spec);
        transfer->WaitForHeaders();
        int32_t status = transfer->Status();
        std::string target = IsRedirect(status) ? transfer->RedirectUrl() : std::string();
        // A redirect status without a target also ends here and is returned as the response. The
        // Response is kept nowhere in this class, so the caller must delete it.
        if (target.empty()) return new Response(std::move(transfer));
        // hop counts redirects already followed, so five are followed and a sixth throws, after
        // six requests in all.
        if (hop >= kMaxRedirects) throw httpclientexceptionW(L"too many redirects", CURLE_TOO_MANY_REDIRECTS);
        std::string nextScheme, nextHost, nextPort;
        if (!HttpUrlOrigin(target, nextScheme, nextHost, nextPort) ||
            (nextScheme != "http" && nextScheme != "https"))
            throw httpclientexceptionW(L"redirect to a protocol other than http or https",
                                       CURLE_UNSUPPORTED_PROTOCOL);
        // The user's token is for the server it was meant for only.
        if (nextHost != host || nextPort != port) {
            // The header leaves the spec for good: a later hop back to the first server does not
            // bring it back. A different port on the same host counts as another server.
            spec.headers.erase(std::remove_if(spec.headers.begin(), spec.headers.end(),
                                              [](const auto& h) { return Lower(h.first) == "user_auth"; }),
                               spec.headers.end());
        }
        // 303 turns whatever method was used into GET, 301 and 302 only a POST. After 307 and 308
        // the method and form body are sent again unchanged.
        if (status == 303 ||
            ((status == 301 || status == 302) && spec.method == HttpRequestSpec::Method::Post)) {
            spec.method = HttpRequestSpec::Method::Get;
            spec.formBody.clear();
        }
        spec.url = target;
        host = nextHost;
        port = nextPort;
    }
}

template <typename Tool, typename Encoder>
typename CHttpClientT<Tool, Encoder>::Response* CHttpClientT<Tool, Encoder>::RequestGet(
    const std::wstring& url, int32_t /*flag*/) {
    HttpRequestSpec spec = BaseSpec(url);
    std::string query = EncodedParams();
    // A URL that already has a query is extended: "/a?x=1" with n=2 becomes "/a?x=1&n=2".
    if (!query.empty()) spec.url += (spec.url.find('?') == std::string::npos ? "?" : "&") + query;
    return Send(std::move(spec));
}

template <typename Tool, typename Encoder>
typename CHttpClientT<Tool, Encoder>::Response* CHttpClientT<Tool, Encoder>::RequestPost(
    const std::wstring& url, int32_t /*flag*/) {
    HttpRequestSpec spec = BaseSpec(url);
    spec.method = HttpRequestSpec::Method::Post;
    spec.formBody = EncodedParams();
    return Send(std::move(spec));
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::BeginUpload(const std::wstring& url, int32_t /*flag*/) {
    // Dropped first, so that if building the new upload throws, no earlier one is left for Proceed
    // to continue.
    m_upload.reset();
    auto body = std::make_shared<CHttpMultipart>();
    // Two passes put all text fields ahead of the files, whatever the order of the AddParam calls.
    for (const Param& param : m_params) {
        if (param.kind == 0)
            body->AddText(Tool::ToBytes(param.name, m_utf8), Tool::ToBytes(param.value, m_utf8));
    }
    for (const Param& param : m_params) {
        if (param.kind != 1) continue;
        std::string path = Tool::ToBytes(param.value, true);
        // The path serves to find the file, and its last component is given as the name.
        body->AddFile(Tool::ToBytes(param.name, m_utf8), path, BaseName(path));
    }
    // Closes the body after its last part, before the transfer takes it over.
    body->Finish();
    HttpRequestSpec spec = BaseSpec(url);
    spec.method = HttpRequestSpec::Method::Upload;
    spec.upload = std::move(body);
    // An upload does not pass through Send, so neither its redirect handling nor its shrinking
    // time limit applies.
    m_upload = std::make_unique<CHttpTransfer>(std::move(spec));
}

template <typename Tool, typename Encoder>
void CHttpClientT<Tool, Encoder>::Query(PostStat& progress) const {
    if (m_upload)
        progress.Set(m_upload->UploadTotal(), m_upload->UploadSent());
    else
        progress.Set(-1, 0);
}

template <typename Tool, typename Encoder>
typename CHttpClientT<Tool, Encoder>::Response* CHttpClientT<Tool, Encoder>::Proceed(size_t bytes) {
    if (!m_upload) throw httpclientexceptionW(L"no upload in progress", CURLE_BAD_FUNCTION_ARGUMENT);
    try {
        // Null means the upload is not finished and Proceed must be called again.
        if (!m_upload->Proceed(static_cast<int64_t>(bytes))) return nullptr;
    } catch (...) {
        // A failed upload cannot be resumed: the next Proceed throws until BeginUpload is called
        // again.
        m_upload.reset();
        throw;
    }
    return new Response(std::move(m_upload));
}

// The member bodies are visible only here, so another pair of Tool and Encoder needs its own
// instantiation line.
template class CHttpClientT<CHttpToolW, CHttpEncoderW>;

}  // namespace HttpLib
