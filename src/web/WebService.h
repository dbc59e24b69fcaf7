// The module's client of the channel servers, the file servers and the
// company service. It holds no state: every request builds its own HTTP
// client object for the session it is given (whose token it carries and
// whose stop flag aborts it), fills in its parameters and authentication, and completes
// through one of the four core operations (text GET, text POST, multipart
// upload, download to a file), which add the identity headers, the time-out
// of channel.xml and the proxy of proxy.ini. Any thread may call any
// operation. No exception leaves here: a failure is a false result (or the
// POST code), an empty reply text and a log line, which never carries a
// token, an app key or a proxy password. An object remembers only how its
// last text GET ended, so a caller can tell a person why it failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/HttpClient.h"
#include "shared/UserSession.h"
#include "skiffline/Records.h"

// What became of one receipt request. Accepted: a 2xx whose body, where it is
// JSON with a head, carries the success code. Rejected:
// a 2xx whose head carries another code (the server read the receipt and
// refused it). Unauthorized: 401 or 403, the token was not taken. Refused: any
// other 4xx but 408 and 429, which no repetition changes. Retry: everything
// else (no reply, a time-out, a cut-off reply, a 2xx whose body is a page, as
// a captive portal's, a redirect, 408, 429, 5xx).
struct ReceiptReply {
    enum class Fate { Accepted, Retry, Rejected, Unauthorized, Refused };
    Fate fate = Fate::Retry;
    int32_t status = 0;              // the HTTP status; 0 when no reply came
    int64_t retryAfterSeconds = -1;  // the reply's Retry-After; -1 when none
    std::wstring reason;             // why it was not accepted
    std::wstring code, message;      // the head's, when Rejected
};

class CWebService {
public:
    using CHttpClient = HttpLib::CHttpClientW;
    using CHttpResponse = HttpLib::CHttpResponseW;

    // --- Core. The caller owns the client; the core deletes every reply. ---
    // GET to the origin's channel server; true with the reply text of a 200.
    bool HttpRequest(const std::wstring& apiId, CHttpClient& client, int32_t origin, std::wstring& reply);
    // The same with the reply's UTF-8 bytes as they came (checked, up to a NUL), not decoded.
    bool HttpRequest(const std::wstring& apiId, CHttpClient& client, int32_t origin, std::string& reply);
    // POST to the origin's channel server: 0 the reply was read; 2 the request
    // or the reading failed; 3 the API path or the server is missing.
    int32_t HttpPost(const std::wstring& apiId, CHttpClient& client, int32_t origin, std::wstring& reply);
    // Multipart upload of the client's parameters to the server's UPLOAD_FILE_PACKAGE path.
    bool HttpUploadFile(const UserSession& session, const std::wstring& server, CHttpClient& client,
                        std::wstring& reply);
    // True only when a 2xx body was written whole to localPath; otherwise
    // nothing is left at localPath that was not there before. ownFolder: the
    // folder is the caller's alone and localPath new in it, so the body is
    // written at its name rather than beside it first. kept (with ownFolder):
    // a body of at most keptLimit bytes is also left there, else it is empty.
    bool HttpDownLoadFile(const std::wstring& server, const std::wstring& apiId, CHttpClient& client,
                          const std::wstring& localPath, bool ownFolder = false, std::string* kept = nullptr,
                          size_t keptLimit = 0);
    // The body of a 200 reply as text (UTF-8, up to a NUL); the reply stays the caller's.
    bool GetResponse(CHttpResponse* reply, std::wstring& text);
    bool GetResponse(CHttpResponse* reply, std::string& bytes);
    void AddChannelHeaders(CHttpClient& client, const std::wstring& url);
    void AddUserAuth(CHttpClient& client, const std::wstring& token);
    // user_auth with the session's request token (that of its last kestrel activity-list request).
    void AddRequestUserAuth(CHttpClient& client, const UserSession& session);
    void ApplyNetProxy(CHttpClient& client);
    // The step loop of an upload to url: 256 KiB a step, and pause() only
    // after a step that moved nothing. Throws what the client throws.
    bool UploadSteps(CHttpClient& client, const std::wstring& url, std::wstring& reply,
                     const std::function<void()>& pause);

    // --- Synchronization requests ---
    // The session replaces the user record where a request has one, and
    // comes first where it had none.
    // The reply stays UTF-8 bytes: a list is large, and its values are decoded one by one.
    bool GetFilePackage(std::string& reply, int32_t origin, const UserSession& session,
                        const std::wstring& offset);
    bool InitActivityListRequest(int32_t origin, const UserSession& session, const std::wstring& offset,
                                 CHttpClient& client);
    // True when the check is off or the taxpayer's division lies in the area.
    bool CheckArea(const UserSession& session, const std::wstring& taxpayerNo, const std::wstring& areaCode);
    // The taxpayer's registered division from the company service; empty on any failure.
    std::wstring GetDivisionCode(const UserSession& session, const std::wstring& taxpayerNo);
    bool GetFeedbackInfo(std::wstring& reply, const UserSession& session, const std::wstring& offset,
                         int32_t origin);
    ReceiptReply SendReceipt(const UserSession& session, const std::wstring& fileId, int32_t activityId,
                             const std::wstring& receiverId, int32_t receiptType, int32_t origin);
    bool DownloadFileByToken(const UserSession& session, const std::wstring& remoteName, int32_t origin,
                             const std::wstring& localPath, bool ownFolder = false, std::string* kept = nullptr,
                             size_t keptLimit = 0);

    // --- Host operation requests ---
    bool DownloadFile(const UserSession& session, const std::wstring& remoteName, int32_t origin,
                      const std::wstring& localPath);
    bool GetMainPage(const UserSession& session, const std::wstring& localPath, int32_t activityId,
                     int32_t origin);
    bool UploadFilePackage(const UserSession& session, const BaseLib::CList<CFileInfo>& files,
                           int32_t activityId, const std::wstring& receiverId, int32_t origin,
                           std::wstring& reply);
    bool GetActivityHistory(const UserSession& session, std::wstring& reply, int32_t activityId,
                            const std::wstring& receiverId, int32_t origin);
    // The code of HttpPost; always to the kestrel channel server.
    int32_t SendShortMsg(const UserSession& session, std::wstring& reply, const std::wstring& phone,
                         const std::wstring& message);
    bool GetCollectionPeriod(const UserSession& session, std::wstring& reply, const std::wstring& validStart,
                             int32_t origin);

    // Why the last text GET (or activity-list request) failed, in plain words
    // ("could not connect to HOST", "HTTP 404 from HOST", "no app key"); empty after a success.
    const std::wstring& LastFailure() const { return m_failure; }
    // False when the last one was never sent (nothing configured, or refused before sending).
    bool LastSent() const { return m_sent; }
    // True when the user's own values kept the last activity-list request from being sent
    // (no app key, a taxpayer outside the area): a pull skipped, not failed.
    bool LastRefused() const { return m_refused; }

private:
    using ReplyPtr = std::unique_ptr<CHttpResponse>;
    // The POST of HttpPost up to its reply; null when it failed (noUrl: before
    // anything was sent, for want of a server or an API path).
    ReplyPtr PostChannel(const std::wstring& apiId, CHttpClient& client, int32_t origin, bool& noUrl);
    // The body as text (UTF-8, up to a NUL), empty allowed; false when it
    // breaks off, exceeds the cap or is not UTF-8.
    bool ReadBody(CHttpResponse* response, std::wstring& text);
    bool ReadBody(CHttpResponse* response, std::string& body);
    ReceiptReply JudgeReceiptReply(CHttpResponse* response);
    // SetInternet with the module's agent, UTF-8 parameters and the session's stop flag.
    static void SetUpClient(CHttpClient& client, const UserSession& session);
    // Agent, time-out, identity headers and proxy of a channel request.
    void PrepareChannelRequest(CHttpClient& client, const std::wstring& url);
    // The origin's channel server followed by the API path; empty, with the
    // missing part logged under function, when either is missing.
    std::wstring ChannelUrl(const wchar_t* function, const std::wstring& apiId, int32_t origin);

    std::wstring m_failure;
    bool m_outOfMemory = false;  // the last body read ran out of memory
    bool m_sent = false;
    bool m_refused = false;
};
