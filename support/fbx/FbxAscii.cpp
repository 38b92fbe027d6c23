// ASCII FBX (6.x and 7.x): tokens, `Name: values { children }` nodes, 7.x `*N { a: ... }` arrays.
#include "FbxDocumentParser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace fbx {

namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isWordStart(char c) { return isLetter(c) || c == '_'; }
// Word characters also take '-', '(' and ')', so a name or bare word holding them reads as one
// token.
inline bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-' || c == '(' || c == ')'; }
inline bool isNumberStart(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.'; }
// Number tokens are scanned greedily through letters, '#' and signs, so text such as `-1.#IND00`
// or `1e-5` is one token; whether it is a valid number is decided later by parseNumber.
inline bool isNumberChar(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '+' || c == '.' || c == '#' || c == '_'; }

// Name is a word followed by ':', with the colon consumed; Bad is an unterminated string or a
// character that no token rule accepts.
enum class Tok { End, Name, Word, Number, String, Open, Close, Comma, Star, Bad };

// `; FBX 7.4.0 project file` (spaces optional): returns 1000a + 100b + 10c, or 0.
uint32_t magicCommentVersion(const char* p, const char* end) {
    // Only spaces and tabs are skipped, never line breaks, so the whole version comment must sit
    // on one line; the words are matched case-sensitively.
    auto skip = [&] { while (p < end && (*p == ' ' || *p == '\t')) ++p; };
    auto word = [&](const char* w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, w, n) != 0) return false;
        p += n;
        return true;
    };
    if (!word(";")) return 0;
    skip();
    if (!word("FBX")) return 0;
    skip();
    uint32_t digits[3];
    // Each version part is exactly one digit: `; FBX 7.4.0 project file` gives 7, 4, 0 and returns
    // 7400, while `7.10.0` fails at its second '.'.
    for (int i = 0; i < 3; ++i) {
        if (p >= end || !isDigit(*p)) return 0;
        digits[i] = static_cast<uint32_t>(*p++ - '0');
        if (i < 2 && !word(".")) return 0;
    }
    skip();
    if (!word("project")) return 0;
    skip();
    if (!word("file")) return 0;
    return 1000 * digits[0] + 100 * digits[1] + 10 * digits[2];
}

// Only the text p is folded to lower case, so w must already be lower case; a length mismatch
// rejects at once.
bool equalsNoCase(const char* p, size_t n, const char* w) {
    if (std::strlen(w) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != w[i]) return false;
    }
    return true;
}

// Special real spellings: inf/infinity/nan in any case, with a sign, and the `1.#INF` family.
bool specialReal(const char* p, size_t n, double& out) {
    bool neg = false;
    if (n && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
        --n;
    }
    const double inf = std::numeric_limits<double>::infinity();
    if (equalsNoCase(p, n, "inf") || equalsNoCase(p, n, "infinity")) {
        out = neg ? -inf : inf;
        return true;
    }
    if (equalsNoCase(p, n, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // Only the text from the first '#' on is compared, and case-sensitively, unlike the inf/nan
    // words above; whatever precedes the '#' is not examined.
    const char* hash = static_cast<const char*>(std::memchr(p, '#', n));
    if (!hash) return false;
    const size_t rest = n - static_cast<size_t>(hash - p);
    if (rest >= 4 && (std::memcmp(hash, "#INF", 4) == 0)) {
        out = neg ? -inf : inf;
        return true;
    }
    if (rest >= 4 && (std::memcmp(hash, "#IND", 4) == 0 || std::memcmp(hash, "#NAN", 4) == 0 ||
                      (rest >= 5 && std::memcmp(hash, "#QNAN", 5) == 0))) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

// Number text to a value: integer text as int64 (isInt), anything with '.', 'e' or 'E' as a
// correctly rounded double. Integers too large for int64 become doubles.
bool parseNumber(const char* p, size_t n, bool& isInt, int64_t& i, double& d) {
    const char* b = p;
    const char* e = p + n;
    // std::from_chars rejects a leading '+', so it is stepped over; a leading '-' is handled by
    // from_chars itself.
    if (b < e && *b == '+') ++b;
    bool real = false;
    // Any '.', 'e' or 'E' anywhere makes the text real: "12" becomes int64 12, "1e3" the double
    // 1000.
    for (const char* q = b; q < e; ++q)
        if (*q == '.' || *q == 'e' || *q == 'E') real = true;
    if (!real) {
        auto r = std::from_chars(b, e, i);
        // Integer text outside int64 range, such as 9223372036854775808, fails here and is read by
        // the double parse below as about 9.22e18.
        if (r.ec == std::errc() && r.ptr == e) {
            isInt = true;
            return true;
        }
    }
    isInt = false;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc() && r.ptr == e) return true;
    if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
        // Overflow to infinity, underflow to zero, as strtod does.
        bool neg = b < e && *b == '-';
        bool tiny = false;
        for (const char* q = b; q < e; ++q)
            if ((*q == 'e' || *q == 'E') && q + 1 < e && q[1] == '-') tiny = true;
        d = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
        return true;
    }
    // The original text, sign included, goes to specialReal, since that function strips the sign
    // itself.
    return specialReal(p, n, d);
}

// Float text straight to the nearest float32 (no detour through double).
bool parseFloat(const char* p, size_t n, float& f) {
    const char* b = p;
    const char* e = p + n;
    if (b < e && *b == '+') ++b;
    // Reading float directly rounds once; a parse through double and then narrowing could round
    // twice and land on a different float.
    auto r = std::from_chars(b, e, f);
    if (r.ec == std::errc() && r.ptr == e) return true;
    double d;
    bool isInt;
    int64_t i;
    // Only text the float parse rejects gets here, such as inf/nan spellings or out-of-range
    // values; they take parseNumber's handling and are then narrowed to float.
    if (!parseNumber(p, n, isInt, i, d)) return false;
    f = isInt ? static_cast<float>(i) : static_cast<float>(d);
    return true;
}

}  // namespace

// Cursor state over the mutable file text: next() moves p past one token and records it in tok,
// tokBegin and tokLen. For a String, tokBegin points just inside the opening quote, so
// decodeString can rewrite the content in place.
struct Parser::AsciiState {
    char* p;
    char* end;
    // Current token
    Tok tok = Tok::Bad;
    char* tokBegin = nullptr;
    size_t tokLen = 0;
    // Set by parseAscii: versionFromComment when the magic comment gave the version, hasObjects
    // when a top-level Objects node was read; one of them must be true for the file to be
    // accepted.
    bool versionFromComment = false;
    bool hasObjects = false;

    void next() {
        for (;;) {
            while (p < end && isSpace(*p)) ++p;
            // A ';' starts a comment only where a token would begin; a ';' inside a quoted string
            // is kept, because the string is consumed whole below.
            if (p < end && *p == ';') {
                while (p < end && *p != '\n') ++p;
                continue;
            }
            break;
        }
        tokBegin = p;
        tokLen = 0;
        if (p >= end) {
            tok = Tok::End;
            return;
        }
        const char c = *p;
        switch (c) {
        case '{': tok = Tok::Open; ++p; tokLen = 1; return;
        case '}': tok = Tok::Close; ++p; tokLen = 1; return;
        case ',': tok = Tok::Comma; ++p; tokLen = 1; return;
        case '*': tok = Tok::Star; ++p; tokLen = 1; return;
        case '"': {
            // A string ends at the next '"' with no escape, so quotes inside it appear as
            // `&quot;`; the string may run over line breaks.
            char* q = static_cast<char*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
            if (!q) {
                tok = Tok::Bad;
                return;
            }
            tok = Tok::String;
            tokBegin = p + 1;
            tokLen = static_cast<size_t>(q - p - 1);
            p = q + 1;
            return;
        }
        default: break;
        }
        if (isWordStart(c)) {
            char* q = p + 1;
            while (q < end && isWordChar(*q)) ++q;
            tokLen = static_cast<size_t>(q - p);
            char* r = q;
            while (r < end && (*r == ' ' || *r == '\t')) ++r;
            // Spaces and tabs may sit between a name and its colon: `Vertices :` is still the Name
            // `Vertices`, and p moves past the ':'.
            if (r < end && *r == ':') {
                tok = Tok::Name;
                p = r + 1;
                return;
            }
            // inf/nan spellings are numbers, other bare words stand for their first letter.
            double d;
            tok = specialReal(p, tokLen, d) ? Tok::Number : Tok::Word;
            p = q;
            return;
        }
        if (isNumberStart(c)) {
            char* q = p + 1;
            while (q < end && isNumberChar(*q)) ++q;
            tok = Tok::Number;
            tokLen = static_cast<size_t>(q - p);
            p = q;
            return;
        }
        // A Bad token leaves p on the offending character, which lets asciiNode tell an
        // unterminated string from any other stray character.
        tok = Tok::Bad;
    }
};

namespace {

const char* describe(Tok t) {
    switch (t) {
    case Tok::End: return "end of file";
    case Tok::Name: return "node name";
    case Tok::Word: return "word";
    case Tok::Number: return "number";
    case Tok::String: return "string";
    case Tok::Open: return "'{'";
    case Tok::Close: return "'}'";
    case Tok::Comma: return "','";
    case Tok::Star: return "'*'";
    default: return "unexpected character";
    }
}

// Decodes `&quot;`, `&cr;` and `&lf;` in place; returns the new length and counts the line feeds
// it wrote (error messages count lines of the original text).
size_t decodeString(char* s, size_t n, size_t& lineFeeds) {
    // Without any '&' the text is left untouched. Otherwise the output never outruns the input, so
    // decoding in place works: `a&quot;b` (8 bytes) becomes `a"b` with length 3. Other entities,
    // such as `&amp;`, are copied unchanged.
    char* amp = static_cast<char*>(std::memchr(s, '&', n));
    if (!amp) return n;
    char* out = amp;
    const char* in = amp;
    const char* end = s + n;
    while (in < end) {
        if (*in == '&') {
            const size_t left = static_cast<size_t>(end - in);
            if (left >= 6 && std::memcmp(in, "&quot;", 6) == 0) { *out++ = '"'; in += 6; continue; }
            if (left >= 4 && std::memcmp(in, "&cr;", 4) == 0) { *out++ = '\r'; in += 4; continue; }
            if (left >= 4 && std::memcmp(in, "&lf;", 4) == 0) { *out++ = '\n'; in += 4; ++lineFeeds; continue; }
        }
        *out++ = *in++;
    }
    return static_cast<size_t>(out - s);
}

}  // namespace

bool Parser::parseAscii() {
    doc_.ascii_ = true;
    doc_.version_ = 0;
    if (st_.fileSize == 0) return fail("empty file");
    AsciiState s;
    s.p = st_.file;
    s.end = s.p + st_.fileSize;
    // The UTF-8 byte order mark is skipped so that the comment scan below sees a leading ';'
    // directly.
    if (st_.fileSize >= 3 && std::memcmp(s.p, "\xEF\xBB\xBF", 3) == 0) s.p += 3;   // UTF-8 byte order mark

    // The version comment sits among the comment lines before the first token.
    for (char* q = s.p;;) {
        while (q < s.end && isSpace(*q)) ++q;
        // Only comment lines ahead of the first token are searched, so a version comment that
        // follows a node is ignored.
        if (q >= s.end || *q != ';') break;
        char* eol = static_cast<char*>(std::memchr(q, '\n', static_cast<size_t>(s.end - q)));
        if (!eol) eol = s.end;
        // The line is handed over without its newline; any text after `file` does not stop the
        // match.
        if (const uint32_t v = magicCommentVersion(q, eol)) {
            doc_.version_ = v;
            s.versionFromComment = true;
            break;
        }
        q = eol;
    }

    s.next();
    while (s.tok != Tok::End) {
        if (s.tok != Tok::Name) {
            // Without a version comment, a first token that is not a name rejects the input as
            // non-FBX instead of reporting a syntax error.
            if (!s.versionFromComment) return fail("Not an FBX file");
            return failLine(std::string("expected a node name, found ") + describe(s.tok), s.tokBegin);
        }
        const char* name = s.tokBegin;
        const size_t len = s.tokLen;
        // recs_'s size before the node is parsed serves below as the new top-level node's index.
        const uint32_t first = static_cast<uint32_t>(recs_.size());
        if (!asciiNode(s, name, len, 0, 0)) return false;
        const std::string_view top(name, len);
        if (top == "Objects") s.hasObjects = true;
        // Version precedence: the magic comment, then an FBXVersion between 6000 and 10000 under
        // FBXHeaderExtension, and otherwise 7400. For example, FBXVersion 7300 yields 7300, while
        // 5800 is ignored.
        if (top == "FBXHeaderExtension" && !s.versionFromComment && doc_.version_ == 0) {
            // The header's FBXVersion counts when the file has no version comment.
            for (uint32_t c = recs_[first].firstChild; c; c = recs_[c].next) {
                const Rec& r = recs_[c];
                if (std::string_view(r.name, r.nameLen) != "FBXVersion" || r.valueCount == 0) continue;
                const Value& v = st_.values[r.firstValue];
                if (v.isNumber() && v.asInt64() >= 6000 && v.asInt64() <= 10000)
                    doc_.version_ = static_cast<uint32_t>(v.asInt64());
                // Only the first FBXVersion child that has values is looked at, even when its
                // value is out of range.
                break;
            }
        }
    }
    if (!s.versionFromComment && !s.hasObjects) return fail("Not an FBX file");
    if (doc_.version_ == 0) doc_.version_ = 7400;
    return true;
}

// Parses the values and children of a node whose name token has just been read; leaves the
// token after the node current.
bool Parser::asciiNode(AsciiState& s, const char* name, size_t nameLen, uint32_t parent, int depth) {
    // Recursion depth is bounded here; top-level nodes start at depth 0.
    if (depth >= kMaxDepth)
        return failLine("nodes nested deeper than " + std::to_string(kMaxDepth) + " levels", name);
    uint32_t node;
    if (!addNode(parent, name, nameLen, node)) return false;
    s.next();
    if (s.tok == Tok::Comma) s.next();   // `Content: ,` followed by the data on the next line
    // Values are separated by commas; numbers become 'L' or 'D', strings 'S', bare words 'C', and
    // '*' arrays go to asciiArray.
    for (;;) {
        switch (s.tok) {
        case Tok::Number: {
            bool isInt;
            int64_t i;
            double d;
            if (!parseNumber(s.tokBegin, s.tokLen, isInt, i, d))
                return failLine("bad number '" + std::string(s.tokBegin, std::min<size_t>(s.tokLen, 40)) + "'",
                                s.tokBegin);
            if (!pushValue(node, isInt ? makeInt('L', i) : makeReal('D', d))) return false;
            break;
        }
        case Tok::String: {
            const size_t n = decodeString(s.tokBegin, s.tokLen, decodedLineFeeds_);
            if (!pushValue(node, makeData('S', s.tokBegin, n))) return false;
            break;
        }
        case Tok::Word:
            // A bare word such as `T` becomes a 'C' value holding its first byte, here 84.
            if (!pushValue(node, makeInt('C', static_cast<unsigned char>(s.tokBegin[0])))) return false;
            break;
        case Tok::Star:
            if (!asciiArray(s, node)) return false;
            break;
        default:
            // A Name, '{', '}', end of file or Bad token ends the value list and is handled after
            // the label.
            goto valuesDone;
        }
        s.next();
        // A value not followed by a comma ends the list, so the token after it is examined as what
        // follows the values.
        if (s.tok != Tok::Comma) break;
        s.next();
    }
valuesDone:
    if (s.tok == Tok::Bad)
        return failLine(s.p < s.end && *s.p == '"' ? "unterminated string" : "unexpected character", s.tokBegin);
    // A node without braces ends here, leaving the following token current for the caller.
    if (s.tok != Tok::Open) return true;
    s.next();
    for (;;) {
        if (s.tok == Tok::Close) {
            s.next();
            return true;
        }
        if (s.tok != Tok::Name) {
            if (s.tok == Tok::End)
                return failLine("unexpected end of file inside '" + std::string(name, nameLen) + "'", s.tokBegin);
            return failLine(std::string("expected a node name or '}', found ") + describe(s.tok), s.tokBegin);
        }
        // Each child call leaves the token after the child current, so the loop goes on with the
        // next sibling or the closing '}'.
        if (!asciiNode(s, s.tokBegin, s.tokLen, node, depth + 1)) return false;
    }
}

// `*N { a: v, v, ... }` with the '*' current. The elements become one array value of `node`.
// N is only a hint: the elements are counted as they are read.
bool Parser::asciiArray(AsciiState& s, uint32_t node) {
    // Position of the '*', used in error messages and as the file offset passed to allocArray.
    const char* at = s.tokBegin;
    s.next();
    // The count must be a number token, but its value is never read.
    if (s.tok != Tok::Number) return failLine("expected an element count after '*'", s.tokBegin);
    s.next();
    if (s.tok != Tok::Open) return failLine("expected '{' after the array size", s.tokBegin);
    s.next();
    const Rec& r = recs_[node];
    const std::string_view name(r.name, r.nameLen);
    // Key attribute words are float32 data: 7.2 and later write their bit patterns as integers,
    // older files float text that must round straight to float32.
    const bool floatWords = name == "KeyAttrDataFloat";
    scratchInt_.clear();
    scratchReal_.clear();
    bool real = false;
    // A body without `a:`, such as `{ }`, yields an empty array.
    if (s.tok == Tok::Name) {   // `a:`
        s.next();
        if (s.tok == Tok::Comma) s.next();
        // Word tokens are taken only when they spell inf or nan; any other word is rejected below.
        while (s.tok == Tok::Number || s.tok == Tok::Word) {
            const char* t = s.tokBegin;
            const size_t n = s.tokLen;
            bool isInt;
            int64_t i = 0;
            double d = 0;
            if (s.tok == Tok::Word) {
                double sd;
                if (!specialReal(t, n, sd)) return failLine("expected a number in array", t);
            }
            if (floatWords) {
                float f;
                if (!parseNumber(t, n, isInt, i, d)) return failLine("bad number in array", t);
                // From 7200 on, integers are raw float bits: 1065353216 becomes 1.0f. Older files
                // and real text are rounded to float by parseFloat.
                if (isInt && doc_.version_ >= 7200) {
                    const uint32_t bits = static_cast<uint32_t>(i);
                    std::memcpy(&f, &bits, 4);
                } else if (!parseFloat(t, n, f)) {
                    return failLine("bad number in array", t);
                }
                scratchReal_.push_back(f);   // exact: a float survives the round trip through double
            } else {
                if (!parseNumber(t, n, isInt, i, d))
                    return failLine("bad number '" + std::string(t, std::min<size_t>(n, 40)) + "' in array", t);
                // Promotion example: `1, 2, 3.5` collects ints 1 and 2, then turns to real and
                // stores 1.0, 2.0, 3.5 as a 'd' array; scratchInt_ is then ignored.
                if (!real && !isInt) {
                    // First real: everything read so far becomes real.
                    real = true;
                    scratchReal_.reserve(scratchInt_.size() * 2);
                    for (int64_t v : scratchInt_) scratchReal_.push_back(static_cast<double>(v));
                }
                if (real) scratchReal_.push_back(isInt ? static_cast<double>(i) : d);
                else scratchInt_.push_back(i);
            }
            s.next();
            if (s.tok != Tok::Comma) break;
            s.next();
        }
    }
    // A trailing comma before '}' is accepted, because the loop stops on the Close token.
    if (s.tok != Tok::Close) {
        if (s.tok == Tok::End) return failLine("unexpected end of file in array", at);
        return failLine(std::string("expected '}' to close the array, found ") + describe(s.tok), s.tokBegin);
    }
    const size_t where = static_cast<size_t>(at - st_.file);
    if (floatWords) {
        float* out = static_cast<float*>(allocArray(scratchReal_.size() * 4, where));
        if (!out) return false;
        // Each element was a float widened to double, so narrowing it back restores the exact
        // value.
        for (size_t k = 0; k < scratchReal_.size(); ++k) out[k] = static_cast<float>(scratchReal_[k]);
        return pushValue(node, makeData('f', out, scratchReal_.size()));
    }
    if (real) {
        void* out = allocArray(scratchReal_.size() * 8, where);
        if (!out) return false;
        if (!scratchReal_.empty()) std::memcpy(out, scratchReal_.data(), scratchReal_.size() * 8);
        return pushValue(node, makeData('d', out, scratchReal_.size()));
    }
    // Integer arrays are stored as 'i' when every element fits int32, otherwise as 'l'. An empty
    // array stays 'i' with zero elements.
    bool fits32 = true;
    for (int64_t v : scratchInt_)
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) fits32 = false;
    if (fits32) {
        int32_t* out = static_cast<int32_t*>(allocArray(scratchInt_.size() * 4, where));
        if (!out) return false;
        for (size_t k = 0; k < scratchInt_.size(); ++k) out[k] = static_cast<int32_t>(scratchInt_[k]);
        return pushValue(node, makeData('i', out, scratchInt_.size()));
    }
    void* out = allocArray(scratchInt_.size() * 8, where);
    if (!out) return false;
    std::memcpy(out, scratchInt_.data(), scratchInt_.size() * 8);
    return pushValue(node, makeData('l', out, scratchInt_.size()));
}

}  // namespace fbx
