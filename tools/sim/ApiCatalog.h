// The API paths the simulator answers, by the API ids of the module's
// WebAPI.xml. Built-in paths match the deployed catalog; a deployment's own
// WebAPI.xml can replace them, so the simulator follows an edited catalog.
#pragma once

#include <map>
#include <set>
#include <string>

namespace sim {

class ApiCatalog {
public:
    ApiCatalog();
    // Reads every row of a WebAPI.xml over the built-in paths.
    bool Load(const std::string& file, std::string& error);
    std::string Path(const std::string& id) const;
    const std::map<std::string, std::string>& All() const { return m_paths; }

private:
    std::map<std::string, std::string> m_paths;
    std::set<std::string> m_loaded;
};

// Channel-server prefix of an origin under the simulator's one address:
// the origin's element name of channel.xml ("/taxBureau", "/kestrel",
// "/localTaxBureau"); its file server is the prefix followed by "/files".
std::string OriginPrefix(int origin);
std::string OriginElement(int origin);

}  // namespace sim
