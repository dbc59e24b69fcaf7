// The facade the host obtains with GetChannelProxy(). It owns the pull-task
// table (one task per account and taxpayer number ever pulled), the
// synchronization timer and the receipt sender. Its destruction (Release)
// first stops the module's work: the timer (waiting for a tick in progress),
// then the cycles and receipts, which abort their transfers and roll back an
// ingestion in progress, and waits for all of them; only then does it delete
// the other three singletons. No module thread runs after it. It holds no
// lock of its own: the host must not call Release while other calls are in
// progress.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "entry/CurrentUser.h"
#include "entry/HandlerNotifier.h"
#include "shared/Singleton.h"
#include "shared/UserInfo.h"
#include "skiffline/IChannelProxy.h"
#include "sync/ChannelTask.h"
#include "sync/ChannelTimer.h"
#include "sync/ReceiptSender.h"

class CChannelProxy : public IChannelProxy, public Singleton<CChannelProxy> {
public:
    ~CChannelProxy() override;

    // The Release export: deletes the proxy, refused on a module thread (a
    // handler inside a notification), which would wait for itself.
    static void Release();

    // The user's task, created with its key record on first use.
    CChannelTask* FindOrCreateTask(const std::wstring& account, const std::wstring& taxpayerNo,
                                   const std::wstring& token, const std::wstring& appKey, int32_t pullMode);
    size_t TaskCount() const { return m_tasks.size(); }
    // The current user's session, for the host operations.
    UserSession CurrentSession() { return m_currentUser.CurrentSession(); }

    bool SetUserInfo(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* groupId,
                     const wchar_t* personId, const wchar_t* position, const wchar_t* token,
                     const wchar_t* appKey) override;
    bool GetDBName(const wchar_t* account, BaseLib::CTString* dbPath) override;
    bool UpdateFileState(int32_t first, int32_t second, int32_t third, int32_t fileKind) override;
    bool DownloadFile(CFeedBackFileInfo* file, int32_t origin) override;
    bool DownloadFile(CFormFileInfo* file, int32_t origin) override;
    bool DownloadFile(CUploadFileInfo* file, int32_t origin) override;
    bool DownloadFile(CDownLoadFileInfo* file, int32_t origin) override;
    bool UploadFile(int32_t activityId, const wchar_t* receiverId, BaseLib::CList<CFormFileInfo>* files,
                    int32_t origin) override;
    bool UploadFile(int32_t activityId, const wchar_t* receiverId, BaseLib::CList<CUploadFileInfo>* files,
                    int32_t origin) override;
    bool AddFileInfo(CFormFileInfo* file) override;
    bool AddFileInfo(CUploadFileInfo* file) override;
    bool AddFileInfo(const wchar_t* filePath, CUploadFileInfo* file) override;
    bool UpdateFileInfo(const wchar_t* filePath, CUploadFileInfo* file) override;
    bool UpdateFileInfo(CFormFileInfo* file) override;
    bool DownloadFormTemplate(CFormFileInfo* file, int32_t origin) override;
    bool DeleteFileInfo(int32_t fileId) override;
    bool UpdateFormFileInfo(const wchar_t* filePath, CFormFileInfo* file) override;
    bool GetActivityDetail(const wchar_t* messageId, CActivity* activity) override;
    bool GetMainPage(const wchar_t* messageId, int32_t origin, BaseLib::CTString* path) override;
    bool GetDownloadFileList(const wchar_t* messageId, BaseLib::CList<CDownLoadFileInfo>* files) override;
    bool GetActivityHistory(int32_t activityId, const wchar_t* receiverId, int32_t origin, int32_t* eventType,
                            BaseLib::CList<UploadHistoryInfo>* uploads,
                            BaseLib::CList<CDownLoadFileInfo>* downloads) override;
    bool SendReceipt(int32_t activityId, const wchar_t* taxpayerNo, const wchar_t* fileId,
                     int32_t receiptType, int32_t origin) override;
    bool UpdateContentState(const wchar_t* messageId, int32_t state) override;
    bool UpdateReadState(const wchar_t* messageId, int32_t state) override;
    void GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token,
                       int32_t pullMode, const wchar_t* params) override;
    void GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token) override;
    void SetNetProxy(NetProxyInfo* settings) override;
    bool RegisterNotifyHandler(IChannelNotifyHandler* handler) override;
    bool RegisterStateNotifyHandler(IChannelNotifyHandler* handler) override;
    bool RemoveNotifyHandler(IChannelNotifyHandler* handler) override;
    int32_t SendShortMsg(const wchar_t* mobile, const wchar_t* content, const wchar_t* object) override;
    const wchar_t* GetToken() override;
    bool GetTaxpayerList(int32_t first, int32_t second, BaseLib::CTString* list) override;
    void GetTaxpayerNo(CStringT& taxpayerNo) override;
    void GetUserInfo(CStringT& account, CStringT& taxpayerNo, CStringT& groupId, CStringT& personId,
                     CStringT& token, CStringT& areaCode) override;
    bool Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                BaseLib::CList<CActivity>* activities) override;
    CStringT GetServerTime() override;
    bool UpdateCollectionPeriod(CActivity* activity) override;
    void SetSyncNotifyHandler(IChannelNotifyHandler* handler) override;

private:
    friend class Singleton<CChannelProxy>;
    CChannelProxy() = default;

    SyncLinks Links() { return SyncLinks{&m_currentUser, &m_notifier, &m_gates, &m_receipts, m_stop}; }

    // Turned true by the destructor: every session handed out carries it.
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    CCurrentUser m_currentUser{m_stop};
    CHandlerNotifier m_notifier;
    CPullGates m_gates;
    // Before the tasks and the timer, whose links point at it.
    CReceiptSender m_receipts;
    std::map<UserInfo*, CChannelTask*> m_tasks;
    CChannelTimer m_timer{Links()};
};
