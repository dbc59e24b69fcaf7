/*
 * Parses channel.xml into a shared read-only record, taking two scalars out up front and keeping
 * the document for later XPath lookups. A file without a server address is reported in the problem
 * text, yet its record is still returned.
 */
#include "config/ChannelFile.h"

namespace {

bool NamesAChannelServer(const Generic::CXml& document) {
    for (const wchar_t* xpath : {L"/root/taxBureau/channelServer", L"/root/kestrel/channelServer",
                                 L"/root/localTaxBureau/channelServer"})
        if (!document.SelectSingleNode(xpath).GetAttribute(L"addr", L"").empty()) return true;
    return false;
}

}  // namespace

std::shared_ptr<const ChannelFile> ReadChannelFile(const std::wstring& path, bool exists, std::wstring& problem) {
    auto file = std::make_shared<ChannelFile>();
    file->exists = exists;
    if (!exists) {
        problem = L"the file is missing, so no server address is known";
        return file;
    }
    if (!file->document.Open(path)) {
        problem = file->document.Error() + L", so no server address is known";
        return nullptr;
    }
    if (!NamesAChannelServer(file->document))
        problem = L"no /root/taxBureau, /root/kestrel or /root/localTaxBureau channelServer has an addr";
    Generic::CXmlNode timeout = file->document.SelectSingleNode(L"//timeout");
    // The current value, 10000, goes in as the fallback, so text that is no number leaves the
    // timeout unchanged.
    if (!timeout.IsNull()) file->timeOut = timeout.GetValue(file->timeOut);
    Generic::CXmlNode notice = file->document.SelectSingleNode(L"//NoticeAppID");
    if (!notice.IsNull()) file->noticeAppId = notice.GetValue(L"");
    return file;
}
