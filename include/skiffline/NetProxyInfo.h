// Proxy settings; the host may hand a record of this layout to SetNetProxy.
#pragma once

#include <cstdint>

#include "skiffline/TString.h"

class NetProxyInfo {
public:
    NetProxyInfo() : mode(0), port(0) {}

    // 0: no proxy of its own; 1: the system's settings; 2: the proxy below.
    int32_t mode;
    BaseLib::CTString type;  // "http", "socks4" or "socks5"
    BaseLib::CTString server;
    int32_t port;
    BaseLib::CTString user;
    BaseLib::CTString password;
};
