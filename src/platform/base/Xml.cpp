#include "platform/base/Xml.h"

#include <cerrno>
#include <cstring>

#include "platform/os/FileSystem.h"
#include "platform/base/Text.h"

namespace Generic {

namespace {
std::string U8(const wchar_t* text) { return Text::ToUtf8(text ? text : L""); }
}  // namespace

std::wstring CXmlNode::GetValue(const wchar_t* defaultValue) const {
    if (!m_node) return defaultValue ? defaultValue : L"";
    // An existing node without text gives an empty string; the default stands only for a missing
    // node.
    return Text::FromUtf8(m_node.text().get());
}

int32_t CXmlNode::GetValue(int32_t defaultValue) const {
    if (!m_node) return defaultValue;
    int32_t value;
    return Text::ParseInt(Text::FromUtf8(m_node.text().get()), value) ? value : defaultValue;
}

std::wstring CXmlNode::GetAttribute(const wchar_t* name, const wchar_t* defaultValue) const {
    pugi::xml_attribute attr = m_node ? m_node.attribute(U8(name).c_str()) : pugi::xml_attribute();
    if (!attr) return defaultValue ? defaultValue : L"";
    return Text::FromUtf8(attr.value());
}

bool CXmlNode::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (!m_node) return false;
    std::string key = U8(name);
    pugi::xml_attribute attr = m_node.attribute(key.c_str());
    if (!attr) attr = m_node.append_attribute(key.c_str());
    return attr.set_value(U8(value).c_str());
}

bool CXmlNode::RemoveAttribute(const wchar_t* name) {
    return m_node && m_node.remove_attribute(U8(name).c_str());
}

bool CXmlNode::SetValue(const wchar_t* value) { return m_node && m_node.text().set(U8(value).c_str()); }

CXmlNode CXmlNodes::GetItem(int index) const {
    if (index < 0 || index >= GetCount()) return CXmlNode();
    // An XPath match on an attribute, such as //a/@b, is counted by GetCount but gives a null node
    // here.
    return CXmlNode(m_nodes[static_cast<size_t>(index)].node());
}

int CXml::Open(const std::wstring& path) {
    m_path = path;
    m_error.clear();
    std::string bytes;
    if (!FileSys::ReadFile(path, bytes)) {
        m_error = L"it cannot be read: " + FileSys::ErrorText(errno);
        return 0;
    }
    pugi::xml_parse_result result =
        m_doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        m_error = L"it is no well-formed XML: " + Text::FromUtf8(result.description()) + L" at byte " +
                  std::to_wstring(result.offset);
    return result ? 1 : 0;
}

CXmlNode CXml::SelectSingleNode(const std::wstring& xpath) const {
    try {
        pugi::xpath_node found = m_doc.select_node(Text::ToUtf8(xpath).c_str());
        return CXmlNode(found.node());
    } catch (const pugi::xpath_exception&) {
        return CXmlNode();
    }
}

CXmlNodes CXml::SelectNodes(const std::wstring& xpath) const {
    try {
        return CXmlNodes(m_doc.select_nodes(Text::ToUtf8(xpath).c_str()));
    } catch (const pugi::xpath_exception&) {
        return CXmlNodes();
    }
}

int CXml::Save(const wchar_t* path) const {
    std::wstring target = path ? std::wstring(path) : m_path;
    if (target.empty()) return 0;
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } writer;
    // The tree is serialised in memory first and written in one go, as UTF-8 whatever encoding was
    // read.
    m_doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return FileSys::WriteFileAtomic(target, writer.out) ? 1 : 0;
}

}  // namespace Generic
