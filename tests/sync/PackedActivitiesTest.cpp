// Packed notices over many blocks: every record back, in order, after those
// the list already held, with texts of every length (empty, one character,
// longer than a block) and every code unit as it was (at the edges of each
// byte count, a lone surrogate, the extremes of wchar_t), and nothing left
// packed after.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "sync/PackedActivities.h"

TEST(PackedActivitiesTest, RecordsComeBackInOrderAcrossBlocksAndNothingStaysPacked) {
    auto text = [](int i, size_t length) { return std::wstring(length, static_cast<wchar_t>(L'a' + i % 26)); };
    auto lengthOf = [](int i) -> size_t { return i == 700 ? 40000 : static_cast<size_t>(i % 53); };
    const std::wstring units{0, 0x7f, 0x80, 0x3fff, 0x4000, 0xd800, 0xffff, WCHAR_MIN, WCHAR_MAX, L'z'};
    CPackedActivities packed;
    const int count = 3000;  // some 20 blocks
    for (int i = 0; i < count; ++i) {
        CActivity activity;
        activity.id = i + 1;
        activity.activityId = -i;
        activity.readState = i % 2 == 1;
        activity.activityName = text(i, lengthOf(i));
        activity.description = text(i + 1, lengthOf(i + 1));
        activity.reservedText = L"not copied";
        activity.appointment = units;
        packed.Add(activity);
    }
    EXPECT_EQ(packed.Count(), static_cast<size_t>(count));

    BaseLib::CList<CActivity> list;
    list.Add(new CActivity());
    packed.MoveInto(list);
    ASSERT_EQ(list.GetSize(), count + 1);
    for (int i = 0; i < count; ++i) {
        const CActivity& got = *list.GetAt(i + 1);
        SCOPED_TRACE(i);
        ASSERT_EQ(got.id, i + 1);
        ASSERT_EQ(got.activityId, -i);
        ASSERT_EQ(got.readState, i % 2 == 1);
        ASSERT_EQ(got.activityName.Str(), text(i, lengthOf(i)));
        ASSERT_EQ(got.description.Str(), text(i + 1, lengthOf(i + 1)));
        ASSERT_EQ(got.appointment.Str(), units);
        ASSERT_TRUE(got.reservedText.IsEmpty());
    }
    EXPECT_EQ(packed.Count(), 0u);
    packed.MoveInto(list);
    EXPECT_EQ(list.GetSize(), count + 1);
}

// A record takes the room its characters need, not their worst case: long
// texts of one-byte characters leave their blocks nearly full.
TEST(PackedActivitiesTest, LongTextsTakeTheRoomTheyNeed) {
    CPackedActivities packed;
    for (size_t length : {5000, 14000, 20000, 60000, 100}) {
        CActivity activity;
        activity.description = std::wstring(length, L'x');
        activity.activityName = std::wstring(length / 10, L'\u7a0e');  // three bytes each
        packed.Add(activity);
    }
    const size_t characters = (5000 + 14000 + 20000 + 60000 + 100) * 11 / 10;
    EXPECT_LT(packed.Bytes(), characters * 2) << "reserved " << packed.Bytes() << " for " << characters;
}

// Every field CopyFields copies comes back as CopyFields gives it, each to
// its own field: a value distinct per field shows one packed into another.
TEST(PackedActivitiesTest, EveryCopiedFieldComesBackAsCopyFieldsGivesIt) {
    const std::vector<BaseLib::CTString CActivity::*> texts = {
        &CActivity::activityName, &CActivity::appId,          &CActivity::bizType,
        &CActivity::publishDeptId, &CActivity::publishTime,   &CActivity::validStartDate,
        &CActivity::validEndDate, &CActivity::appointment,    &CActivity::receiverId,
        &CActivity::mainPageType, &CActivity::description,    &CActivity::reservedText};
    const std::vector<int32_t CActivity::*> numbers = {&CActivity::id, &CActivity::activityId,
                                                       &CActivity::deficitActivityId, &CActivity::origin,
                                                       &CActivity::handleState};
    const std::vector<bool CActivity::*> flags = {&CActivity::validState, &CActivity::readState};
    CPackedActivities packed;
    std::vector<std::unique_ptr<CActivity>> expected;
    for (int n = 0; n < 2; ++n) {
        CActivity source;
        for (size_t i = 0; i < texts.size(); ++i)
            source.*texts[i] = L"field " + std::to_wstring(i) + L" of " + std::to_wstring(n) + L" \u7a0e";
        for (size_t i = 0; i < numbers.size(); ++i)
            source.*numbers[i] = (n ? -1 : 1) * static_cast<int32_t>(1000 * (i + 1) + n);
        for (size_t i = 0; i < flags.size(); ++i) source.*flags[i] = (i + n) % 2 == 0;
        packed.Add(source);
        expected.emplace_back(new CActivity());
        expected.back()->CopyFields(&source);
    }
    BaseLib::CList<CActivity> list;
    packed.MoveInto(list);
    ASSERT_EQ(list.GetSize(), 2);
    for (int n = 0; n < 2; ++n) {
        const CActivity& got = *list.GetAt(n);
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(got.*texts[i], expected[n].get()->*texts[i]) << "text " << i << " of " << n;
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(got.*numbers[i], expected[n].get()->*numbers[i]) << "number " << i << " of " << n;
        for (size_t i = 0; i < flags.size(); ++i)
            EXPECT_EQ(got.*flags[i], expected[n].get()->*flags[i]) << "flag " << i << " of " << n;
    }
}
