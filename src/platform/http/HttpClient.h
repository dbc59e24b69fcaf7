// The HTTP client of the module: one object per request, filled with the
// request's parameters, headers, time-out and proxy, then sent once (GET, form
// POST, or a multipart upload driven in steps). Replies are CHttpResponseT
// objects owned by the caller. Transport failures throw httpclientexceptionW.
//
// Parameters go UTF-8 encoded: in the query of a GET, in the body of a POST,
// and as one multipart body for an upload (the text parameters, then one part
// per file under its parameter name, with the file's own name). Redirects are
// followed for GET and POST, at most five, only to http and https, and the
// "user_auth" header is dropped when one leads to another host. Uploads follow
// no redirect. A client object is used by one thread; different clients may
// run on different threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/HttpClientException.h"
#include "platform/http/HttpEncoder.h"
#include "platform/http/HttpPostStat.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/HttpTool.h"

namespace HttpLib {

class CHttpTransfer;
struct HttpRequestSpec;

template <typename Tool, typename Encoder>
class CHttpClientT {
public:
    using Response = CHttpResponseT<Tool>;
    using PostStat = CHttpPostStatT<Tool>;

    CHttpClientT();
    ~CHttpClientT();
    CHttpClientT(const CHttpClientT&) = delete;
    CHttpClientT& operator=(const CHttpClientT&) = delete;

    // accessType 0: the system's settings (here the environment's proxy
    // variables); 1: direct; 3: the named proxy. flags are not used.
    void SetInternet(const wchar_t* agent, int32_t accessType, const wchar_t* proxyName,
                     const wchar_t* proxyBypass, int32_t flags);
    void SetUseUtf8(int32_t flag);
    // kind 0 a text parameter, kind 1 a local file to upload (value is its path).
    void AddParam(const std::wstring& name, const std::wstring& value, int32_t kind);
    void AddHeader(const std::wstring& name, const std::wstring& value);
    // Bounds connecting and every wait for data, in milliseconds (default 60 s).
    void SetTimeOut(int32_t milliseconds);
    // Bounds the whole request, redirects and body included (0: no bound).
    void SetTotalTimeOut(int32_t milliseconds);
    // The rate, in bytes per second over each time-out, below which a
    // transfer fails (0: only silence fails).
    void SetMinSpeed(int32_t bytesPerSecond);
    // Asks for a compressed reply (every encoding libcurl decodes); the body
    // is read decoded, so every bound on it counts decoded bytes.
    void SetAcceptCompressed(bool accept) { m_acceptCompressed = accept; }
    void SetInternetAccessType(int32_t type);
    // "HTTP://host:port", "socks5=host:port", "socks4=host:port" (or a URL).
    void SetInternetProxyName(const std::wstring& name);
    void SetProxyAccount(const std::wstring& user, const std::wstring& password);
    // A request in progress throws once the flag turns true (checked every poll interval).
    void SetStopFlag(std::shared_ptr<const std::atomic<bool>> stop) { m_stop = std::move(stop); }

    // The reply once its headers are in; throws on a transport failure.
    Response* RequestGet(const std::wstring& url, int32_t flag);
    Response* RequestPost(const std::wstring& url, int32_t flag);

    // Starts a multipart upload; Proceed sends up to bytes more of it and
    // returns the reply once the server answers, null before.
    void BeginUpload(const std::wstring& url, int32_t flag);
    void Query(PostStat& progress) const;
    Response* Proceed(size_t bytes);

private:
    struct Param {
        std::wstring name;
        std::wstring value;
        int32_t kind;
    };

    HttpRequestSpec BaseSpec(const std::wstring& url) const;
    std::string EncodedParams() const;
    Response* Send(HttpRequestSpec spec);

    std::wstring m_agent;
    int32_t m_accessType = 0;
    std::wstring m_proxyName;
    std::wstring m_proxyBypass;
    bool m_utf8 = false;
    std::vector<Param> m_params;
    std::vector<std::pair<std::wstring, std::wstring>> m_headers;
    int32_t m_timeoutMs = 0;
    int32_t m_totalTimeoutMs = 0;
    int32_t m_minBytesPerSecond = 0;
    bool m_acceptCompressed = false;
    std::wstring m_proxyUser;
    std::wstring m_proxyPassword;
    std::shared_ptr<const std::atomic<bool>> m_stop;
    std::unique_ptr<CHttpTransfer> m_upload;
};

using CHttpClientW = CHttpClientT<CHttpToolW, CHttpEncoderW>;
using CHttpResponseW = CHttpResponseT<CHttpToolW>;
using CHttpPostStatW = CHttpPostStatT<CHttpToolW>;

}  // namespace HttpLib
