// A channel server that misbehaves in every way a network can: error
// statuses, resets, cut bodies, endless drips, huge headers, broken status
// lines, redirects to other schemes and hosts. A pull that fails stores
// nothing and moves no offset; the next cycle against a healthy server
// stores the list and moves the offset.
#include <fstream>
#include <mutex>
#include <regex>

#include "RawServer.h"
#include "SyncFixture.h"
#include "platform/base/Text.h"

using namespace synctest;
using reliability::HttpReply;
using reliability::PathOf;
using reliability::RawServer;

namespace {

int OffsetOf(const std::string& head) {
    std::smatch match;
    return std::regex_search(head, match, std::regex("[?&]offset=([0-9]+)")) ? std::stoi(match[1]) : 0;
}

// The list a healthy server answers at an offset: two new activities, then offset + 1.
std::string ListFor(int offset) {
    return List(offset + 1, Activity(offset * 10 + 1) + "," + Activity(offset * 10 + 2));
}

using Fault = std::function<bool(RawServer& server, int fd, const std::string& body)>;

struct Case {
    const char* name;
    Fault fault;
    bool followed;  // a redirect the client may follow: the pull succeeds
};

}  // namespace

class FaultsTest : public SyncTest {};

TEST_F(FaultsTest, AFailedPullStoresNothingAndTheNextHealthyCycleRecovers) {
    // A text request ends within the time-out plus this allowance, whatever the server does.
    std::string ini = fixture.module().File("channel/Larkspur.ini");
    std::string text = testing_support::ReadAll(ini);
    ASSERT_NE(text.find("TextTransferSeconds=120"), std::string::npos);
    fixture.module().Write(
        "channel/Larkspur.ini",
        std::regex_replace(text, std::regex("TextTransferSeconds=120"), "TextTransferSeconds=1"));

    // The list a followed redirect finds, on another host or in a file: the one a healthy server gives.
    std::string redirected = fixture.root().File("redirected.json");
    RawServer other([&](const std::string&, RawServer& self, int fd) {
        self.Send(fd, HttpReply(200, testing_support::ReadAll(redirected)));
        return true;
    });

    std::mutex mutex;
    Fault current;  // null: healthy
    RawServer channel([&](const std::string& head, RawServer& self, int fd) {
        std::string path = PathOf(head);
        if (path != kTaxList) {
            bool feedback = path.find("feedback") != std::string::npos;
            return self.Send(fd, HttpReply(200, feedback ? Feedback(0, "") : List(0, "")));
        }
        Fault fault;
        {
            std::lock_guard<std::mutex> guard(mutex);
            fault = current;
        }
        std::string body = ListFor(OffsetOf(head));
        if (!fault) return self.Send(fd, HttpReply(200, body));
        return fault(self, fd, body);
    });
    WriteChannelXml(1000, -1, channel.Base());

    auto cutHead = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n";
    };
    auto redirect = [](const std::string& location) {
        return [location](RawServer& self, int fd, const std::string&) {
            self.Send(fd, HttpReply(302, "", "Location: " + location + "\r\n"));
            return true;
        };
    };
    const Case cases[] = {
        {"500 with a list",
         [](RawServer& self, int fd, const std::string& body) {
             self.Send(fd, HttpReply(500, body));
             return true;
         },
         false},
        {"reset before the reply", [](RawServer&, int, const std::string&) { return false; }, false},
        {"reset inside the body",
         [&](RawServer& self, int fd, const std::string& body) {
             self.Send(fd, cutHead(body) + body.substr(0, body.size() / 2));
             return false;
         },
         false},
        {"body shorter than its length",
         [&](RawServer& self, int fd, const std::string& body) {
             self.Send(fd, cutHead(body) + body.substr(0, body.size() - 3));
             return true;
         },
         false},
        {"body cut by the close, no length",
         [](RawServer& self, int fd, const std::string& body) {
             self.Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body.substr(0, body.size() - 3));
             return true;
         },
         false},
        {"slow drip",
         [&](RawServer& self, int fd, const std::string& body) {
             std::string all = cutHead(body) + body;
             // One byte every 50 ms: the whole reply would take minutes.
             for (char c : all) {
                 if (!self.Send(fd, std::string(1, c))) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
             return true;
         },
         false},
        {"a 1 MB header",
         [](RawServer& self, int fd, const std::string& body) {
             self.Send(fd, HttpReply(200, body, "X-Big: " + std::string(1 << 20, 'a') + "\r\n"));
             return true;
         },
         false},
        {"broken status line",
         [](RawServer& self, int fd, const std::string& body) {
             self.Send(fd, "HELLO THERE\r\n\r\n" + body);
             return true;
         },
         false},
        {"redirect to file://", redirect("file://" + redirected), false},
        {"redirect to ftp://", redirect("ftp://127.0.0.1:" + std::to_string(other.Port()) + "/list"), false},
        {"redirect to itself, for ever", redirect(channel.Base() + kTaxList), false},
        {"redirect to another host", redirect("http://localhost:" + std::to_string(other.Port()) + "/list"),
         true},
    };

    int offset = 0, stored = 0;
    size_t finished = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(redirected) << ListFor(offset);
        {
            std::lock_guard<std::mutex> guard(mutex);
            current = c.fault;
        }
        size_t otherBefore = other.Heads().size();
        Cycle(finished++);
        if (c.followed) {
            ++offset;
            stored += 2;
            // The user's token is not handed to another host.
            ASSERT_GT(other.Heads().size(), otherBefore);
            for (const std::string& head : other.Heads())
                EXPECT_EQ(head.find(Text::ToUtf8(kToken)), std::string::npos);
        }
        EXPECT_EQ(Count("CONTENT_MSG"), stored);
        EXPECT_EQ(Scalar("select coalesce(max(OFFSET),0) from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"),
                  std::to_string(offset));

        {
            std::lock_guard<std::mutex> guard(mutex);
            current = nullptr;
        }
        Cycle(finished++);
        ++offset;
        stored += 2;
        EXPECT_EQ(Count("CONTENT_MSG"), stored);
        EXPECT_EQ(Scalar("select coalesce(max(OFFSET),0) from CHNL_ACTIVITY_DOWNLOAD where ORIGIN=0"),
                  std::to_string(offset));
    }
}
