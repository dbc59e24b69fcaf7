// One HTTP exchange on libcurl, driven by its reader instead of running to the
// end at once: the reply's status is known as soon as its headers are in, and
// the body flows on only as fast as the reader takes it (at most a few hundred
// KB are held), so a reply of any size can be streamed to disk. An upload body
// is handed to the connection in steps the caller allows.
//
// Every transfer verifies TLS peers, speaks only http and https, follows no
// redirect itself (the client decides about each), runs without signals and
// reuses connections kept by earlier transfers of the same thread (each thread
// has its own connection, DNS and TLS session caches, since libcurl does not
// support one connection cache used by concurrent threads). Each thread also
// keeps the libcurl handles of its finished transfers, reset to libcurl's
// defaults, and sets every option afresh on the next. libcurl is initialised
// once, before the first transfer on any thread. A transfer is used and
// destroyed on the thread that created it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace HttpLib {

class CHttpMultipart;

struct HttpRequestSpec {
    enum class Method { Get, Post, Upload };

    Method method = Method::Get;
    std::string url;  // UTF-8, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string formBody;                    // Post
    std::shared_ptr<CHttpMultipart> upload;  // Upload
    std::string userAgent;
    int32_t timeoutMs = 0;          // bounds connecting and each wait for data; <= 0 the default
    int32_t totalTimeoutMs = 0;     // bounds the whole exchange, body included; <= 0 no bound
    int32_t minBytesPerSecond = 0;  // the rate kept up over each time-out; <= 0 anything but silence
    bool acceptCompressed = false;  // Accept-Encoding of every encoding libcurl decodes; the body comes decoded
    int32_t accessType = 0;         // 0 system settings (environment), 1 direct, 3 the proxy below
    std::string proxy;              // libcurl form: "http://h:p", "socks5h://h:p", "socks4a://h:p"
    std::string noProxy;
    std::string proxyUser;
    std::string proxyPassword;
    // When set to true, the exchange ends within a poll interval with CURLE_ABORTED_BY_CALLBACK.
    std::shared_ptr<const std::atomic<bool>> stop;
};

class CHttpTransfer {
public:
    // Sets the exchange up; throws httpclientexceptionW when libcurl refuses.
    explicit CHttpTransfer(HttpRequestSpec spec);
    ~CHttpTransfer();
    CHttpTransfer(const CHttpTransfer&) = delete;
    CHttpTransfer& operator=(const CHttpTransfer&) = delete;

    // Runs until the final reply headers are in; throws on a transport failure.
    void WaitForHeaders();
    // Upload step: lets up to bytes more of the body go and drives the
    // exchange a little. True once the reply headers are in.
    bool Proceed(int64_t bytes);
    // The rest of the body may go without steps (the reply has begun).
    void LiftUploadLimit();

    int32_t Status() const;
    // Absolute target of a redirect reply, empty when there is none.
    std::string RedirectUrl() const;
    // The reply's Retry-After as seconds from now (a date gives the wait
    // until it); -1 when there is none or it does not parse.
    int64_t RetryAfterSeconds() const;
    // The length of the body as Read hands it over, from Content-Length; -1
    // when the reply has none or its body comes coded (compressed).
    int64_t BodyLength() const;
    int64_t UploadTotal() const;
    int64_t UploadSent() const;

    // Copies up to size body bytes, waiting for them; 0 at the end of the body.
    // Throws when the body breaks off or times out.
    size_t Read(char* buffer, size_t size);
    // Hands the rest of the body to the sink in pieces as it arrives.
    void Drain(const std::function<void(const char*, size_t)>& sink);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Scheme, host (lower case) and port (the scheme's default when not given);
// false when the URL does not parse.
bool HttpUrlOrigin(const std::string& url, std::string& scheme, std::string& host, std::string& port);

}  // namespace HttpLib
