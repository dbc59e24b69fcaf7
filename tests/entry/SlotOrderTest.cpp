// The host calls the facade by slot number, so each operation of the public
// header must sit in its slot of the table whatever the compiler (overloads
// are where compilers differ). The table below has one distinctly named
// operation per slot, which every compiler lays out in declaration order;
// a call made through the header on it reports the slot the header used.
#include <gtest/gtest.h>

#include "skiffline/IChannelProxy.h"

namespace {

using BaseLib::CList;
using BaseLib::CTString;
using Text = const wchar_t*;

// Stands in for the facade's table: a call compiled against the public header lands in one of
// these functions, which notes its own number through Hit. Parameter and return types have to
// follow those of the header's operation in the same slot, since the caller passes arguments and
// takes the result by the header's signature. Inserting or moving a line here shifts every later
// slot.
class SlotTable {
public:
    virtual bool s0(Text, Text, Text, Text, Text, Text, Text) { return Hit(0); }
    virtual bool s1(Text, CTString*) { return Hit(1); }
    virtual bool s2(int32_t, int32_t, int32_t, int32_t) { return Hit(2); }
    virtual bool s3(CFeedBackFileInfo*, int32_t) { return Hit(3); }
    virtual bool s4(CFormFileInfo*, int32_t) { return Hit(4); }
    virtual bool s5(CUploadFileInfo*, int32_t) { return Hit(5); }
    virtual bool s6(CDownLoadFileInfo*, int32_t) { return Hit(6); }
    virtual bool s7(int32_t, Text, CList<CFormFileInfo>*, int32_t) { return Hit(7); }
    virtual bool s8(int32_t, Text, CList<CUploadFileInfo>*, int32_t) { return Hit(8); }
    virtual bool s9(CFormFileInfo*) { return Hit(9); }
    virtual bool s10(CUploadFileInfo*) { return Hit(10); }
    virtual bool s11(Text, CUploadFileInfo*) { return Hit(11); }
    virtual bool s12(Text, CUploadFileInfo*) { return Hit(12); }
    virtual bool s13(CFormFileInfo*) { return Hit(13); }
    virtual bool s14(CFormFileInfo*, int32_t) { return Hit(14); }
    virtual bool s15(int32_t) { return Hit(15); }
    virtual bool s16(Text, CFormFileInfo*) { return Hit(16); }
    virtual bool s17(Text, CActivity*) { return Hit(17); }
    virtual bool s18(Text, int32_t, CTString*) { return Hit(18); }
    virtual bool s19(Text, CList<CDownLoadFileInfo>*) { return Hit(19); }
    virtual bool s20(int32_t, Text, int32_t, int32_t*, CList<UploadHistoryInfo>*, CList<CDownLoadFileInfo>*) {
        return Hit(20);
    }
    virtual bool s21(int32_t, Text, Text, int32_t, int32_t) { return Hit(21); }
    virtual bool s22(Text, int32_t) { return Hit(22); }
    virtual bool s23(Text, int32_t) { return Hit(23); }
    // Slots 24 and 25 are the two GetRemoteData overloads, the five-argument one first. If a
    // compiler laid them out the other way round, CallSlot(proxy, 24) would leave 25 in hit and
    // the test would show both numbers.
    virtual void s24(Text, Text, Text, int32_t, Text) { Hit(24); }
    virtual void s25(Text, Text, Text) { Hit(25); }
    virtual void s26(NetProxyInfo*) { Hit(26); }
    virtual bool s27(IChannelNotifyHandler*) { return Hit(27); }
    virtual bool s28(IChannelNotifyHandler*) { return Hit(28); }
    virtual bool s29(IChannelNotifyHandler*) { return Hit(29); }
    // Hit returns true in every case, so the result is 0; the conditional only lets the recording
    // sit inside the return expression. The next slot uses the same form.
    virtual int32_t s30(Text, Text, Text) { return Hit(30) ? 0 : 1; }
    virtual Text s31() { return Hit(31) ? L"" : nullptr; }
    virtual bool s32(int32_t, int32_t, CTString*) { return Hit(32); }
    virtual void s33(CStringT&) { Hit(33); }
    virtual void s34(CStringT&, CStringT&, CStringT&, CStringT&, CStringT&, CStringT&) { Hit(34); }
    virtual bool s35(Text, Text, int32_t, CList<CActivity>*) { return Hit(35); }
    // The caller destroys the CStringT it expects to get back, so this slot has to construct a
    // real one and cannot merely record the hit.
    virtual CStringT s36() {
        Hit(36);
        return CStringT();
    }
    virtual bool s37(CActivity*) { return Hit(37); }
    virtual void s38(IChannelNotifyHandler*) { Hit(38); }

    // -1 is no slot number, so it shows that no function of the table was reached.
    int hit = -1;

protected:
    ~SlotTable() = default;  // like the facade: no destructor slot

private:
    bool Hit(int slot) {
        hit = slot;
        return true;
    }
};

// The same probe for the three callbacks of the notify handler, which has a table of its own and
// so counts from 0 again.
class HandlerSlots {
public:
    virtual bool s0(Text, Text, int32_t, CList<CActivity>*) { return Hit(0); }
    virtual bool s1(int32_t, Text, int32_t, int32_t) { return Hit(1); }
    virtual void s2(Text) { Hit(2); }

    int hit = -1;

protected:
    ~HandlerSlots() = default;

private:
    bool Hit(int slot) {
        hit = slot;
        return true;
    }
};

// The bases have protected destructors, so the tests need these derived types to create and
// destroy a table. They add no virtual function, which leaves the inherited slots as they are.
class Table final : public SlotTable {};
class Handlers final : public HandlerSlots {};

// Through a volatile pointer, so the compiler cannot see through the cast.
template <typename Interface, typename Object>
Interface* Seen(Object* object) {
    // Going through void* leaves the address unchanged, where a cast between related classes could
    // adjust it. The interface pointer then finds the object's own table pointer at the start of
    // the object.
    void* volatile opaque = object;
    return static_cast<Interface*>(opaque);
}

// The sanitizer's type check would rightly object to the cast: the calls are
// the probe.
#if defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
void CallSlot(IChannelProxy* proxy, int slot) {
    // A real string, because slots 33 and 34 take references, which cannot be null. The other
    // arguments may be null or zero, as the functions of the table never read them.
    CStringT s;
    // Typed null pointers pick the overload. A bare nullptr would fit all four DownloadFile
    // operations and not compile, while feedback selects slot 3 and form slot 4.
    CFeedBackFileInfo* feedback = nullptr;
    CFormFileInfo* form = nullptr;
    CUploadFileInfo* upload = nullptr;
    CDownLoadFileInfo* download = nullptr;
    CList<CFormFileInfo>* forms = nullptr;
    CList<CUploadFileInfo>* uploads = nullptr;
    // clang-format off
    switch (slot) {
        case 0: proxy->SetUserInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); break;
        case 1: proxy->GetDBName(nullptr, nullptr); break;
        case 2: proxy->UpdateFileState(0, 0, 0, 0); break;
        case 3: proxy->DownloadFile(feedback, 0); break;
        case 4: proxy->DownloadFile(form, 0); break;
        case 5: proxy->DownloadFile(upload, 0); break;
        case 6: proxy->DownloadFile(download, 0); break;
        case 7: proxy->UploadFile(0, nullptr, forms, 0); break;
        case 8: proxy->UploadFile(0, nullptr, uploads, 0); break;
        // AddFileInfo fills slots 9 to 11 and UpdateFileInfo slots 12 and 13. The pointer type
        // tells 9 from 10, and the added text argument tells 10 from 11.
        case 9: proxy->AddFileInfo(form); break;
        case 10: proxy->AddFileInfo(upload); break;
        case 11: proxy->AddFileInfo(L"", upload); break;
        case 12: proxy->UpdateFileInfo(L"", upload); break;
        case 13: proxy->UpdateFileInfo(form); break;
        case 14: proxy->DownloadFormTemplate(form, 0); break;
        case 15: proxy->DeleteFileInfo(0); break;
        case 16: proxy->UpdateFormFileInfo(nullptr, form); break;
        case 17: proxy->GetActivityDetail(nullptr, nullptr); break;
        case 18: proxy->GetMainPage(nullptr, 0, nullptr); break;
        case 19: proxy->GetDownloadFileList(nullptr, nullptr); break;
        case 20: proxy->GetActivityHistory(0, nullptr, 0, nullptr, nullptr, nullptr); break;
        case 21: proxy->SendReceipt(0, nullptr, nullptr, 0, 0); break;
        case 22: proxy->UpdateContentState(nullptr, 0); break;
        case 23: proxy->UpdateReadState(nullptr, 0); break;
        case 24: proxy->GetRemoteData(nullptr, nullptr, nullptr, 0, nullptr); break;
        case 25: proxy->GetRemoteData(nullptr, nullptr, nullptr); break;
        case 26: proxy->SetNetProxy(nullptr); break;
        case 27: proxy->RegisterNotifyHandler(nullptr); break;
        case 28: proxy->RegisterStateNotifyHandler(nullptr); break;
        case 29: proxy->RemoveNotifyHandler(nullptr); break;
        case 30: proxy->SendShortMsg(nullptr, nullptr, nullptr); break;
        case 31: proxy->GetToken(); break;
        case 32: proxy->GetTaxpayerList(0, 0, nullptr); break;
        case 33: proxy->GetTaxpayerNo(s); break;
        case 34: proxy->GetUserInfo(s, s, s, s, s, s); break;
        case 35: proxy->Notify(nullptr, nullptr, 0, nullptr); break;
        case 36: proxy->GetServerTime(); break;
        case 37: proxy->UpdateCollectionPeriod(nullptr); break;
        case 38: proxy->SetSyncNotifyHandler(nullptr); break;
    }
    // clang-format on
}

#if defined(__GNUC__)
// Needed here for the same reason as on CallSlot: the handler pointer refers to an object of an
// unrelated class.
__attribute__((no_sanitize("vptr")))
#endif
void CallHandlerSlot(IChannelNotifyHandler* handler, int slot) {
    // clang-format off
    switch (slot) {
        case 0: handler->OnNotify(nullptr, nullptr, 0, nullptr); break;
        case 1: handler->OnStateNotify(0, nullptr, 0, 0); break;
        case 2: handler->OnSyncFinished(nullptr); break;
    }
    // clang-format on
}

}  // namespace

TEST(SlotOrder, EveryFacadeOperationSitsInItsSlot) {
    Table table;
    IChannelProxy* proxy = Seen<IChannelProxy>(&table);
    // Covers slots 0 to 38. A new operation needs a function in SlotTable, a case in CallSlot and
    // a higher bound here; a slot without a case calls nothing, leaves hit at -1 and fails.
    for (int slot = 0; slot < 39; ++slot) {
        // Without the reset, a call that reached no slot would report the number left by the
        // previous round instead of -1.
        table.hit = -1;
        CallSlot(proxy, slot);
        EXPECT_EQ(table.hit, slot);
    }
}

TEST(SlotOrder, EveryHandlerOperationSitsInItsSlot) {
    Handlers table;
    // The table object is declared in the test and outlives the calls, and the test reads hit from
    // it directly, not through the cast pointer.
    IChannelNotifyHandler* handler = Seen<IChannelNotifyHandler>(&table);
    for (int slot = 0; slot < 3; ++slot) {
        table.hit = -1;
        CallHandlerSlot(handler, slot);
        EXPECT_EQ(table.hit, slot);
    }
}
