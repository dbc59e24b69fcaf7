/*
 * SetTaxpayerNo reads account for an empty number, so set account first.
 */
#include "shared/UserInfo.h"

void UserInfo::SetTaxpayerNo(const std::wstring& number) {
    taxpayerNo = number;
    if (number.empty()) {
        userType = 2;
        taxpayerNo = account;
    } else {
        userType = 0;
    }
}
