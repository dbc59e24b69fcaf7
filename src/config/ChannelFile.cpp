#include "config/ChannelFile.h"

std::shared_ptr<const ChannelFile> ReadChannelFile(const std::wstring& path, bool exists) {
    auto file = std::make_shared<ChannelFile>();
    file->exists = exists;
    if (!exists) return file;
    if (!file->document.Open(path)) return nullptr;
    Generic::CXmlNode timeout = file->document.SelectSingleNode(L"//timeout");
    if (!timeout.IsNull()) file->timeOut = timeout.GetValue(file->timeOut);
    Generic::CXmlNode notice = file->document.SelectSingleNode(L"//NoticeAppID");
    if (!notice.IsNull()) file->noticeAppId = notice.GetValue(L"");
    return file;
}
