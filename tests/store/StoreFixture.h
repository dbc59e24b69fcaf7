// A content store over a temporary copy of the built module folder: the real
// catalog and template database, a current user whose database is a fresh
// copy of the template, and helpers to write activities through the catalog,
// edit the catalog and read rows back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "config/ConfigData.h"
#include "platform/sqlite/CppSQLite3DBU.h"
#include "shared/ShareInfo.h"
#include "skiffline/Records.h"

class StoreTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* kAccount = L"acct1";
    static constexpr const wchar_t* kTaxpayer = L"91330000TAX";

    void SetUp() override;
    void TearDown() override;

    // Stores a copy of the activity with its rules and download files through
    // the store's writer (AddActivity); returns its record id.
    int32_t StoreActivity(const CActivity& activity, const std::wstring& taxpayerNo = kTaxpayer);
    // A realistic activity: two rules, two download files (one a form).
    static CActivity* SampleActivity(int32_t activityId, int32_t origin = 0);

    // Catalog edits: drop a row, or give it another statement.
    void RemoveStatement(const std::wstring& id);
    void ReplaceStatement(const std::wstring& id, const std::wstring& sql);

    // The column "v" of the first row of a query on the user's database ("" when none).
    std::wstring Scalar(const std::wstring& sql, const SqlArgs& args = SqlArgs());
    int32_t Count(const std::wstring& table);

    std::wstring ModuleDir() const { return fixture.ModuleDir(); }

    testing_support::ModuleFixture fixture;
    std::wstring dbName;
};
