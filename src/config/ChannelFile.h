// What the module reads from one version of channel.xml. The scalars read
// at every request are taken out once per version; the document is kept for
// the lookups whose element name is known only at the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Xml.h"

struct ChannelFile {
    bool exists = false;  // false: there is no channel.xml (nothing else is set)
    Generic::CXml document;
    int32_t timeOut = 10000;  // //timeout, 10000 when absent or not a number
    std::wstring noticeAppId;
};

// Null when the file is there but does not parse. A missing file, one that
// does not parse and one that names no channel server are a problem.
std::shared_ptr<const ChannelFile> ReadChannelFile(const std::wstring& path, bool exists, std::wstring& problem);
