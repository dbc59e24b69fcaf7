// Facade operations whose subsystems have not landed yet: each logs one line
// naming itself and reports failure, so a host sees a clear refusal.
#include "entry/ChannelProxy.h"
#include "platform/Log.h"

namespace {
const wchar_t* const kPending = L"operation not available in this build";
}

#define PENDING(name) SKLOG(L"CChannelProxy::" name, L"%s", kPending)

bool CChannelProxy::UpdateFileState(int32_t, int32_t, int32_t, int32_t) {
    PENDING(L"UpdateFileState");
    return false;
}
bool CChannelProxy::DownloadFile(CFeedBackFileInfo*, int32_t) {
    PENDING(L"DownloadFile");
    return false;
}
bool CChannelProxy::DownloadFile(CFormFileInfo*, int32_t) {
    PENDING(L"DownloadFile");
    return false;
}
bool CChannelProxy::DownloadFile(CUploadFileInfo*, int32_t) {
    PENDING(L"DownloadFile");
    return false;
}
bool CChannelProxy::DownloadFile(CDownLoadFileInfo*, int32_t) {
    PENDING(L"DownloadFile");
    return false;
}
bool CChannelProxy::UploadFile(int32_t, const wchar_t*, BaseLib::CList<CFormFileInfo>*, int32_t) {
    PENDING(L"UploadFile");
    return false;
}
bool CChannelProxy::UploadFile(int32_t, const wchar_t*, BaseLib::CList<CUploadFileInfo>*, int32_t) {
    PENDING(L"UploadFile");
    return false;
}
bool CChannelProxy::AddFileInfo(CFormFileInfo*) {
    PENDING(L"AddFileInfo");
    return false;
}
bool CChannelProxy::AddFileInfo(CUploadFileInfo*) {
    PENDING(L"AddFileInfo");
    return false;
}
bool CChannelProxy::AddFileInfo(const wchar_t*, CUploadFileInfo*) {
    PENDING(L"AddFileInfo");
    return false;
}
bool CChannelProxy::UpdateFileInfo(const wchar_t*, CUploadFileInfo*) {
    PENDING(L"UpdateFileInfo");
    return false;
}
bool CChannelProxy::UpdateFileInfo(CFormFileInfo*) {
    PENDING(L"UpdateFileInfo");
    return false;
}
bool CChannelProxy::DownloadFormTemplate(CFormFileInfo*, int32_t) {
    PENDING(L"DownloadFormTemplate");
    return false;
}
bool CChannelProxy::DeleteFileInfo(int32_t) {
    PENDING(L"DeleteFileInfo");
    return false;
}
bool CChannelProxy::UpdateFormFileInfo(const wchar_t*, CFormFileInfo*) {
    PENDING(L"UpdateFormFileInfo");
    return false;
}
bool CChannelProxy::GetActivityDetail(const wchar_t*, CActivity*) {
    PENDING(L"GetActivityDetail");
    return false;
}
bool CChannelProxy::GetMainPage(const wchar_t*, int32_t, BaseLib::CTString*) {
    PENDING(L"GetMainPage");
    return false;
}
bool CChannelProxy::GetDownloadFileList(const wchar_t*, BaseLib::CList<CDownLoadFileInfo>*) {
    PENDING(L"GetDownloadFileList");
    return false;
}
bool CChannelProxy::GetActivityHistory(int32_t, const wchar_t*, int32_t, int32_t*,
                                       BaseLib::CList<UploadHistoryInfo>*,
                                       BaseLib::CList<CDownLoadFileInfo>*) {
    PENDING(L"GetActivityHistory");
    return false;
}
bool CChannelProxy::UpdateContentState(const wchar_t*, int32_t) {
    PENDING(L"UpdateContentState");
    return false;
}
bool CChannelProxy::UpdateReadState(const wchar_t*, int32_t) {
    PENDING(L"UpdateReadState");
    return false;
}
int32_t CChannelProxy::SendShortMsg(const wchar_t*, const wchar_t*, const wchar_t*) {
    PENDING(L"SendShortMsg");
    return 1;
}
bool CChannelProxy::GetTaxpayerList(int32_t, int32_t, BaseLib::CTString*) {
    PENDING(L"GetTaxpayerList");
    return false;
}
bool CChannelProxy::UpdateCollectionPeriod(CActivity*) {
    PENDING(L"UpdateCollectionPeriod");
    return false;
}
