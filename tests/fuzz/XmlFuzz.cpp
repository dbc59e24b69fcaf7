// The XML reader on any file, with the module's own queries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/base/Text.h"
#include "platform/base/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring path = Text::FromUtf8(fuzzing::WriteInput("document.xml", data, size));
    Generic::CXml document;
    // A file the reader refuses is a normal outcome, so the run ends without a failure.
    if (!document.Open(path)) return 0;
    // The node is used without testing whether it was found, so queries that match nothing are
    // exercised as well. The values themselves are dropped.
    document.SelectSingleNode(L"//timeout").GetValue(10000);
    document.SelectSingleNode(L"//NoticeAppID").GetValue(L"");
    document.SelectSingleNode(L"//taxBureau/channelServer").GetAttribute(L"addr", L"");
    for (const wchar_t* query :
         {L"//row", L"//row[@ProcessType='10']", L"/cellformData/records/record[@error='0']"}) {
        Generic::CXmlNodes rows = document.SelectNodes(query);
        // At most 1000 rows per query, so a document with very many rows cannot stretch a single
        // run.
        for (int i = 0; i < rows.GetCount() && i < 1000; ++i) {
            Generic::CXmlNode row = rows.GetItem(i);
            row.GetAttribute(L"id", L"");
            row.GetAttribute(L"value", L"");
            row.GetValue(0);
        }
    }
    return 0;
}
