// Points a module folder's channel.xml at the simulator: every origin's
// channel server at base + "/<origin element>" and its file server at that
// + "/files". Other settings of an existing file are kept; the scenario's
// "channel" settings (ChannelId, AccessType, NoticeAppID) replace theirs.
#pragma once

#include <json/json.h>

#include <string>

namespace sim {

bool WriteChannelXml(const std::string& file, const std::string& base, const Json::Value& channelSettings,
                     std::string& error);

}  // namespace sim
