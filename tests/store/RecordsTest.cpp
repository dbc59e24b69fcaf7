// Copy and destruction of the content records and their owning lists.
#include <gtest/gtest.h>

#include <memory>

#include "skiffline/Records.h"

namespace {

// Checks that copied records own their parts separately, that lists cope with null entries and
// that new records start with known values. The sample activity built here has two download files
// and one feedback with a file of its own, so a copy has to go two levels deep to be complete. The
// owning lists take over the raw pointers added to them, and the caller owns the returned
// activity, which the tests hold in a unique_ptr.
CActivity* ActivityWithParts() {
    CActivity* activity = new CActivity();
    activity->id = 7;
    activity->activityName = L"通知";
    activity->reservedText = L"kept";
    for (int i = 0; i < 2; ++i) {
        CDownLoadFileInfo* file = new CDownLoadFileInfo();
        file->serverFileId = 10 + i;
        file->fileShowName = i == 0 ? L"a.pdf" : L"b.pdf";
        activity->downloadFiles.Add(file);
    }
    CFeedBackInfo* feedback = new CFeedBackInfo();
    feedback->feedbackDesc = L"accepted";
    CFeedBackFileInfo* attached = new CFeedBackFileInfo();
    attached->showName = L"receipt.pdf";
    attached->feedbackInfoId = 3;
    feedback->files.Add(attached);
    activity->feedbacks.Add(feedback);
    return activity;
}

}  // namespace

TEST(Records, CopyOfAnActivityOwnsNewEqualRecordsAndLeavesTheSourceIntact) {
    std::unique_ptr<CActivity> source(ActivityWithParts());
    {
        // The inner scope destroys the copy before the source is read again, so a record shared by
        // both would be read after its deletion.
        CActivity copy(*source);
        ASSERT_EQ(copy.downloadFiles.GetSize(), 2);
        ASSERT_EQ(copy.feedbacks.GetSize(), 1);
        for (int i = 0; i < 2; ++i) {
            // Equal values are not enough: both lists delete their entries, so a shared pointer
            // would be deleted twice.
            EXPECT_NE(copy.downloadFiles.GetAt(i), source->downloadFiles.GetAt(i));
            EXPECT_EQ(copy.downloadFiles.GetAt(i)->serverFileId,
                      source->downloadFiles.GetAt(i)->serverFileId);
            EXPECT_EQ(copy.downloadFiles.GetAt(i)->fileShowName,
                      source->downloadFiles.GetAt(i)->fileShowName);
        }
        CFeedBackInfo* copied = copy.feedbacks.GetAt(0);
        EXPECT_NE(copied, source->feedbacks.GetAt(0));
        ASSERT_EQ(copied->files.GetSize(), 1);
        // The files inside a feedback need their own copies too; copying only the outer record
        // would leave both feedbacks owning the same file.
        EXPECT_NE(copied->files.GetAt(0), source->feedbacks.GetAt(0)->files.GetAt(0));
        EXPECT_EQ(copied->files.GetAt(0)->showName, BaseLib::CTString(L"receipt.pdf"));
        EXPECT_TRUE(copy.downloadFiles.IsOwning());
        EXPECT_EQ(copy.reservedText, BaseLib::CTString(L"kept"));
    }
    // The copy is gone; the source's records must still be whole (ASan checks the reads).
    EXPECT_EQ(source->downloadFiles.GetAt(1)->fileShowName, BaseLib::CTString(L"b.pdf"));
    EXPECT_EQ(source->feedbacks.GetAt(0)->files.GetAt(0)->feedbackInfoId, 3);
}

TEST(Records, FieldCopyTakesTheRowValuesButNeitherListsNorReservedText) {
    std::unique_ptr<CActivity> source(ActivityWithParts());
    CActivity target;
    // A null source is accepted and changes nothing, so id keeps its initial 0.
    target.CopyFields(nullptr);
    EXPECT_EQ(target.id, 0);
    target.CopyFields(source.get());
    EXPECT_EQ(target.id, 7);
    EXPECT_EQ(target.activityName, BaseLib::CTString(L"通知"));
    // The copy constructor does carry reservedText over, as the test above shows; CopyFields
    // leaves the target's own value alone.
    EXPECT_TRUE(target.reservedText.IsEmpty());
    EXPECT_EQ(target.downloadFiles.GetSize(), 0);
}

TEST(Records, NullEntriesAreSkippedWhenAListIsCopiedClearedOrDestroyed) {
    auto* list = new BaseLib::CList<CFileInfo>();
    list->Add(new CUploadFileInfo());
    // The null goes straight into the underlying array, between two real records, so the copy has
    // to step over it and go on: three entries give a copy of two.
    list->GetArray().Add(nullptr);
    list->Add(new CFormFileInfo());  // deleted through CFileInfo*: the virtual destructor runs
    BaseLib::CList<CFileInfo> copy(*list);
    EXPECT_EQ(copy.GetSize(), 2);
    list->Clear();
    EXPECT_EQ(list->GetSize(), 0);
    // The list is filled again after Clear, this time with a null at the end, so that the
    // destructor meets one as well.
    list->Add(new CDownLoadFileInfo());
    list->GetArray().Add(nullptr);
    // Nothing is asserted after this; a null dereference or a double delete would show as a crash
    // or a sanitizer report.
    delete list;
}

TEST(Records, FreshRecordsCarryTheirInitialValues) {
    struct Case {
        std::unique_ptr<CFileInfo> file;
        const wchar_t* extType;
    };
    // A plain array builds its elements in place; a vector's initializer list would have to copy
    // the unique_ptrs, which cannot be copied.
    Case cases[] = {{std::make_unique<CFileInfo>(), L""},
                    {std::make_unique<CUploadFileInfo>(), L"0"},
                    {std::make_unique<CFormFileInfo>(), L"1"},
                    {std::make_unique<CDownLoadFileInfo>(), L"0"},
                    {std::make_unique<CFeedBackFileInfo>(), L"0"}};
    for (const Case& c : cases) {
        // The value is read through the base pointer, so it shows what each derived constructor
        // left in the shared field: \"1\" for a form file, empty for the plain base.
        EXPECT_EQ(c.file->fileExtType, BaseLib::CTString(c.extType));
        EXPECT_EQ(c.file->fileId, 0);
        EXPECT_EQ(c.file->fileState, 0);
    }
    CActivity activity;
    EXPECT_TRUE(activity.validState);
    EXPECT_FALSE(activity.readState);
    EXPECT_EQ(activity.handleState, 0);
    EXPECT_EQ(activity.deficitActivityId, 0);
    EXPECT_TRUE(activity.requirements.IsOwning());
    CFeedBackInfo feedback;
    EXPECT_EQ(feedback.origin, 0);
    EXPECT_TRUE(feedback.files.IsOwning());
}
