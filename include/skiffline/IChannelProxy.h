// The module's facade, obtained with GetChannelProxy() and freed with Release().
// The host calls operations by slot, so their order is the contract. Text
// arguments are null-terminated wide strings owned by the caller; a null
// pointer counts as empty text. Lists passed in belong to the host and take
// ownership of the records the module appends.
#pragma once

#include <cstdint>

#include "skiffline/IChannelNotifyHandler.h"
#include "skiffline/NetProxyInfo.h"
#include "skiffline/Records.h"
#include "skiffline/TString.h"

// Pure virtual interface through which a host drives the module: it sets the user, starts a pull,
// moves files and reads stored activities. Plain queries answer through the return value and
// output arguments, while what a pull brings is reported to the handlers registered in slots 27,
// 28 and 38. The sample host registers its handlers first, then calls SetUserInfo, and goes on to
// GetRemoteData only if that returned true. The class declares no virtual destructor, so a host
// must not delete the pointer but end with Release. A new operation belongs after slot 38, because
// inserting one earlier shifts each later slot.
class IChannelProxy {
public:
    virtual bool SetUserInfo(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* groupId,
                             const wchar_t* personId, const wchar_t* position, const wchar_t* token,
                             const wchar_t* appKey) = 0;                                               // 0
    virtual bool GetDBName(const wchar_t* account, BaseLib::CTString* dbPath) = 0;                     // 1
    virtual bool UpdateFileState(int32_t first, int32_t second, int32_t third, int32_t fileKind) = 0;  // 2
    // The overload is chosen by the static type of the pointer. CFeedBackFileInfo derives from
    // CDownLoadFileInfo, so a feedback record held through a CDownLoadFileInfo pointer goes to
    // slot 6, not to this one.
    virtual bool DownloadFile(CFeedBackFileInfo* file, int32_t origin) = 0;                            // 3
    virtual bool DownloadFile(CFormFileInfo* file, int32_t origin) = 0;                                // 4
    virtual bool DownloadFile(CUploadFileInfo* file, int32_t origin) = 0;                              // 5
    virtual bool DownloadFile(CDownLoadFileInfo* file, int32_t origin) = 0;                            // 6
    // The two UploadFile overloads differ just in the element type of the list. CList instances of
    // different types are unrelated, so form files and plain upload files need separate calls.
    virtual bool UploadFile(int32_t activityId, const wchar_t* receiverId,
                            BaseLib::CList<CFormFileInfo>* files, int32_t origin) = 0;  // 7
    virtual bool UploadFile(int32_t activityId, const wchar_t* receiverId,
                            BaseLib::CList<CUploadFileInfo>* files, int32_t origin) = 0;              // 8
    virtual bool AddFileInfo(CFormFileInfo* file) = 0;                                                // 9
    virtual bool AddFileInfo(CUploadFileInfo* file) = 0;                                              // 10
    virtual bool AddFileInfo(const wchar_t* filePath, CUploadFileInfo* file) = 0;                     // 11
    virtual bool UpdateFileInfo(const wchar_t* filePath, CUploadFileInfo* file) = 0;                  // 12
    virtual bool UpdateFileInfo(CFormFileInfo* file) = 0;                                             // 13
    virtual bool DownloadFormTemplate(CFormFileInfo* file, int32_t origin) = 0;                       // 14
    virtual bool DeleteFileInfo(int32_t fileId) = 0;                                                  // 15
    virtual bool UpdateFormFileInfo(const wchar_t* filePath, CFormFileInfo* file) = 0;                // 16
    virtual bool GetActivityDetail(const wchar_t* messageId, CActivity* activity) = 0;                // 17
    virtual bool GetMainPage(const wchar_t* messageId, int32_t origin, BaseLib::CTString* path) = 0;  // 18
    virtual bool GetDownloadFileList(const wchar_t* messageId,
                                     BaseLib::CList<CDownLoadFileInfo>* files) = 0;  // 19
    virtual bool GetActivityHistory(int32_t activityId, const wchar_t* receiverId, int32_t origin,
                                    int32_t* eventType, BaseLib::CList<UploadHistoryInfo>* uploads,
                                    BaseLib::CList<CDownLoadFileInfo>* downloads) = 0;  // 20
    virtual bool SendReceipt(int32_t activityId, const wchar_t* taxpayerNo, const wchar_t* fileId,
                             int32_t receiptType, int32_t origin) = 0;             // 21
    virtual bool UpdateContentState(const wchar_t* messageId, int32_t state) = 0;  // 22
    virtual bool UpdateReadState(const wchar_t* messageId, int32_t state) = 0;     // 23
    virtual void GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo, const wchar_t* token,
                               int32_t pullMode, const wchar_t* params) = 0;  // 24
    // Gives no result to test: the sample host waits on a condition variable, for at most 60
    // seconds, until OnSyncFinished sets its flag.
    virtual void GetRemoteData(const wchar_t* account, const wchar_t* taxpayerNo,
                               const wchar_t* token) = 0;                         // 25
    virtual void SetNetProxy(NetProxyInfo* settings) = 0;                         // 26
    // The host keeps ownership of the handler, which must stay alive until it is removed or
    // Release has run.
    virtual bool RegisterNotifyHandler(IChannelNotifyHandler* handler) = 0;       // 27
    virtual bool RegisterStateNotifyHandler(IChannelNotifyHandler* handler) = 0;  // 28
    virtual bool RemoveNotifyHandler(IChannelNotifyHandler* handler) = 0;         // 29
    virtual int32_t SendShortMsg(const wchar_t* mobile, const wchar_t* content,
                                 const wchar_t* object) = 0;                                   // 30
    virtual const wchar_t* GetToken() = 0;                                                     // 31
    virtual bool GetTaxpayerList(int32_t first, int32_t second, BaseLib::CTString* list) = 0;  // 32
    virtual void GetTaxpayerNo(CStringT& taxpayerNo) = 0;                                      // 33
    virtual void GetUserInfo(CStringT& account, CStringT& taxpayerNo, CStringT& groupId, CStringT& personId,
                             CStringT& token, CStringT& areaCode) = 0;  // 34
    virtual bool Notify(const wchar_t* account, const wchar_t* taxpayerNo, int32_t origin,
                        BaseLib::CList<CActivity>* activities) = 0;         // 35
    virtual CStringT GetServerTime() = 0;                                   // 36
    virtual bool UpdateCollectionPeriod(CActivity* activity) = 0;           // 37
    // Set apart from RegisterNotifyHandler: a host that wants both activities and the end of a
    // pull makes both calls, and may pass one object to both.
    virtual void SetSyncNotifyHandler(IChannelNotifyHandler* handler) = 0;  // 38
};

extern "C" {
// C linkage keeps the exported name unmangled, so the host can find it with GetProcAddress or
// dlsym.
IChannelProxy* GetChannelProxy();
// Call it before unloading the library, and use no proxy pointer afterwards.
void Release();
}
