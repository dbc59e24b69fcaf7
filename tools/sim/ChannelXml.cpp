/*
 * Points the channel and file servers of origins 0, 1 and 4 at one base address in an XML settings
 * file. WriteChannelXml loads the file or starts a new document, changes single nodes through
 * Child, which finds or appends them, and saves under the same name. Other elements already in a
 * loaded file stay.
 */
#include "ChannelXml.h"

#include <pugixml.hpp>

#include "ApiCatalog.h"

namespace sim {
namespace {

pugi::xml_node Child(pugi::xml_node parent, const char* name) {
    pugi::xml_node node = parent.child(name);
    return node ? node : parent.append_child(name);
}

void SetText(pugi::xml_node root, const char* name, const std::string& value) {
    Child(root, name).text().set(value.c_str());
}

}  // namespace

bool WriteChannelXml(const std::string& file, const std::string& base, const Json::Value& channelSettings,
                     std::string& error) {
    pugi::xml_document doc;
    // pugixml drops comments and the declaration by default; asking for both lets them survive the
    // rewrite.
    if (!doc.load_file(file.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_declaration)) {
        doc.reset();
        doc.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
        doc.child("xml").append_attribute("encoding") = "UTF-8";
    }
    pugi::xml_node root = Child(doc, "root");
    for (int origin : {0, 1, 4}) {
        pugi::xml_node element = Child(root, OriginElement(origin).c_str());
        // With base "B", origin 1 gets "B/kestrel" and "B/kestrel/files"; a base ending in a slash
        // would double it.
        std::string channel = base + OriginPrefix(origin);
        pugi::xml_node server = Child(element, "channelServer");
        (server.attribute("addr") ? server.attribute("addr") : server.append_attribute("addr")) =
            channel.c_str();
        pugi::xml_node files = Child(element, "fileServer");
        (files.attribute("addr") ? files.attribute("addr") : files.append_attribute("addr")) =
            (channel + "/files").c_str();
    }
    // A timeout already in the file is kept, while the settings below overwrite theirs when given
    // as strings.
    if (!root.child("timeout")) SetText(root, "timeout", "10000");
    for (const char* name : {"ChannelId", "AccessType", "NoticeAppID"})
        if (channelSettings[name].isString()) SetText(root, name, channelSettings[name].asString());
    if (!doc.save_file(file.c_str(), "  ", pugi::format_default, pugi::encoding_utf8)) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

}  // namespace sim
