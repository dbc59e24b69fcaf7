#include "parser/ActivityStream.h"

#include <cstring>
#include <exception>
#include <string>
#include <new>

#include "parser/ElementReader.h"
#include "parser/WebJsonParser.h"
#include "platform/base/Log.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

const wchar_t* const kRead = L"CActivityStream::Read";

// The byte walk below follows Json::Reader (JsonCpp 1.9): the same white
// space, comments, strings, numbers and literals, so an element's bytes end
// where the reader's value ends. Every element parsed is checked against that.
struct Walk {
    const char* p;
    const char* end;

    bool AtEnd() const { return p >= end; }
    void SkipSpaces() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    }
    // Spaces and comments between tokens; false at a "/" that starts no
    // comment or a comment left open (the reader's errors).
    bool SkipGap() {
        for (;;) {
            SkipSpaces();
            if (p >= end || *p != '/') return true;
            if (p + 1 >= end) return false;
            if (p[1] == '*') {
                const char* close = nullptr;
                for (const char* q = p + 2; q + 1 < end; ++q)
                    if (q[0] == '*' && q[1] == '/') {
                        close = q;
                        break;
                    }
                if (!close) return false;
                p = close + 2;
            } else if (p[1] == '/') {
                p += 2;
                while (p < end && *p != '\n' && *p != '\r') ++p;
                if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n') ++p;
                if (p < end) ++p;
            } else {
                return false;
            }
        }
    }
    // Past the string whose quote is at p; false when it is not closed.
    // Most of a reply's bytes are inside strings, so the closing quote is
    // found with memchr: it is the first quote after an even run of backslashes.
    bool SkipString() {
        const char* from = p + 1;
        while (from < end) {
            const char* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<size_t>(end - from)));
            if (!quote) return false;
            size_t backslashes = 0;
            for (const char* q = quote; q > p + 1 && q[-1] == '\\'; --q) ++backslashes;
            if (backslashes % 2 == 0) {
                p = quote + 1;
                return true;
            }
            from = quote + 1;
        }
        return false;
    }
    bool Literal(const char* word) {
        size_t n = std::strlen(word);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }
    void SkipNumber() {
        ++p;  // "-" or the first digit
        while (p < end && Digit(*p)) ++p;
        if (p < end && *p == '.') {
            ++p;
            while (p < end && Digit(*p)) ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            while (p < end && Digit(*p)) ++p;
        }
    }
    // Past a bracketed value; depth counts its deepest nesting. A closer of
    // the other kind is refused, as the reader refuses it.
    bool SkipBrackets(int& depth) {
        std::string open;  // the kinds of the brackets not yet closed
        while (p < end) {
            char c = *p;
            if (c == '"') {
                if (!SkipString()) return false;
                continue;
            }
            if (c == '/' && p + 1 < end && (p[1] == '*' || p[1] == '/')) {
                if (!SkipGap()) return false;
                continue;
            }
            ++p;
            if (c == '{' || c == '[') {
                open.push_back(c);
                if (static_cast<int>(open.size()) > depth) depth = static_cast<int>(open.size());
            } else if (c == '}' || c == ']') {
                if (open.back() != (c == '}' ? '{' : '[')) return false;
                open.pop_back();
                if (open.empty()) return true;
            }
        }
        return false;
    }
    // Past the value that starts at p; false when it surely is not one.
    bool SkipValue(int& depth) {
        if (p >= end) return false;
        switch (*p) {
            case '"':
                return SkipString();
            case '{':
            case '[':
                return SkipBrackets(depth);
            case 't':
                return Literal("true");
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                if (*p != '-' && !Digit(*p)) return false;
                SkipNumber();
                return true;
        }
    }
};

struct Member {
    const char* key;  // inside the quotes
    size_t keySize;
    const char* value;
    const char* valueEnd;
};

// The members of the object at p in order: walkValue (key, key size, walk)
// is called with the walk at the member's value and leaves it past the value,
// false when it cannot. False when the object is not one this plain reading
// follows (an escaped name, a trailing comma...), which the callers take as
// "tell by parsing".
template <typename WalkValue>
bool WalkMembers(Walk& walk, WalkValue walkValue) {
    if (walk.AtEnd() || *walk.p != '{') return false;
    ++walk.p;
    if (!walk.SkipGap() || walk.AtEnd()) return false;
    if (*walk.p == '}') {
        ++walk.p;
        return true;
    }
    for (;;) {
        if (*walk.p != '"') return false;
        const char* key = walk.p + 1;
        if (!walk.SkipString()) return false;
        size_t keySize = static_cast<size_t>(walk.p - 1 - key);
        if (std::memchr(key, '\\', keySize)) return false;
        if (!walk.SkipGap() || walk.AtEnd() || *walk.p != ':') return false;
        ++walk.p;
        if (!walk.SkipGap()) return false;
        if (!walkValue(key, keySize, walk)) return false;
        if (!walk.SkipGap() || walk.AtEnd()) return false;
        if (*walk.p == '}') {
            ++walk.p;
            return true;
        }
        if (*walk.p != ',') return false;
        ++walk.p;
        if (!walk.SkipGap() || walk.AtEnd()) return false;
    }
}

// The same, each member visited once its value is skipped.
template <typename Visit>
bool ForEachMember(Walk& walk, Visit visit) {
    return WalkMembers(walk, [&](const char* key, size_t keySize, Walk& at) {
        const char* value = at.p;
        int depth = 0;
        if (!at.SkipValue(depth)) return false;
        visit(Member{key, keySize, value, at.p});
        return true;
    });
}

bool IsKey(const Member& member, const char* name) {
    return member.keySize == std::strlen(name) && std::memcmp(member.key, name, member.keySize) == 0;
}

// Where the array GetActivityList reads lies in the reply: body."package"
// when it is an array, else body."activities" (the last of equal names, as
// the reader keeps it). False when the plain reading cannot tell.
bool FindArray(const char* data, size_t size, size_t& begin, size_t& end) {
    Walk walk{data, data + size};
    if (!walk.SkipGap()) return false;
    // An object "body" is walked member by member as the reply is walked, not
    // skipped first and walked again: the list is most of the reply.
    bool bodyRead = false;
    Member package{}, activities{};
    if (!WalkMembers(walk, [&](const char* key, size_t keySize, Walk& at) {
            if (!IsKey(Member{key, keySize, nullptr, nullptr}, "body")) {
                int depth = 0;
                return at.SkipValue(depth);
            }
            package = activities = Member{};
            bodyRead = false;
            if (at.AtEnd() || *at.p != '{') {
                int depth = 0;
                return at.SkipValue(depth);
            }
            bodyRead = ForEachMember(at, [&](const Member& m) {
                if (IsKey(m, "package")) package = m;
                if (IsKey(m, "activities")) activities = m;
            });
            return bodyRead;
        }))
        return false;
    if (!bodyRead) return false;
    const Member* chosen = package.value && *package.value == '['         ? &package
                           : activities.value && *activities.value == '[' ? &activities
                                                                          : nullptr;
    if (!chosen) return false;
    begin = static_cast<size_t>(chosen->value - data);
    end = static_cast<size_t>(chosen->valueEnd - data);
    return true;
}

// The reader's integer of a "deficitActivityId" token, as GetJsonIntValue
// takes it: a JSON integer within 32 bits, else 0 (reals, strings, larger
// numbers). False when the token is a number this reading does not decide.
bool IntOfToken(const char* p, const char* end, int32_t& value) {
    value = 0;
    if (p >= end) return false;
    if (*p != '-' && !Walk::Digit(*p)) return true;  // not a number: 0 (or the element fails)
    bool negative = *p == '-';
    uint64_t magnitude = 0;
    for (const char* q = p + (negative ? 1 : 0); q < end; ++q) {
        if (!Walk::Digit(*q)) return false;  // a real or worse: the reader decides
        magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
        if (magnitude > (uint64_t{1} << 31)) return true;  // beyond 32 bits: 0
    }
    if (negative)
        value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    else if (magnitude <= INT32_MAX)
        value = static_cast<int32_t>(magnitude);
    return true;
}

// Whether the string token [p, end) (quotes included) spells the ASCII name
// once its escapes are read; an escape that is not ASCII spells no such name.
bool SpellsName(const char* p, const char* end, const char* name) {
    const char* q = p + 1;
    const char* last = end - 1;  // the closing quote
    for (; *name; ++name) {
        if (q >= last) return false;
        char c = *q++;
        if (c == '\\') {
            if (q >= last) return false;
            char e = *q++;
            if (e == 'u') {
                if (last - q < 4) return false;
                unsigned code = 0;
                for (int k = 0; k < 4; ++k, ++q) {
                    char h = *q;
                    unsigned digit = h >= '0' && h <= '9'   ? static_cast<unsigned>(h - '0')
                                     : h >= 'a' && h <= 'f' ? static_cast<unsigned>(h - 'a' + 10)
                                     : h >= 'A' && h <= 'F' ? static_cast<unsigned>(h - 'A' + 10)
                                                            : 16u;
                    if (digit > 15) return false;
                    code = code * 16 + digit;
                }
                c = static_cast<char>(code);
                if (code > 0x7f) return false;
            } else {
                c = e == '/' || e == '"' || e == '\\' ? e : '\0';  // \b, \n... spell no letter
            }
        }
        if (c != *name) return false;
    }
    return q == last;
}

// False only when every "fileType" member of the element is plainly a text
// other than "1": a superset of the elements that carry a form file (a file
// whose type reads as "1"). A value that is no plain text (a number, an
// escape) and a comment anywhere count as a possible form.
bool FormMark(const char* p, const char* end) {
    Walk walk{p, end};
    while (!walk.AtEnd()) {
        char c = *walk.p;
        if (c == '/') return true;
        if (c != '"') {
            ++walk.p;
            continue;
        }
        const char* token = walk.p;
        if (!walk.SkipString()) return true;
        size_t size = static_cast<size_t>(walk.p - token);
        bool plain = !std::memchr(token, '\\', size);
        if (plain ? size != 10 || std::memcmp(token, "\"fileType\"", 10) != 0 : !SpellsName(token, walk.p, "fileType"))
            continue;
        walk.SkipSpaces();
        if (walk.AtEnd() || *walk.p != ':') continue;  // a value, not a name
        ++walk.p;
        walk.SkipSpaces();
        if (walk.AtEnd() || *walk.p != '"') return true;
        const char* value = walk.p;
        if (!walk.SkipString()) return true;
        size_t valueSize = static_cast<size_t>(walk.p - value);
        if (std::memchr(value, '\\', valueSize) || (valueSize == 3 && value[1] == '1')) return true;
    }
    return false;
}

// GetJsonIntValue's reading of "deficitActivityId", without its log line.
int32_t DeficitOf(const Json::Value& item) {
    static const char kKey[] = "deficitActivityId";
    const Json::Value* member = item.isObject() ? item.find(kKey, kKey + sizeof kKey - 1) : nullptr;
    return member && member->type() == Json::intValue && member->isInt() ? member->asInt() : 0;
}

// Every element of an activity array parses alone and whole. One reader
// serves every element: a parse starts afresh, and a new reader would
// allocate its stacks again for each one.
bool ParseBytes(Json::Reader& reader, const char* begin, const char* end, Json::Value& value) {
    try {
        return reader.parse(begin, end, value) && value.getOffsetLimit() == end - begin;
    } catch (const std::bad_alloc&) {
        throw;  // the bytes may well be JSON: the caller tells what failed
    } catch (const std::exception& error) {
        if (CWebJsonParser::IsAllocationFailure(error)) throw std::bad_alloc();
        return false;
    }
}

}  // namespace

bool CActivityStream::Open(std::string reply, int32_t origin) try {
    std::string().swap(m_bytes);
    m_origin = origin;
    m_batch.Clear();
    m_items.clear();
    m_count = 0;
    m_revoked.clear();
    m_tree = nullptr;
    m_readFailed = m_outOfMemory = false;
    size_t begin = 0, end = 0;
    if (reply.empty() || !FindArray(reply.data(), reply.size(), begin, end)) {
        // Read whole, as the reader always did: the tree then holds the elements.
        if (!CWebJsonParser::ReadContent(reply, m_envelope, &m_outOfMemory)) return false;
        m_tree = CWebJsonParser::ActivityArray(m_envelope);
        if (m_tree) {
            for (Json::ArrayIndex i = 0; i < m_tree->size(); ++i) {
                m_items.push_back(Item{});
                m_revoked.insert(DeficitOf((*m_tree)[i]));
            }
        }
        m_count = m_items.size();
        return true;
    }
    {
        std::string envelope;
        envelope.reserve(reply.size() - (end - begin) + 2);
        envelope.append(reply, 0, begin).append("[]").append(reply, end, std::string::npos);
        if (!CWebJsonParser::ReadContent(envelope, m_envelope, &m_outOfMemory)) return false;
    }
    if (!Split(reply.data(), begin, end)) return false;
    m_count = m_items.size();
    m_bytes.swap(reply);
    return Summarize();
} catch (const std::bad_alloc&) {
    m_outOfMemory = true;
    SKLOG(kRead, L"%s", L"out of memory");
    return false;
} catch (const std::exception&) {
    SKLOG(kRead, L"%s", L"unexpected exception");
    return false;
}

void CActivityStream::Done(size_t upTo) {
    // The reply's block cannot shrink, and a copy of what is left of it would
    // need a second block beside the first: it is kept whole until the end.
    if (upTo < m_count) return;
    std::string().swap(m_bytes);
    std::vector<Item>().swap(m_items);
    m_batch.Clear();
}

const char* CActivityStream::BytesOf(size_t i) const {
    return m_bytes.empty() || i >= m_items.size() ? nullptr : m_bytes.data() + m_items[i].begin;
}

// The elements between the brackets, as the reader's array takes them: an
// empty array only when "]" follows spaces, then values each followed by "," or "]".
bool CActivityStream::Split(const char* data, size_t arrayBegin, size_t arrayEnd) {
    Walk walk{data + arrayBegin + 1, data + arrayEnd - 1};  // inside the brackets
    walk.SkipSpaces();
    if (walk.AtEnd()) return true;
    for (;;) {
        if (!walk.SkipGap()) return false;
        Item item;
        item.begin = static_cast<size_t>(walk.p - data);
        int depth = 0;
        if (!walk.SkipValue(depth) || depth > kElementNesting) return false;
        item.end = static_cast<size_t>(walk.p - data);
        m_items.push_back(item);
        if (!walk.SkipGap()) return false;
        if (walk.AtEnd()) return true;  // at the closing bracket
        if (*walk.p != ',') return false;
        ++walk.p;
    }
}

// The revoking ids and the form marks, from the bytes where they are plain.
bool CActivityStream::Summarize() {
    for (size_t i = 0; i < m_items.size(); ++i) {
        Item& item = m_items[i];
        const char* begin = BytesOf(i);
        const char* end = begin + (item.end - item.begin);
        item.mayHaveForm = FormMark(begin, end);
        const char* token = nullptr;
        const char* tokenEnd = nullptr;
        Walk walk{begin, end};
        bool plain = ForEachMember(walk, [&](const Member& m) {
            if (IsKey(m, "deficitActivityId")) {
                token = m.value;
                tokenEnd = m.valueEnd;
            }
        });
        int32_t deficit = 0;
        if (plain && token) plain = IntOfToken(token, tokenEnd, deficit);
        if (!plain) {
            Json::Value value;
            if (!ParseElement(i, value)) return false;
            deficit = DeficitOf(value);
        }
        m_revoked.insert(deficit);
    }
    return true;
}

bool CActivityStream::ParseElement(size_t i, Json::Value& value) const {
    const char* begin = BytesOf(i);
    if (!begin) return false;  // given back already: not to be read again
    const Item& item = m_items[i];
    return ParseBytes(m_reader, begin, begin + (item.end - item.begin), value);
}

bool CActivityStream::Read(size_t i, int32_t origin, CActivity& activity) const {
    try {
        if (m_tree) {
            CWebJsonParser::GetActivity((*m_tree)[static_cast<Json::ArrayIndex>(i)], origin, activity);
            return true;
        }
        if (const char* begin = BytesOf(i)) {
            const Item& item = m_items[i];
            if (CElementReader::Read(begin, begin + (item.end - item.begin), origin, activity)) return true;
        }
        Json::Value value;
        if (!ParseElement(i, value)) {
            m_readFailed = true;
            return false;
        }
        CWebJsonParser::GetActivity(value, origin, activity);
        return true;
    } catch (const std::bad_alloc&) {
        m_outOfMemory = true;
        SKLOG(kRead, L"%s", L"out of memory");
    } catch (const std::exception&) {
        SKLOG(kRead, L"%s", L"unexpected exception");
    }
    m_readFailed = true;
    return false;
}

bool CActivityStream::Load(size_t first, size_t count, std::vector<CActivity*>& batch) {
    std::vector<size_t> places;
    for (size_t i = first; i < first + count && i < m_count; ++i) places.push_back(i);
    return LoadAt(places, batch);
}

bool CActivityStream::LoadAt(const std::vector<size_t>& places, std::vector<CActivity*>& batch) {
    batch.clear();
    m_batch.Clear();
    try {
        for (size_t i : places) {
            if (i >= m_count) continue;
            std::unique_ptr<CActivity> activity(new CActivity);
            if (!Read(i, m_origin, *activity)) return false;
            batch.push_back(activity.get());
            if (!m_batch.Add(activity.get())) throw std::bad_alloc();
            activity.release();
        }
        return true;
    } catch (const std::bad_alloc&) {
        m_outOfMemory = true;
        SKLOG(kRead, L"%s", L"out of memory");
    } catch (const std::exception&) {
        SKLOG(kRead, L"%s", L"unexpected exception");
    }
    batch.clear();
    m_readFailed = true;
    return false;
}
