#include "platform/http/HttpTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "platform/http/HttpClientException.h"
#include "platform/http/HttpMultipart.h"
#include "platform/base/Text.h"
#include "platform/os/SystemProxy.h"
#include "platform/os/ThreadKey.h"

namespace HttpLib {

namespace {

constexpr size_t kHighWater = 256 * 1024;  // body bytes held before the connection is paused
constexpr int kPollMs = 100;
constexpr int32_t kDefaultTimeoutMs = 60000;
constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// libcurl's process-wide initialisation: once (a magic static, so before any
// transfer on any thread), kept for the life of the process.
CURLcode GlobalInit() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_ALL);
    return init;
}

// The handles one thread keeps between its transfers: the share holding its
// connection, DNS and TLS session caches (libcurl does not support one
// connection cache used by concurrent threads, so each thread has its own and
// no share is touched by two threads), and easy/multi pairs of finished
// transfers, reset to libcurl's defaults, for the next ones. Building fresh
// handles (the multi handle's wake-up sockets among them) cost more than a
// small request itself.
class ThreadHandles {
public:
    struct Pair {
        CURL* easy = nullptr;
        CURLM* multi = nullptr;
    };

    ThreadHandles() : m_share(curl_share_init()) {
        if (!m_share) return;
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // A transfer that outlives its thread keeps the share in use; it is then left alone.
    ~ThreadHandles() {
        if (m_owner == std::this_thread::get_id()) t_gone = true;
        for (Pair& pair : m_free) Free(pair);
        if (m_share) curl_share_cleanup(m_share);
    }
    ThreadHandles(const ThreadHandles&) = delete;
    ThreadHandles& operator=(const ThreadHandles&) = delete;

    CURLSH* Share() const { return m_share; }

    Pair Take() {
        if (m_free.empty()) return Pair{curl_easy_init(), curl_multi_init()};
        Pair pair = m_free.back();
        m_free.pop_back();
        return pair;
    }

    // The easy handle must be out of its multi handle already.
    void Give(Pair pair) {
        if (pair.easy) curl_easy_reset(pair.easy);  // nothing of the last request stays set
        if (!pair.easy || !pair.multi || m_free.size() >= kKept) {
            Free(pair);
            return;
        }
        try {
            m_free.push_back(pair);
        } catch (...) {
            Free(pair);  // called from a destructor: nothing may be thrown
        }
    }

    static void Free(Pair pair) {
        if (pair.multi) curl_multi_cleanup(pair.multi);
        if (pair.easy) curl_easy_cleanup(pair.easy);
    }

    // This thread's handles were destroyed (thread exit). A plain flag: a
    // thread_local object with a destructor crashes at thread exit in the
    // Windows build, so the handles hang on a thread key instead.
    static thread_local bool t_gone;

private:
    static constexpr size_t kKept = 4;  // more than a thread runs at once in practice
    CURLSH* m_share;
    std::vector<Pair> m_free;
    std::thread::id m_owner = std::this_thread::get_id();
};

thread_local bool ThreadHandles::t_gone = false;

// At a thread's exit, or (Windows) for every thread when the module unloads;
// the handles of a thread are idle then.
void DeleteHandles(void* value) { delete static_cast<ThreadHandles*>(value); }

// The key under which each thread's handles hang. Deleted when the module
// unloads, so no thread exit after that calls into unloaded code.
class HandleKey {
public:
    HandleKey() : m_key(&DeleteHandles) {}
    ~HandleKey() {
        s_deleted = true;
        if (!m_key.Ready()) return;
        delete static_cast<ThreadHandles*>(m_key.Get());
        m_key.Set(nullptr);
    }

    // Null when the thread's handles are gone, or none can be made.
    ThreadHandles* Get() {
        if (!m_key.Ready()) return nullptr;
        auto* handles = static_cast<ThreadHandles*>(m_key.Get());
        if (handles) return handles;
        handles = new (std::nothrow) ThreadHandles();
        if (handles && !m_key.Set(handles)) {
            delete handles;
            return nullptr;
        }
        return handles;
    }

    static bool s_deleted;

private:
    ThreadLib::CThreadKey m_key;
};

bool HandleKey::s_deleted = false;

ThreadHandles* ThisThreadsHandles() {
    if (ThreadHandles::t_gone || HandleKey::s_deleted) return nullptr;
    static HandleKey key;
    return key.Get();
}

[[noreturn]] void Throw(CURLcode code, const char* detail) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The code goes into the text too, for log lines that carry only the message.
    text += " (libcurl " + std::to_string(static_cast<int>(code)) + ")";
    throw httpclientexceptionW(Text::FromUtf8(text), static_cast<int32_t>(code));
}

// CR and LF in a header would start a header of their own.
std::string HeaderLine(const std::string& name, const std::string& value) {
    std::string line = name + (value.empty() ? ";" : ": " + value);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

}  // namespace

// A header's value without the blanks around it and the line end.
static std::string HeaderValue(const char* data, size_t length) {
    std::string value(data, length);
    size_t start = value.find_first_not_of(" \t");
    size_t end = value.find_last_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
}

struct CHttpTransfer::State {
    HttpRequestSpec spec;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;
    char error[CURL_ERROR_SIZE] = {};

    std::string pending;  // body bytes not yet taken by the reader
    size_t pendingPos = 0;
    bool recvPaused = false;
    bool sendPaused = false;
    bool headersDone = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string location;            // Location header of the latest header block
    std::string retryAfter;          // Retry-After header of the latest header block
    std::string contentLength;       // Content-Length header of the latest header block
    std::string contentEncoding;     // Content-Encoding header of the latest header block
    int64_t allowance = kUnlimited;  // upload bytes the caller lets go
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    ~State() {
        if (added) curl_multi_remove_handle(multi, easy);
        // Reset (or freed) before this state goes, since the handle points at its buffers.
        ThreadHandles::Pair pair{easy, multi};
        if (ThreadHandles* handles = ThisThreadsHandles())
            handles->Give(pair);
        else
            ThreadHandles::Free(pair);
        curl_slist_free_all(headers);
    }

    size_t Pending() const { return pending.size() - pendingPos; }

    void Consume(size_t bytes) {
        pendingPos += bytes;
        if (pendingPos == pending.size()) {
            pending.clear();
            pendingPos = 0;
        }
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        size_t length = size * count;
        if (length > 5 && std::strncmp(data, "HTTP/", 5) == 0) {
            self->location.clear();
            self->retryAfter.clear();
            self->contentLength.clear();
            self->contentEncoding.clear();
        }
        try {  // nothing may be thrown through libcurl
            if (length > 9 && curl_strnequal(data, "Location:", 9))
                self->location = HeaderValue(data + 9, length - 9);
            if (length > 12 && curl_strnequal(data, "Retry-After:", 12))
                self->retryAfter = HeaderValue(data + 12, length - 12);
            if (length > 15 && curl_strnequal(data, "Content-Length:", 15))
                self->contentLength = HeaderValue(data + 15, length - 15);
            if (length > 17 && curl_strnequal(data, "Content-Encoding:", 17))
                self->contentEncoding = HeaderValue(data + 17, length - 17);
        } catch (...) {
            return 0;
        }
        // The blank line ends a header block; 1xx blocks come before the real one.
        if (length > 0 && length <= 2 && (data[0] == '\r' || data[0] == '\n')) {
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                self->status = code;
                self->headersDone = true;
            }
        }
        return length;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        if (self->Pending() >= kHighWater) {
            self->recvPaused = true;
            return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and offers it again
        }
        try {
            self->pending.append(data, size * count);
        } catch (...) {
            return 0;  // a write error for libcurl
        }
        return size * count;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
        auto* self = static_cast<State*>(user);
        CHttpMultipart& body = *self->spec.upload;
        if (body.Sent() >= body.Size()) return 0;
        if (self->allowance <= 0) {
            self->sendPaused = true;
            return CURL_READFUNC_PAUSE;
        }
        size_t want =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size * count), self->allowance));
        int64_t got = body.Read(buffer, want);
        if (got < 0) return CURL_READFUNC_ABORT;
        self->allowance -= got;
        return static_cast<size_t>(got);
    }

    void Configure();
    void ConfigureProxy();
    void ConfigureMethod();
    void UpdatePause();
    void PerformOnce();
    void Wait() { curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr); }
    std::string TimeoutReason() const;
    void ThrowIfFailed() {
        if (!done || result == CURLE_OK) return;
        std::string reason = result == CURLE_OPERATION_TIMEDOUT ? TimeoutReason() : std::string();
        Throw(result, reason.empty() ? error : (reason + ": " + error).c_str());
    }
    void ThrowIfStopped() const {
        if (spec.stop && spec.stop->load()) Throw(CURLE_ABORTED_BY_CALLBACK, "transfer stopped");
    }
    template <typename Ready>
    void RunUntil(Ready ready) {
        for (;;) {
            ThrowIfStopped();
            UpdatePause();
            PerformOnce();
            if (done || ready()) return;
            Wait();
        }
    }
};

void CHttpTransfer::State::Configure() {
    int32_t timeout = spec.timeoutMs > 0 ? spec.timeoutMs : kDefaultTimeoutMs;
    curl_easy_setopt(easy, CURLOPT_URL, spec.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, spec.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout));
    // Waiting: a reply (or the rest of a body) slower than the floor, or silent, this long fails.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(spec.minBytesPerSecond, 1)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout + 999) / 1000));
    // However steadily a server trickles, the whole exchange ends by this bound.
    if (spec.totalTimeoutMs > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(spec.totalTimeoutMs));
    // "" names every encoding this libcurl decodes; the reader sees decoded bytes only.
    if (spec.acceptCompressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    ThreadHandles* handles = ThisThreadsHandles();
    curl_easy_setopt(easy, CURLOPT_SHARE, handles ? handles->Share() : nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    ConfigureProxy();
    ConfigureMethod();
    for (const auto& header : spec.headers)
        headers = curl_slist_append(headers, HeaderLine(header.first, header.second).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

// Which bound ended the exchange, for the log; empty when libcurl's own text says it (connecting).
std::string CHttpTransfer::State::TimeoutReason() const {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (spec.totalTimeoutMs > 0 && elapsed.count() + 50 >= spec.totalTimeoutMs)
        return "the request did not end within its limit of " + std::to_string(spec.totalTimeoutMs) + " ms";
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected <= 0) return {};
    int32_t timeout = spec.timeoutMs > 0 ? spec.timeoutMs : kDefaultTimeoutMs;
    return "the transfer stayed below " + std::to_string(std::max(spec.minBytesPerSecond, 1)) +
           " bytes per second for " + std::to_string((timeout + 999) / 1000) + " s";
}

void CHttpTransfer::State::ConfigureProxy() {
    if (spec.accessType == 1 || (spec.accessType == 3 && spec.proxy.empty())) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        return;
    }
    if (spec.accessType != 3) {
        // The system's settings where it keeps them (Windows); elsewhere libcurl's
        // default reads the environment's proxy variables.
        Sys::SystemProxy system = Sys::UserProxy();
        if (!system.known) return;
        curl_easy_setopt(easy, CURLOPT_PROXY, system.proxy.c_str());
        if (!system.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, system.noProxy.c_str());
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, spec.proxy.c_str());
    if (!spec.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, spec.noProxy.c_str());
    if (!spec.proxyUser.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, spec.proxyUser.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, spec.proxyPassword.c_str());
    }
}

void CHttpTransfer::State::ConfigureMethod() {
    switch (spec.method) {
        case HttpRequestSpec::Method::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case HttpRequestSpec::Method::Post:
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(spec.formBody.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, spec.formBody.c_str());
            break;
        case HttpRequestSpec::Method::Upload:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &State::OnRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, this);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.upload->Size()));
            headers = curl_slist_append(headers, ("Content-Type: " + spec.upload->ContentType()).c_str());
            // No round trip for "100 Continue" before the body.
            headers = curl_slist_append(headers, "Expect:");
            break;
    }
}

void CHttpTransfer::State::UpdatePause() {
    bool recv = recvPaused && Pending() >= kHighWater;
    bool send = sendPaused && allowance <= 0;
    if (recv == recvPaused && send == sendPaused) return;
    recvPaused = recv;
    sendPaused = send;
    // Resuming may hand the kept piece to OnWrite at once, which may pause again.
    CURLcode code = curl_easy_pause(easy, (recv ? CURLPAUSE_RECV : 0) | (send ? CURLPAUSE_SEND : 0));
    if (code != CURLE_OK) {
        done = true;
        result = code;
    }
}

void CHttpTransfer::State::PerformOnce() {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(error, sizeof(error), "%s", curl_multi_strerror(code));
        return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            done = true;
            result = message->data.result;
        }
    }
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool UrlPart(CURLU* url, CURLUPart part, unsigned int flags, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return false;
    out = text;
    curl_free(text);
    return true;
}

}  // namespace

CHttpTransfer::CHttpTransfer(HttpRequestSpec spec) : m_state(new State) {
    CURLcode init = GlobalInit();
    if (init != CURLE_OK) Throw(init, nullptr);
    State& s = *m_state;
    s.spec = std::move(spec);
    if (s.spec.method == HttpRequestSpec::Method::Upload && !s.spec.upload)
        Throw(CURLE_BAD_FUNCTION_ARGUMENT, nullptr);
    ThreadHandles* handles = ThisThreadsHandles();
    ThreadHandles::Pair pair = handles ? handles->Take() : ThreadHandles::Pair{curl_easy_init(), curl_multi_init()};
    s.easy = pair.easy;
    s.multi = pair.multi;
    if (!s.easy || !s.multi) Throw(CURLE_OUT_OF_MEMORY, nullptr);
    s.Configure();
    if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) Throw(CURLE_FAILED_INIT, nullptr);
    s.added = true;
}

CHttpTransfer::~CHttpTransfer() = default;

void CHttpTransfer::WaitForHeaders() {
    State& s = *m_state;
    s.RunUntil([&] { return s.headersDone; });
    if (s.headersDone) return;
    s.ThrowIfFailed();
    Throw(CURLE_GOT_NOTHING, nullptr);
}

bool CHttpTransfer::Proceed(int64_t bytes) {
    State& s = *m_state;
    if (s.headersDone) return true;
    s.ThrowIfStopped();
    s.allowance = std::max<int64_t>(bytes, 0);
    s.UpdatePause();
    s.PerformOnce();
    if (!s.done && !s.headersDone && s.allowance > 0) {
        // Nothing could go yet (or the whole body is out): wait a little for the connection.
        s.Wait();
        s.UpdatePause();
        s.PerformOnce();
    }
    if (s.headersDone) return true;
    if (s.done) {
        s.ThrowIfFailed();
        Throw(CURLE_GOT_NOTHING, nullptr);
    }
    return false;
}

void CHttpTransfer::LiftUploadLimit() { m_state->allowance = kUnlimited; }

int32_t CHttpTransfer::Status() const { return static_cast<int32_t>(m_state->status); }

std::string CHttpTransfer::RedirectUrl() const {
    const std::string& location = m_state->location;
    if (location.empty()) return {};
    // Resolved against the request's own URL; one that does not resolve is
    // handed back as it is, for the caller to refuse.
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string resolved;
    if (url && curl_url_set(url.get(), CURLUPART_URL, m_state->spec.url.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        UrlPart(url.get(), CURLUPART_URL, 0, resolved))
        return resolved;
    return location;
}

int64_t CHttpTransfer::RetryAfterSeconds() const {
    const std::string& value = m_state->retryAfter;
    if (value.empty()) return -1;
    if (value.find_first_not_of("0123456789") == std::string::npos)
        return value.size() > 9 ? 999999999 : std::stoll(value);
    // An HTTP date: the wait until then, none when it has passed.
    time_t at = curl_getdate(value.c_str(), nullptr);
    if (at < 0) return -1;
    time_t now = time(nullptr);
    return at > now ? static_cast<int64_t>(at - now) : 0;
}

int64_t CHttpTransfer::BodyLength() const {
    const State& s = *m_state;
    // A coded body comes decoded: its Content-Length says nothing of what is read.
    if (!s.contentEncoding.empty() && !curl_strequal(s.contentEncoding.c_str(), "identity")) return -1;
    const std::string& value = s.contentLength;
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(value);
}

int64_t CHttpTransfer::UploadTotal() const { return m_state->spec.upload ? m_state->spec.upload->Size() : 0; }

int64_t CHttpTransfer::UploadSent() const { return m_state->spec.upload ? m_state->spec.upload->Sent() : 0; }

size_t CHttpTransfer::Read(char* buffer, size_t size) {
    State& s = *m_state;
    size_t copied = 0;
    while (copied < size) {
        if (s.Pending() == 0) {
            if (s.done) break;
            s.RunUntil([&] { return s.Pending() > 0; });
            continue;
        }
        size_t chunk = std::min(size - copied, s.Pending());
        std::memcpy(buffer + copied, s.pending.data() + s.pendingPos, chunk);
        s.Consume(chunk);
        copied += chunk;
    }
    s.ThrowIfFailed();
    return copied;
}

void CHttpTransfer::Drain(const std::function<void(const char*, size_t)>& sink) {
    State& s = *m_state;
    for (;;) {
        if (s.Pending() > 0) {
            size_t chunk = s.Pending();
            sink(s.pending.data() + s.pendingPos, chunk);
            s.Consume(chunk);
            continue;
        }
        if (s.done) break;
        s.RunUntil([&] { return s.Pending() > 0; });
    }
    s.ThrowIfFailed();
}

bool HttpUrlOrigin(const std::string& url, std::string& scheme, std::string& host, std::string& port) {
    GlobalInit();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    if (!UrlPart(handle.get(), CURLUPART_SCHEME, 0, scheme) ||
        !UrlPart(handle.get(), CURLUPART_HOST, 0, host) ||
        !UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port))
        return false;
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return true;
}

}  // namespace HttpLib
