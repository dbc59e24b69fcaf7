// Short messages (slot 30) and the collection period (slot 37).

#include "HostOpsFixture.h"
#include "LoopbackSocket.h"
#include "platform/base/Text.h"

using testing_support::LogCapture;

namespace {

class Messages : public HostOpsTest {};

// A loopback port that nothing listens on: bound once for its number, then closed.
int ClosedLoopbackPort() {
    int port = 0;
    // ListenOn hands the port number back through its last argument.
    int fd = testing_support::ListenOn(testing_support::kLoopback, 0, 0, port);
    EXPECT_GE(fd, 0);
    testing_support::CloseSocket(fd);
    return port;
}

// Only the second period holds 2024-03-05, so code that simply took the first one would be caught.
const char kPeriods[] =
    "[{\"collectionPeriod\":\"202402\",\"startDate\":\"2024-02-01 00:00:00\",\"endDate\":\"2024-02-15 "
    "23:59:59\"},"
    "{\"collectionPeriod\":\"202403\",\"startDate\":\"2024-03-01 00:00:00\",\"endDate\":\"2024-03-15 "
    "23:59:59\"}]";

}  // namespace

// The result is 0 for the success code, 1 for 80411151, and 3 for another code, a reply without a
// head or text that is no JSON. The last case pairs status 500 with a success envelope and still
// expects 2, so the HTTP status outranks the body.
TEST_F(Messages, ShortMessageResultCodes) {
    struct Case {
        int status;
        std::string body;
        int32_t result;
    } cases[] = {{200, Envelope(kOk), 0}, {200, Envelope("80411151"), 1}, {200, Envelope("80411152"), 3},
                 {200, Envelope("0"), 3}, {200, "{\"body\":{}}", 3},      {200, "no json", 3},
                 {500, Envelope(kOk), 2}};
    for (const Case& c : cases) {
        // The handler keeps a reference to c, which holds because the call it answers finishes
        // within the same round and the next round installs a new handler.
        server.Answer([&c](const ChannelServer::Request&) { return ChannelServer::Reply{c.status, c.body}; });
        EXPECT_EQ(proxy->SendShortMsg(L"13800000000", L"您的申报已受理", L"obj-1"), c.result) << c.body;
    }
    // Always the kestrel channel server; the object is only logged.
    for (const ChannelServer::Request& sent : server.Requests()) {
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, ChannelPath(1, L"SEND_SHORT_MSG"));
        EXPECT_EQ(sent.Field("phone"), "13800000000");
        EXPECT_EQ(sent.Field("message"), "您的申报已受理");
        // Exactly two fields means the object passed to SendShortMsg does not reach the wire.
        EXPECT_EQ(sent.fields.size(), 2u);
        EXPECT_NE(sent.Header("user_auth").find(Text::ToUtf8(kToken)), std::string::npos);
    }
}

TEST_F(Messages, ShortMessageLogLines) {
    server.AnswerAll(Envelope("80411151"));
    LogCapture log;
    // A null object is accepted and logged as empty text after "object=".
    EXPECT_EQ(proxy->SendShortMsg(L"139", L"hi", nullptr), 1);
    EXPECT_TRUE(log.Contains(L"mobile=139,content=hi,object="));
    EXPECT_TRUE(log.Contains(L"发送短信失败,错误代码=80411151,描述=m-80411151"));
}

TEST_F(Messages, UnreachableServerGivesTwo) {
    // This replaces the fixture's proxy with one for the dead port, with the same user set again.
    // The base has no slash at its end because each prefix starts with one.
    PointServersAt("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
    LogCapture log;
    EXPECT_EQ(proxy->SendShortMsg(L"139", L"hi", L""), 2);
    EXPECT_TRUE(log.Contains(L"发送短消息失败"));
}

TEST_F(Messages, CollectionPeriodOfTheStartDateIsWrittenIntoTheRecord) {
    server.AnswerAll(Envelope(kOk, kPeriods));
    CActivity activity;
    activity.validStartDate = L"2024-03-05 08:00:00";
    activity.origin = 4;
    // This earlier content is expected to vanish: the period replaces the whole text and is not
    // merged into it.
    activity.appointment = L"{\"productList\":[]}";
    ASSERT_TRUE(proxy->UpdateCollectionPeriod(&activity));
    // Only the date part is kept, so "2024-03-01 00:00:00" becomes "2024-03-01", whereas the
    // request below carries the start date with its time.
    EXPECT_EQ(activity.appointment.Str(),
              L"{\"collectionPeriod\":{\"startDate\":\"2024-03-01\",\"endDate\":\"2024-03-15\"}}");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, ChannelPath(4, L"GET_COLLECTION_PERIOD"));
    EXPECT_EQ(requests[0].Field("validStart"), "2024-03-05 08:00:00");
    EXPECT_NE(requests[0].Header("user_auth").find(Text::ToUtf8(kToken)), std::string::npos);
}

// Finding no matching period counts as success, while a refused code, broken JSON or a 404 counts
// as failure. In all four cases the appointment text must stay as it was.
TEST_F(Messages, CollectionPeriodLeavesTheRecordAloneOtherwise) {
    struct Case {
        const wchar_t* start;
        int status;
        std::string body;
        bool result;
    } cases[] = {{L"2024-07-05", 200, Envelope(kOk, kPeriods), true},  // no period for July
                 {L"2024-03-05", 200, Envelope("80000003", kPeriods), false},
                 {L"2024-03-05", 200, "{", false},
                 {L"2024-03-05", 404, Envelope(kOk, kPeriods), false}};
    for (const Case& c : cases) {
        server.Answer([&c](const ChannelServer::Request&) { return ChannelServer::Reply{c.status, c.body}; });
        CActivity activity;
        activity.validStartDate = c.start;
        activity.appointment = L"kept";
        EXPECT_EQ(proxy->UpdateCollectionPeriod(&activity), c.result) << c.body;
        EXPECT_EQ(activity.appointment.Str(), L"kept");
    }
    // The count is taken after the loop, so the comparison at the end shows that neither a
    // malformed date nor a null record causes a request.
    const size_t sent = server.Requests().size();
    LogCapture log;
    CActivity shortDate;
    // Written without leading zeros, the date has eight characters instead of ten and is turned
    // down with the message for an empty start time.
    shortDate.validStartDate = L"2024-3-1";
    EXPECT_FALSE(proxy->UpdateCollectionPeriod(&shortDate));
    EXPECT_TRUE(log.Contains(L"有效起始时间为空"));
    EXPECT_FALSE(proxy->UpdateCollectionPeriod(nullptr));
    EXPECT_EQ(server.Requests().size(), sent);
}
