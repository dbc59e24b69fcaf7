// read, handle, taxpayers and info.
#include <cerrno>
#include <cstdlib>

#include "Context.h"
#include "HostText.h"

namespace host {
namespace {

// Accepts a decimal number that fills the whole text: "12" passes, "12x" does not because strtol
// stops at the x. Leading blanks and a sign are accepted, as strtol allows them. On failure value
// keeps what it held before.
bool ParseInt(const std::string& text, int& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    long number = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test, since strtol leaves end on the terminating zero there,
    // just as after a complete number. The limits matter where long is wider than 32 bits:
    // 3000000000 then fits a long and is refused by the range; with a 32-bit long errno catches
    // it.
    if (text.empty() || *end != '\0' || errno != 0 || number < -2147483647L || number > 2147483647L)
        return false;
    value = static_cast<int>(number);
    return true;
}

int ChangeState(Context& c, bool read) {
    const char* name = read ? "read" : "handle";
    int state = 0;
    if (c.options.args.size() != 2 || !ParseInt(c.options.args[1], state))
        return c.Usage(std::string(name) + " takes a message id and a state number");
    std::string refused = NotAllowed(read ? "read state" : "content state", state, read ? kReadStates : kContentStates);
    if (!refused.empty()) return c.Usage(refused);
    if (!c.SetUser()) return kFailed;
    if (!c.Proxy().RegisterStateNotifyHandler(&c.handler)) return c.Fail("the module refused the handler");
    std::wstring id = Wide(c.options.args[0]);
    bool ok =
        read ? c.Proxy().UpdateReadState(id.c_str(), state) : c.Proxy().UpdateContentState(id.c_str(), state);
    Json list = Json::Array();
    Table table({"CONTENT", "BIZ TYPE", "CHANGE", "STATE"});
    for (const auto& e : c.handler.Events())
        if (e.kind == Event::State) {
            table.Add({std::to_string(e.contentId), e.bizCode, ChangeKindName(e.changeKind),
                       std::to_string(e.state)});
            list.Push(Json::Object()
                          .Int("contentId", e.contentId)
                          .Str("bizCode", e.bizCode)
                          .Int("state", e.state)
                          .Int("changeKind", e.changeKind)
                          .Text());
        }
    if (c.options.json) {
        c.Emit(Json::Object().Bool("ok", ok).Raw("notifications", list.Text()).Text() + "\n");
    } else if (ok) {
        std::printf("%s state of %s set to %d; the state handlers were told:\n", read ? "read" : "content",
                    c.options.args[0].c_str(), state);
        table.Print(stdout);
    }
    return ok ? kOk
              : c.Fail(std::string("cannot store the state of ") + c.options.args[0] +
                       (read ? " (UpdateReadState)" : " (UpdateContentState)"));
}

}  // namespace

int CmdRead(Context& c) { return ChangeState(c, true); }
int CmdHandle(Context& c) { return ChangeState(c, false); }

// Without arguments both states stay 0 and are passed to the module as such. One argument alone is
// a usage error, because the two states go together.
int CmdTaxpayers(Context& c) {
    int read = 0, handled = 0;
    if (!(c.options.args.empty() || (c.options.args.size() == 2 && ParseInt(c.options.args[0], read) &&
                                     ParseInt(c.options.args[1], handled))))
        return c.Usage("taxpayers takes no arguments or a read state and a handle state");
    if (!c.SetUser()) return kFailed;
    BaseLib::CTString list;
    if (!c.Proxy().GetTaxpayerList(read, handled, &list))
        return c.Fail("cannot list the taxpayers (GetTaxpayerList)");
    std::string text = Utf8(list.Str());
    Json numbers = Json::Array();
    size_t start = 0;
    // Splits the list at commas. For "A,B" the first round takes "A" and moves start to 2; the
    // second finds no comma, takes "B" and moves start past the end. An empty piece between two
    // commas is kept, while a trailing comma adds nothing.
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        numbers.PushStr(text.substr(start, end - start));
        start = end + 1;
    }
    if (c.options.json)
        c.Emit(Json::Object()
                   .Int("readState", read)
                   .Int("handleState", handled)
                   .Raw("taxpayers", numbers.Text())
                   .Text() +
               "\n");
    else
        std::printf("%s\n", text.empty() ? "(none)" : text.c_str());
    return kOk;
}

int CmdInfo(Context& c) {
    if (!c.options.args.empty()) return c.Usage("info takes no arguments");
    // With a token the module gets the user, so its own view can be shown.
    bool userSet = !c.options.token.empty() && c.SetUser();
    std::string database = c.options.account.empty() ? "" : c.DatabasePath();
    CStringT account, taxpayer, group, person, token, area;
    c.Proxy().GetUserInfo(account, taxpayer, group, person, token, area);
    std::string proxyIni = SystemRoot() + "quarvel/common/proxy.ini";
    std::string serverTime = Utf8(c.Proxy().GetServerTime().GetString());
    std::string tokenText = !c.options.tokenProblem.empty() ? c.options.tokenProblem
                            : token.IsEmpty()                ? "(none)"
                                                             : "set, " + std::to_string(token.GetLength()) + " characters";
    std::string servers;
    for (const char* origin : {"taxBureau", "kestrel", "localTaxBureau"}) {
        std::string address = ChannelServer(c.module.SettingsDir(), origin);
        servers += (servers.empty() ? "" : ", ") + std::string(origin) + " " +
                   (address.empty() ? "(none)" : address);
    }
    if (c.options.json) {
        c.Emit(Json::Object()
                   .Str("moduleDir", c.module.SettingsDir())
                   .Str("servers", servers)
                   .Str("database", database)
                   .Str("log", c.log.Path())
                   .Str("proxyIni", proxyIni)
                   .Bool("userSet", userSet)
                   .Str("account", Utf8(account.GetString()))
                   .Str("taxpayerNo", Utf8(taxpayer.GetString()))
                   .Bool("token", !token.IsEmpty())
                   .Str("tokenProblem", c.options.tokenProblem)
                   .Str("serverTime", serverTime)
                   .Text() +
               "\n");
        return kOk;
    }
    PrintFields(stdout, {{"module folder", c.module.SettingsDir()},
                         {"channel servers", servers},
                         {"database", database.empty() ? "(no user given)" : database},
                         {"log", c.log.Path()},
                         {"proxy.ini", proxyIni},
                         {"user", account.IsEmpty() ? "(not set)" : Utf8(account.GetString())},
                         {"taxpayer", Utf8(taxpayer.GetString())},
                         {"token", tokenText}});
    return kOk;
}

}  // namespace host
