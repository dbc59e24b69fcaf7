// The content records shared by the host and the module. Member order and
// member types are the host contract: do not reorder.
#pragma once

#include <cstdint>

#include "skiffline/TString.h"

namespace BaseLib {

// A list of heap records it owns: clearing or destroying it deletes them.
template <typename T>
class CList {
public:
    CList() : m_owning(1) {}
    // Makes a new record for each entry, so the two lists never share one. Null entries are
    // skipped: a source of A, null, B gives a copy of size 2 with B at index 1. The copy is made
    // as a T, so an object of a class derived from T would lose its extra members.
    CList(const CList& other) : m_owning(1) {
        for (int i = 0; i < other.m_array.GetSize(); ++i) {
            const T* item = static_cast<const T*>(other.m_array.GetAt(i));
            if (item) Add(new T(*item));
        }
    }
    // Copying the pointers memberwise would leave two lists deleting the same records.
    CList& operator=(const CList&) = delete;
    virtual ~CList() { Clear(); }

    // On true the list owns the item, which must come from new and be in no other owning list, nor
    // twice in this one, or it is deleted twice. On false the array could not grow and the item
    // still belongs to the caller.
    bool Add(T* item) { return m_array.Add(item); }
    // The pointer is borrowed and is good until the record is deleted, at the latest by Clear or
    // the destructor. An index out of range gives null.
    T* GetAt(int index) const { return static_cast<T*>(m_array.GetAt(index)); }
    int GetSize() const { return m_array.GetSize(); }
    // Works beneath the ownership rule: Remove or Empty on this array drops pointers without
    // deleting the records, so the caller must take them over first. Pointers added here must be
    // of type T, since GetAt and Clear cast them back unchecked.
    CStdPtrArray& GetArray() { return m_array; }
    const CStdPtrArray& GetArray() const { return m_array; }
    bool IsOwning() const { return m_owning != 0; }

    void Clear() {
        if (m_owning) {
            // The cast back to T makes delete run the record's destructor; a null entry is
            // harmless.
            for (int i = 0; i < m_array.GetSize(); ++i) delete static_cast<T*>(m_array.GetAt(i));
        }
        // Forgetting the deleted pointers makes a second Clear do nothing, which happens whenever
        // the destructor follows an explicit call.
        m_array.Empty();
    }

private:
    CStdPtrArray m_array;
    // Both constructors set this to 1 and no method changes it. It is part of the layout shared
    // with the host.
    unsigned char m_owning;
};

}  // namespace BaseLib

class CFileInfo {
public:
    // The integers need explicit zeros, as they would otherwise be indeterminate; the strings
    // start empty by themselves.
    CFileInfo() : fileId(0), remoteFileId(0), msgId(0), ruleId(0), fileState(0) {}
    CFileInfo(const CFileInfo&) = default;
    CFileInfo& operator=(const CFileInfo&) = default;
    // Virtual, so a derived record may be deleted through a CFileInfo pointer.
    virtual ~CFileInfo() = default;

    int32_t fileId;
    int32_t remoteFileId;
    int32_t msgId;
    BaseLib::CTString storedName;
    BaseLib::CTString fileType;
    BaseLib::CTString filePath;
    BaseLib::CTString fileExtType;
    BaseLib::CTString fileUrlPath;
    int32_t ruleId;
    int32_t fileState;
};

class CUploadFileInfo : public CFileInfo {
public:
    // Set in the body because a base class member cannot appear in this initializer list.
    CUploadFileInfo() : isRepeatUpload(0) { fileExtType = L"0"; }
    CUploadFileInfo(const CUploadFileInfo&) = default;
    CUploadFileInfo& operator=(const CUploadFileInfo&) = default;
    ~CUploadFileInfo() override = default;

    BaseLib::CTString uploadTime;
    BaseLib::CTString fileShowName;
    BaseLib::CTString fileShowType;
    int32_t isRepeatUpload;
};

class CFormFileInfo : public CFileInfo {
public:
    // Form files start with "1" here, where the other record types start with "0".
    CFormFileInfo() : isRepeatUpload(0) { fileExtType = L"1"; }
    CFormFileInfo(const CFormFileInfo&) = default;
    CFormFileInfo& operator=(const CFormFileInfo&) = default;
    ~CFormFileInfo() override = default;

    BaseLib::CTString templateFilePath;
    BaseLib::CTString formName;
    BaseLib::CTString uploadTime;
    int32_t isRepeatUpload;
    BaseLib::CTString templateUrlPath;
};

class CDownLoadFileInfo : public CFileInfo {
public:
    CDownLoadFileInfo() : serverFileId(0) { fileExtType = L"0"; }
    CDownLoadFileInfo(const CDownLoadFileInfo&) = default;
    CDownLoadFileInfo& operator=(const CDownLoadFileInfo&) = default;
    ~CDownLoadFileInfo() override = default;

    int32_t serverFileId;
    BaseLib::CTString fileShowName;
    BaseLib::CTString downloadTime;
    BaseLib::CTString receiptType;
};

class CFeedBackFileInfo : public CDownLoadFileInfo {
public:
    CFeedBackFileInfo() : feedbackInfoId(0) { fileExtType = L"0"; }
    CFeedBackFileInfo(const CFeedBackFileInfo&) = default;
    CFeedBackFileInfo& operator=(const CFeedBackFileInfo&) = default;
    ~CFeedBackFileInfo() override = default;

    int32_t feedbackInfoId;
    // Separate from the inherited fileShowName: code that holds the record as a CDownLoadFileInfo
    // sees just that one.
    BaseLib::CTString showName;
};

class CRequirement {
public:
    CRequirement() : ruleId(0), ruleType(0) {}

    int32_t ruleId;
    int32_t ruleType;
    BaseLib::CTString ruleValue;
};

class CFeedBackInfo {
public:
    CFeedBackInfo() : id(0), activityId(0), origin(0) {}
    CFeedBackInfo(const CFeedBackInfo& other) = default;  // the file list copies deeply
    // The file list cannot be assigned, so neither can this record; copy construction is the way
    // to duplicate it.
    CFeedBackInfo& operator=(const CFeedBackInfo&) = delete;
    ~CFeedBackInfo() = default;

    BaseLib::CList<CFeedBackFileInfo> files;
    int32_t id;
    int32_t activityId;
    BaseLib::CTString receiverId;
    BaseLib::CTString feedbackTime;
    BaseLib::CTString feedbackDesc;
    BaseLib::CTString feedbackType;
    int32_t origin;
};

class CActivity {
public:
    // A fresh activity counts as valid and unread until someone sets the flags.
    CActivity()
        : id(0),
          activityId(0),
          deficitActivityId(0),
          origin(0),
          validState(true),
          readState(false),
          handleState(0) {}
    CActivity(const CActivity& other) = default;  // the lists copy deeply
    // To update an existing activity use CopyFields, which leaves the target's own lists in place.
    CActivity& operator=(const CActivity&) = delete;
    // The list destructors run afterwards and find nothing left to delete.
    ~CActivity() {
        downloadFiles.Clear();
        uploadFiles.Clear();
        formFiles.Clear();
        requirements.Clear();
        feedbacks.Clear();
    }

    // Copies every member but the lists and reservedText; a null source does nothing.
    void CopyFields(const CActivity* source) {
        if (!source) return;
        // The members are listed by hand, so a new one must be added here and, if it is a number
        // or flag, to the constructor. The copy constructor picks it up by itself.
        id = source->id;
        activityId = source->activityId;
        activityName = source->activityName;
        appId = source->appId;
        bizType = source->bizType;
        publishDeptId = source->publishDeptId;
        publishTime = source->publishTime;
        validStartDate = source->validStartDate;
        validEndDate = source->validEndDate;
        appointment = source->appointment;
        receiverId = source->receiverId;
        mainPageType = source->mainPageType;
        deficitActivityId = source->deficitActivityId;
        description = source->description;
        origin = source->origin;
        validState = source->validState;
        readState = source->readState;
        handleState = source->handleState;
    }

    BaseLib::CList<CDownLoadFileInfo> downloadFiles;
    BaseLib::CList<CUploadFileInfo> uploadFiles;
    BaseLib::CList<CFormFileInfo> formFiles;
    BaseLib::CList<CRequirement> requirements;
    // Ownership nests here: each feedback owns its files. Copying an activity that has 2 feedbacks
    // with 3 files each creates 8 records for this list.
    BaseLib::CList<CFeedBackInfo> feedbacks;
    int32_t id;
    int32_t activityId;
    BaseLib::CTString activityName;
    BaseLib::CTString appId;
    BaseLib::CTString bizType;
    BaseLib::CTString publishDeptId;
    BaseLib::CTString reservedText;
    BaseLib::CTString publishTime;
    BaseLib::CTString validStartDate;
    BaseLib::CTString validEndDate;
    BaseLib::CTString appointment;
    BaseLib::CTString receiverId;
    BaseLib::CTString mainPageType;
    int32_t deficitActivityId;
    BaseLib::CTString description;
    int32_t origin;
    // The two flags sit together ahead of a 32-bit member, so widening either one would move
    // handleState and break the shared layout.
    bool validState;
    bool readState;
    int32_t handleState;
};

// One file that the server says was uploaded for an activity.
class UploadHistoryInfo {
public:
    UploadHistoryInfo() : fileId(0), ruleId(0) {}

    int32_t fileId;
    int32_t ruleId;
    BaseLib::CTString filePath;
    BaseLib::CTString fileName;
    BaseLib::CTString uploadTime;
};
