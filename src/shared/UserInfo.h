// One user's identity and access values.
#pragma once

#include <cstdint>
#include <string>

struct UserInfo {
    std::wstring groupId;
    std::wstring account;
    std::wstring personId;
    std::wstring position;
    std::wstring taxpayerNo;  // the account when userType is 2
    std::wstring token;
    std::wstring appKey;
    int32_t userType = 3;  // 3 never set; 0 a taxpayer number was given; 2 none was given
    int32_t pullMode = 0;
    std::wstring areaCode;

    // Stores the number; an empty one stands for the account (userType 2).
    void SetTaxpayerNo(const std::wstring& number);
};
