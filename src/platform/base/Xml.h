// XML documents on pugixml with XPath 1.0. A node or node list handed out
// stays valid while its document lives. A file that does not parse does not open.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>

namespace Generic {

class CXmlNode {
public:
    CXmlNode() = default;
    explicit CXmlNode(pugi::xml_node node) : m_node(node) {}

    bool IsNull() const { return !m_node; }
    std::wstring GetValue(const wchar_t* defaultValue) const;
    // The node text read as a decimal integer, or the default when it is not one.
    int32_t GetValue(int32_t defaultValue) const;
    std::wstring GetAttribute(const wchar_t* name, const wchar_t* defaultValue) const;
    bool SetAttribute(const wchar_t* name, const wchar_t* value);
    bool RemoveAttribute(const wchar_t* name);
    bool SetValue(const wchar_t* value);

private:
    pugi::xml_node m_node;
};

class CXmlNodes {
public:
    CXmlNodes() = default;
    explicit CXmlNodes(pugi::xpath_node_set nodes) : m_nodes(std::move(nodes)) {}

    int GetCount() const { return static_cast<int>(m_nodes.size()); }
    // A null node when the index is out of range.
    CXmlNode GetItem(int index) const;

private:
    pugi::xpath_node_set m_nodes;
};

class CXml {
public:
    // Nonzero when the file was read and parsed.
    int Open(const std::wstring& path);
    // Why the last Open failed (the system's reason, or the parser's and where); empty after a success.
    std::wstring Error() const { return m_error; }
    // A null node when nothing matches or the expression is invalid.
    CXmlNode SelectSingleNode(const std::wstring& xpath) const;
    CXmlNodes SelectNodes(const std::wstring& xpath) const;
    // Null path: the file it was opened from. Written through a temporary file.
    int Save(const wchar_t* path = nullptr) const;

private:
    pugi::xml_document m_doc;
    std::wstring m_path;
    std::wstring m_error;
};

}  // namespace Generic
