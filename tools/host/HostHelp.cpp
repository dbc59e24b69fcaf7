/*
 * Holds the program's help as fixed text and answers two questions about a command name: what its
 * help is, and which known name it resembles. The whole help is one string, while the help of
 * single commands comes from a table that both lookup functions walk from the top. CommandHelp
 * wants an exact name and assembles its answer from the table's pieces; NearestCommand scores
 * every name, by prefix or by edit distance, and keeps the best. Both give an empty string when
 * nothing fits. The two sets of text are written separately, so a changed command or option has to
 * be edited in each.
 */
#include "HostHelp.h"

#include <algorithm>
#include <vector>

namespace host {

// The extern declaration in HostHelp.h gives this constant external linkage; without that include
// a const array would be local to this source. Its numbers are plain text tied to nothing in the
// code: the exit statuses must agree with ExitCode in Context.h, and the pull mode and timeout
// defaults are quoted again in the sync entry of kHelp. The option names must match those that
// ParseHostOptions accepts.
const char kHostUsage[] =
    "usage: skiffline-host [options] COMMAND [ARGS]\n"
    "       skiffline-host help [COMMAND]\n"
    "Loads the module (libskiffline.so, Skiffline.dll) from the module folder as a desktop host does and\n"
    "runs one operation for one user: a synchronization, a look at what the user's database holds, a\n"
    "transfer, a state change, a request to the server, or a check of the whole setup (doctor).\n"
    "\n"
    "Commands:\n"
    "  sync                      set the user, pull both origins, print every notification\n"
    "  list                      the activities stored in the user's database\n"
    "  show MSGID                one activity with its rules, files, forms and feedback\n"
    "  download MSGID            download the activity's files (--main-page: its main page too)\n"
    "  template MSGID            download and unpack the activity's form templates\n"
    "  upload MSGID FILE...      register and upload files (--form: filled forms; --rule N)\n"
    "  history MSGID             what was uploaded for the activity and what came back\n"
    "  receipt MSGID             send a receipt (--type N, --file ID) and wait for its outcome\n"
    "  read MSGID STATE          store the read state (0 unread, 1 read), print the notification\n"
    "  handle MSGID STATE        store the content state (0 not handled, 1 being handled, 2 handled)\n"
    "  sms PHONE TEXT            send a short message (--object TEXT is only logged)\n"
    "  period MSGID              the collection period of the activity's start date\n"
    "  taxpayers [READ HANDLE]   taxpayer numbers with activities in these states (default 0 0)\n"
    "  info                      module folder, database, log and the current user\n"
    "  doctor                    check the module folder, its servers, the user's token and database\n"
    "  help [COMMAND]            this text, or one command's (also: COMMAND --help)\n"
    "MSGID is an activity's message id, the MESSAGE ID column of list.\n"
    "\n"
    "Options:\n"
    "  Each option stands for the environment variable named beside it; the option wins.\n"
    "  --module-dir DIR      folder holding the module library     SKIFFLINE_MODULE_DIR\n"
    "  --server URL          one server for every origin: URL/taxBureau, URL/kestrel,\n"
    "                        URL/localTaxBureau (file servers: .../files)  SKIFFLINE_SERVER\n"
    "  --user ACCOUNT        the user's account                    SKIFFLINE_USER\n"
    "  --taxpayer NO         taxpayer number (default: the account) SKIFFLINE_TAXPAYER\n"
    "  --group ID, --person ID, --position TEXT                    SKIFFLINE_GROUP, _PERSON, _POSITION\n"
    "  --token-file FILE     file holding the access token         SKIFFLINE_TOKEN_FILE, SKIFFLINE_TOKEN\n"
    "  --app-key-file FILE   file holding the kestrel app key      SKIFFLINE_APP_KEY_FILE, "
    "SKIFFLINE_APP_KEY\n"
    "  --product CODE        product code of this client           SKIFFLINE_PRODUCT_CODE\n"
    "  --area CODE           area code of the user                 SKIFFLINE_AREA_CODE\n"
    "  --pull-mode N         pull mode passed to the module (default 0)\n"
    "  --timeout SECONDS     how long sync waits for the cycle (default 120)\n"
    "  --json                JSON on standard output instead of tables (errors too)\n"
    "  -q, --quiet           print only errors\n"
    "  -v, --verbose         show the module's log lines of the command as they come\n"
    "  -h, --help            this text; after a command, that command's\n"
    "  --version             the version of this program and of the module it would load\n"
    "\n"
    "Environment:\n"
    "  SKIFFLINE_MODULE_DIR, SKIFFLINE_SERVER, SKIFFLINE_USER, SKIFFLINE_TAXPAYER, SKIFFLINE_GROUP,\n"
    "  SKIFFLINE_PERSON, SKIFFLINE_POSITION, SKIFFLINE_PRODUCT_CODE, SKIFFLINE_AREA_CODE\n"
    "                        as the options above\n"
    "  SKIFFLINE_TOKEN       the user's access token (never an option: it would show in a process list)\n"
    "  SKIFFLINE_TOKEN_FILE  a file holding it instead\n"
    "  SKIFFLINE_APP_KEY     the kestrel application key; SKIFFLINE_APP_KEY_FILE a file holding it\n"
    "  SKIFFLINE_SYSTEM_ROOT the folder quarvel/ lies in (default: $HOME, on Windows the system drive)\n"
    "  SKIFFLINE_LOG_DIR     the module's log folder (default: quarvel/log/ under the system root)\n"
    "  Read by the module itself:\n"
    "  SKIFFLINE_PROXY_KEY   the 16-character key of the proxy password (else channel/proxy.key)\n"
    "  SKIFFLINE_LOG_MAX_BYTES  the size at which the log is rotated (default 10485760)\n"
    "  SKIFFLINE_LOG_WHOLE_REPLY  1 logs every activity-list reply whole\n"
    "  SKIFFLINE_CONFIG_CHECK_MS  how often deployment files are looked at for changes (default 1000)\n"
    "\n"
    "Files:\n"
    "  MODULE/libskiffline.so (Skiffline.dll)  the module; MODULE is the installed module folder\n"
    "                        beside this program (lib/skiffline/), else the build's\n"
    "  MODULE/channel/channel.xml  server addresses, time-out, identity; WebAPI.xml and ChannelSQL.xml "
    "beside it\n"
    "  MODULE/data/content.db  the template of every user's database\n"
    "  ROOT/quarvel/Postroom/data/ACCOUNT/content.db  the user's database (ROOT: SKIFFLINE_SYSTEM_ROOT)\n"
    "  ROOT/quarvel/log/skiffline.log  the module's log (every failure's reason)\n"
    "  ROOT/quarvel/common/proxy.ini  the proxy settings (password encoded with skiffline-proxypass)\n"
    "\n"
    "Exit status:\n"
    "  0 ok, 1 the operation failed (the reason on standard error), 2 usage.\n"
    "\n"
    "Examples:\n"
    "  export SKIFFLINE_USER=demo SKIFFLINE_TOKEN_FILE=~/.config/skiffline/token\n"
    "  skiffline-host doctor               is this setup able to sync?\n"
    "  skiffline-host sync                 one cycle, every notification printed\n"
    "  skiffline-host list                 what arrived\n"
    "  skiffline-host --json show 3        one activity, for a script\n"
    "  skiffline-host upload 14 licence.pdf\n";

namespace {

// One row of the command table. No pointer may be null: the lookups build strings from name, usage
// and text, and CommandHelp reads the first character of options without a null check.
struct Help {
    const char* name;
    const char* usage;  // after "skiffline-host [options] "
    // Must end with a newline, because CommandHelp appends directly to it and relies on that
    // newline to get a blank line before the next part.
    const char* text;
    // An empty string, not null, marks a command without options of its own; CommandHelp then
    // leaves out the heading too.
    const char* options;  // the command's own, one a line
};

// A command missing here has no help and is never suggested. Order matters for suggestions, since
// the earlier row wins a tie: "re" is a prefix of both receipt and read, and receipt is offered
// because it stands first.
const Help kHelp[] = {
    {"sync", "sync",
     "Sets the user (SetUserInfo), asks for one synchronization cycle (GetRemoteData) and prints every\n"
     "notification of it. Exits 1 when a pull failed, when the module wrote no summary of the cycle (it\n"
     "could not write its log) or when the user's database could not be made.\n",
     "  --timeout SECONDS     how long to wait for the cycle (default 120)\n"
     "  --pull-mode N         pull mode passed to the module (default 0)\n"
     "  --product CODE, --area CODE, --app-key-file FILE  the kestrel settings\n"},
    {"list", "list", "The activities stored in the user's database (read-only), by message id.\n", ""},
    {"show", "show MSGID", "One activity with its rules, files, forms and feedback (GetActivityDetail).\n",
     ""},
    {"download", "download MSGID", "Downloads the activity's files (DownloadFile).\n",
     "  --main-page           its main page too (GetMainPage)\n"},
    {"template", "template MSGID",
     "Downloads and unpacks the activity's form templates (DownloadFormTemplate).\n", ""},
    {"upload", "upload MSGID FILE...",
     "Registers the files with the activity and uploads them as one package.\n",
     "  --form                the files are filled forms, not common files\n"
     "  --rule N              the rule the files answer\n"},
    {"history", "history MSGID",
     "What was uploaded for the activity and what came back (GetActivityHistory).\n", ""},
    {"receipt", "receipt MSGID",
     "Sends a receipt for the activity (SendReceipt) and waits for its outcome in the module's log.\n",
     "  --type N              0 delivered, 1 opened (the default), 2 handled\n"
     "  --file ID             the file the receipt is about\n"},
    {"read", "read MSGID STATE",
     "Stores the read state (0 unread, 1 read) and prints the state notification (UpdateReadState).\n", ""},
    {"handle", "handle MSGID STATE",
     "Stores the content state (0 not handled, 1 being handled, 2 handled) and prints the notification\n"
     "(UpdateContentState).\n",
     ""},
    {"sms", "sms PHONE TEXT", "Sends a short message through the kestrel platform (SendShortMsg).\n",
     "  --object TEXT         passed to the module, which only logs it\n"},
    {"period", "period MSGID",
     "The collection period of the activity's start date (UpdateCollectionPeriod).\n", ""},
    {"taxpayers", "taxpayers [READ HANDLE]",
     "Taxpayer numbers with activities in this read state and content state (GetTaxpayerList; default 0 "
     "0).\n",
     ""},
    {"info", "info",
     "Where the module folder, the database, the log and proxy.ini are, and the current user.\n", ""},
    {"doctor", "doctor",
     "Checks what a sync needs: the module folder and its files, its servers, a request to each origin\n"
     "with the user's token, the data root, the free space and the user's database. Each finding is ok,\n"
     "a WARNING or a PROBLEM with a hint; exits 1 when there is a problem. Under --json each check has a\n"
     "stable id.\n",
     ""},
    {"help", "help [COMMAND]", "The whole help, or one command's.\n", ""},
};

// Edit distance: the fewest single-letter insertions, deletions and replacements that turn a into
// b. It keeps one row of the usual table; after pass i, row[j] is the distance between the first i
// letters of a and the first j of b. "lst" to "list" gives 1, one insertion. Two swapped letters
// count as two replacements, so "lsit" to "list" gives 2. Case counts as a difference.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    // With nothing taken from a, reaching the first j letters of b needs j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Saves the previous row's first cell before it is overwritten; in the inner loop diagonal
        // holds the previous row's value at j - 1.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] has to be kept, because the next line replaces it and the following
            // column needs it as its diagonal.
            size_t above = row[j];
            // The candidates are, in order, dropping a letter of a, inserting a letter of b, and
            // pairing the two letters, which costs nothing when they are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // Also right for empty input: an empty a leaves the first row as it was, giving b's length,
    // and an empty b gives a's length.
    return row[b.size()];
}

}  // namespace

std::string CommandHelp(const std::string& command) {
    for (const auto& h : kHelp) {
        // The whole name must match, case included: neither "down" nor "Download" finds download.
        // Near names are left to NearestCommand.
        if (command != h.name) continue;
        std::string text = std::string("usage: skiffline-host [options] ") + h.usage + "\n" + h.text;
        // The leading newline makes the blank line before the heading. For list, whose options are
        // empty, the text runs straight on to the closing pointer.
        if (*h.options) text += std::string("\nOptions of ") + h.name + ":\n" + h.options;
        return text + "\nThe options of every command: skiffline-host --help\n";
    }
    return "";
}

// Scores each name and keeps the lowest. For "his", list comes first with distance 2 (replace h,
// add t), then history replaces it with 1 as a prefix match. Empty input yields an empty result,
// since even the shortest name, sms, is three letters away.
std::string NearestCommand(const std::string& typed) {
    std::string best;
    // One more than the largest distance accepted: the comparison below is strict, so a name three
    // or more edits away is never suggested.
    size_t bestDistance = 3;
    for (const auto& h : kHelp) {
        const std::string name = h.name;
        // A prefix scores 1 however much is missing; by edit distance "tax" would be 6 from
        // taxpayers and find nothing. At least two letters are required, so a single letter goes
        // through Distance: "s" is 2 from sms and suggests it. A complete name is a prefix of
        // itself and scores 1 as well.
        size_t d = typed.size() >= 2 && name.compare(0, typed.size(), typed) == 0 ? 1 : Distance(typed, name);
        // Strictly less, so among equal scores the earlier table row stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

}  // namespace host
