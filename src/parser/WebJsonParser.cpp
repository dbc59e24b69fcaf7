#include "parser/WebJsonParser.h"

// Placeholder bodies until the reader lands; they fail safely.
bool CWebJsonParser::ReadContent(const std::wstring&, Json::Value&) { return false; }
bool CWebJsonParser::ParseHead(const Json::Value&, std::wstring&, std::wstring&, std::wstring&) { return false; }
std::wstring CWebJsonParser::GetJsonStringValue(const Json::Value&, const std::wstring&) { return {}; }
int32_t CWebJsonParser::GetJsonIntValue(const Json::Value&, const std::wstring&) { return 0; }
bool CWebJsonParser::GetActivityList(const Json::Value&, int32_t, BaseLib::CList<CActivity>&, int32_t&) { return false; }
void CWebJsonParser::GetRuleInfo(CActivity*, const Json::Value&) {}
void CWebJsonParser::GetFileInfo(CActivity*, const Json::Value&) {}
bool CWebJsonParser::GetFeedBackInfo(const Json::Value&, int32_t, BaseLib::CList<CFeedBackInfo>&, int32_t&) { return false; }
void CWebJsonParser::GetFileInfo(const Json::Value&, CFeedBackInfo*) {}
bool CWebJsonParser::ParseAndUpdateRemoteFileID(const Json::Value&, BaseLib::CList<CUploadFileInfo>&) { return false; }
bool CWebJsonParser::ParseAndUpdateRemoteFileID(const Json::Value&, BaseLib::CList<CFormFileInfo>&) { return false; }
bool CWebJsonParser::GetFileDesc(const BaseLib::CList<CFileInfo>&, std::wstring&) { return true; }
std::wstring CWebJsonParser::ParseFormName(const std::wstring&) { return {}; }
void CWebJsonParser::ParseFileNameExt(const std::wstring&, std::wstring&, std::wstring&) {}
bool CWebJsonParser::GetActivityHistory(const Json::Value&, int32_t& eventType, BaseLib::CList<UploadHistoryInfo>&, BaseLib::CList<CDownLoadFileInfo>&) { eventType = 0; return false; }
std::wstring CWebJsonParser::ParseDivision(const std::wstring&) { return {}; }
bool CWebJsonParser::ParseCollectionPeriod(const Json::Value&, const std::wstring&, std::wstring&, std::wstring&) { return false; }
