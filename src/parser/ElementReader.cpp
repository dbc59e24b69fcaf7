#include "parser/ElementReader.h"

#include <json/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser/WebJsonParser.h"
#include "platform/base/Text.h"

namespace {

enum class Kind { Missing, Null, True, False, Int, Str, Arr, Obj };

// A value as met: its kind, its bytes, its integer or its decoded text.
struct Token {
    Kind kind = Kind::Missing;
    const char* begin = nullptr;
    const char* end = nullptr;
    int64_t number = 0;
    std::string text;
};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(unsigned code, std::string& out) {
    if (code <= 0x7f) {
        out.push_back(static_cast<char>(code));
    } else if (code <= 0x7ff) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

// Strict JSON over the bytes; every "false" means "not plain: ask the reader".
struct Scan {
    const char* p;
    const char* end;

    void Spaces() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    }
    bool Is(char c) {
        Spaces();
        return p < end && *p == c;
    }
    // The string at its quote, decoded as the reader decodes it.
    bool String(std::string& out) {
        out.clear();
        ++p;
        for (;;) {
            const char* q = p;
            while (q < end && *q != '"' && *q != '\\') ++q;
            out.append(p, q);
            if (q >= end) return false;
            if (*q == '"') {
                p = q + 1;
                return true;
            }
            if (end - q < 2) return false;
            p = q + 2;
            switch (q[1]) {
                case '"': case '\\': case '/': out.push_back(q[1]); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    if (end - p < 4) return false;
                    unsigned code = 0;
                    for (int k = 0; k < 4; ++k) {
                        int digit = Hex(p[k]);
                        if (digit < 0) return false;
                        code = code * 16 + static_cast<unsigned>(digit);
                    }
                    if (code >= 0xd800 && code <= 0xdfff) return false;  // pairs and halves: the reader's rules
                    AppendUtf8(code, out);
                    p += 4;
                    break;
                }
                default:
                    return false;
            }
        }
    }
    // An integer of at most 18 digits without a leading zero; reals and longer ones are not plain.
    bool Number(Token& token) {
        const char* q = p;
        bool negative = q < end && *q == '-';
        if (negative) ++q;
        const char* digits = q;
        while (q < end && *q >= '0' && *q <= '9') ++q;
        size_t count = static_cast<size_t>(q - digits);
        if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
        if (q < end && (*q == '.' || *q == 'e' || *q == 'E')) return false;
        int64_t value = 0;
        for (const char* d = digits; d < q; ++d) value = value * 10 + (*d - '0');
        token.kind = Kind::Int;
        token.number = negative ? -value : value;
        p = q;
        return true;
    }
    bool Word(const char* word, Kind kind, Token& token) {
        size_t n = std::strlen(word);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        token.kind = kind;
        return true;
    }
    // The value at p (spaces skipped); nested values are checked and passed over.
    bool Value(Token& token, int depth) {
        Spaces();
        if (p >= end) return false;
        token.begin = p;
        bool read = false;
        switch (*p) {
            case '"':
                token.kind = Kind::Str;
                read = String(token.text);
                break;
            case '{':
                token.kind = Kind::Obj;
                read = Members(depth + 1, [&](const std::string&, Scan& at) {
                    Token inner;
                    return at.Value(inner, depth + 1);
                });
                break;
            case '[':
                token.kind = Kind::Arr;
                read = Items(depth + 1, [&](Scan& at) {
                    Token inner;
                    return at.Value(inner, depth + 1);
                });
                break;
            case 't': read = Word("true", Kind::True, token); break;
            case 'f': read = Word("false", Kind::False, token); break;
            case 'n': read = Word("null", Kind::Null, token); break;
            default: read = Number(token); break;
        }
        token.end = p;
        return read;
    }
    // The members of the object at p: member (name, scan at the value) reads each value.
    template <typename Member>
    bool Members(int depth, Member member) {
        if (depth > CElementReader::kMaxDepth) return false;
        ++p;
        if (Is('}')) {
            ++p;
            return true;
        }
        std::string name;
        for (;;) {
            if (!Is('"') || !String(name) || !Is(':')) return false;
            ++p;
            if (!member(name, *this)) return false;
            if (Is('}')) {
                ++p;
                return true;
            }
            if (!Is(',')) return false;
            ++p;
        }
    }
    template <typename Item>
    bool Items(int depth, Item item) {
        if (depth > CElementReader::kMaxDepth) return false;
        ++p;
        if (Is(']')) {
            ++p;
            return true;
        }
        for (;;) {
            if (!item(*this)) return false;
            if (Is(']')) {
                ++p;
                return true;
            }
            if (!Is(',')) return false;
            ++p;
        }
    }
};

// The named members of one object, the last of equal names kept.
template <size_t N>
struct Fields {
    explicit Fields(const char* const (&names)[N]) : names(names) {}
    bool Read(Scan& scan, int depth) {
        if (!scan.Is('{')) return false;
        return scan.Members(depth, [&](const std::string& name, Scan& at) {
            for (size_t i = 0; i < N; ++i)
                if (name == names[i]) return at.Value(values[i], depth);
            Token other;
            return at.Value(other, depth);
        });
    }
    const char* const (&names)[N];
    Token values[N];
};

// GetJsonStringValue's text of a value; false when it would complain or is a real.
bool TextOf(const Token& token, std::wstring& text) {
    switch (token.kind) {
        case Kind::Missing:
        case Kind::Null: text.clear(); return true;
        case Kind::True: text = L"true"; return true;
        case Kind::False: text = L"false"; return true;
        case Kind::Int: text = std::to_wstring(token.number); return true;
        case Kind::Str: return Text::Utf8ToWide(token.text, text);
        default: return false;
    }
}

// GetJsonIntValue's integer; a missing one is 0 with its complaint made when the record is filled.
bool IntOf(const Token& token, int32_t& value) {
    value = 0;
    if (token.kind == Kind::Missing) return true;
    if (token.kind != Kind::Int || token.number < INT32_MIN || token.number > INT32_MAX) return false;
    value = static_cast<int32_t>(token.number);
    return true;
}

void ComplainIfMissing(const Token& token, const wchar_t* name) {
    if (token.kind == Kind::Missing) CWebJsonParser::GetJsonIntValue(Json::Value::nullSingleton(), name);
}

const char* const kActivityKeys[] = {"activityName", "appId",        "opCode",       "publisherId",
                                     "publishTime",  "validStart",   "validEnd",     "appointment",
                                     "receiverId",   "mainPageType", "activityDesc", "activityId",
                                     "deficitActivityId", "payloadFile", "payloads", "requirement"};
enum { kTexts = 11, kId = 11, kDeficit, kPayloadFile, kPayloads, kRequirement };
const char* const kFileKeys[] = {"fileName", "filePath", "fileType", "fileId"};
const char* const kRuleKeys[] = {"ruleId", "ruleType", "ruleValue"};

struct FileRead {
    std::wstring name, path, type;
    int32_t id = 0;
    bool idMissing = false;
};
struct RuleRead {
    int32_t id = 0, type = 0;
    bool idMissing = false, typeMissing = false;
    std::wstring value;
};

// The items of the array token, each an object of the names, read by take.
template <size_t N, typename Take>
bool EachObject(const Token& array, const char* const (&names)[N], Take take) {
    Scan scan{array.begin, array.end};
    return scan.Items(1, [&](Scan& at) {
        Fields<N> fields(names);
        return fields.Read(at, 2) && take(fields.values);
    });
}

}  // namespace

bool CElementReader::Read(const char* begin, const char* end, int32_t origin, CActivity& activity) {
    Scan scan{begin, end};
    Fields<16> item(kActivityKeys);
    if (!item.Read(scan, 0)) return false;
    scan.Spaces();
    if (scan.p != end) return false;
    const Token* values = item.values;
    std::wstring texts[kTexts];
    for (int i = 0; i < kTexts; ++i)
        if (!TextOf(values[i], texts[i])) return false;
    int32_t id = 0, deficit = 0;
    if (values[kId].kind == Kind::Missing || !IntOf(values[kId], id) || !IntOf(values[kDeficit], deficit))
        return false;
    // "payloadFile" unless it is missing or null, then "payloads".
    const Token* filesToken = nullptr;
    for (int key : {kPayloadFile, kPayloads})
        if (!filesToken && values[key].kind != Kind::Missing && values[key].kind != Kind::Null)
            filesToken = &values[key];
    std::vector<FileRead> files;
    if (filesToken && (filesToken->kind != Kind::Arr || !EachObject(*filesToken, kFileKeys, [&](const Token* f) {
                           FileRead file;
                           file.idMissing = f[3].kind == Kind::Missing;
                           files.push_back(file);
                           FileRead& read = files.back();
                           return TextOf(f[0], read.name) && TextOf(f[1], read.path) && TextOf(f[2], read.type) &&
                                  IntOf(f[3], read.id);
                       })))
        return false;
    const Token& rulesToken = values[kRequirement];
    std::vector<RuleRead> rules;
    bool rulesListed = rulesToken.kind == Kind::Arr;
    if (rulesListed && !EachObject(rulesToken, kRuleKeys, [&](const Token* r) {
            RuleRead rule;
            rule.idMissing = r[0].kind == Kind::Missing;
            rule.typeMissing = r[1].kind == Kind::Missing;
            rules.push_back(rule);
            RuleRead& read = rules.back();
            return IntOf(r[0], read.id) && IntOf(r[1], read.type) && TextOf(r[2], read.value);
        }))
        return false;
    if (!rulesListed && rulesToken.kind != Kind::Missing && rulesToken.kind != Kind::Null) return false;

    // Plain: filled as GetActivity fills it, its complaints in the same order.
    activity.origin = origin;
    activity.activityId = id;
    activity.activityName = std::move(texts[0]);
    activity.appId = std::move(texts[1]);
    activity.bizType = std::move(texts[2]);
    activity.publishDeptId = std::move(texts[3]);
    activity.publishTime = std::move(texts[4]);
    activity.validStartDate = std::move(texts[5]);
    std::wstring& validEnd = texts[6];
    activity.validEndDate = validEnd.empty() || validEnd == L"null" ? std::wstring(CWebJsonParser::kDefaultValidEnd)
                                                                    : std::move(validEnd);
    activity.appointment = std::move(texts[7]);
    activity.receiverId = std::move(texts[8]);
    activity.mainPageType = std::move(texts[9]);
    activity.deficitActivityId = deficit;
    ComplainIfMissing(values[kDeficit], L"deficitActivityId");
    activity.description = std::move(texts[10]);
    for (FileRead& read : files) {
        CDownLoadFileInfo* file = new CDownLoadFileInfo;
        if (!activity.downloadFiles.Add(file)) {
            delete file;
            throw std::bad_alloc();
        }
        file->fileShowName = std::move(read.name);
        file->fileUrlPath = std::move(read.path);
        file->fileExtType = std::move(read.type);
        file->serverFileId = read.id;
        if (read.idMissing) ComplainIfMissing(Token(), L"fileId");
    }
    if (!rulesListed) CWebJsonParser::GetRuleInfo(&activity, Json::Value::nullSingleton());
    for (RuleRead& read : rules) {
        CRequirement* rule = new CRequirement;
        if (!activity.requirements.Add(rule)) {
            delete rule;
            throw std::bad_alloc();
        }
        rule->ruleId = read.id;
        if (read.idMissing) ComplainIfMissing(Token(), L"ruleId");
        rule->ruleType = read.type;
        if (read.typeMissing) ComplainIfMissing(Token(), L"ruleType");
        rule->ruleValue = std::move(read.value);
    }
    return true;
}
