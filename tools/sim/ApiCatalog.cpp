/*
 * Maps API ids to URL paths, and origin numbers to the element names and path prefixes that stand
 * for them. The constructor fills in built-in paths, Load lays the rows of an XML file over them,
 * and Path answers from the merged map. Ids that the file does not mention keep their built-in
 * path, and ids new to the map are added.
 */
#include "ApiCatalog.h"

#include <pugixml.hpp>

namespace sim {

ApiCatalog::ApiCatalog()
    : m_paths{{"GET_ACTIVITYLIST_V1", "/channel/v1/activity/list"},
              {"GET_ACTIVITYLIST_V2", "/channel/v2/activity/list"},
              {"GET_FEEDBACK_INFO", "/channel/v1/feedback/list"},
              {"GET_HISTORY", "/channel/v1/activity/history"},
              {"GET_HISTORY_V2", "/channel/v2/activity/history"},
              {"RECEIPT", "/channel/v1/receipt"},
              {"RECEIPT_V2", "/channel/v2/receipt"},
              {"DOWNLOAD_FILE", "/file/v1/download"},
              {"GET_MAIN_PAGE", "/channel/v1/activity/mainpage"},
              {"UPLOAD_FILE_PACKAGE", "/channel/v1/file/upload"},
              {"SEND_SHORT_MSG", "/channel/v2/message/short"},
              {"GET_COLLECTION_PERIOD", "/channel/v1/collection/period"}} {}

bool ApiCatalog::Load(const std::string& file, std::string& error) {
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_file(file.c_str());
    if (!result) {
        error = file + ": " + result.description();
        return false;
    }
    for (const auto& row : doc.select_nodes("//row")) {
        std::string id = row.node().attribute("id").value();
        std::string value = row.node().attribute("value").value();
        // The first row of an id counts, as in the module.
        if (!id.empty() && !value.empty() && !m_loaded.count(id)) {
            // m_loaded tells ids read from a file from built-in ones, which a row may replace. It
            // is kept between calls, so a second Load adds new ids but does not change those the
            // first one set.
            m_paths[id] = value;
            m_loaded.insert(id);
        }
    }
    return true;
}

std::string ApiCatalog::Path(const std::string& id) const {
    auto it = m_paths.find(id);
    return it == m_paths.end() ? "" : it->second;
}

std::string OriginElement(int origin) {
    switch (origin) {
        case 0:
            return "taxBureau";
        case 1:
            return "kestrel";
        case 4:
            return "localTaxBureau";
        default:
            return "";
    }
}

// A number other than 0, 1 or 4 has an empty element name and gives just "/".
std::string OriginPrefix(int origin) { return "/" + OriginElement(origin); }

}  // namespace sim
