/*
 * Checks JSON by recursive descent, reading the text in place and building nothing. Value looks at
 * the first character and hands over to the matching rule; Members and Elements call Value again
 * one level deeper. The shared state is the cursor p_, which only moves forward, and a false
 * result ends the whole check at once.
 */
#include "base/drav_c_json_syntax.h"

#include <cstring>

namespace {

// Below cJSON's own nesting limit (1000), so that the tree it builds is never refused for depth.
constexpr int kDepthLimit = 512;

class CJsonSyntax {
public:
    explicit CJsonSyntax(const char* text) : p_(text) {}

    // The depth counts the brackets already open: the 512th nested one is entered at depth 511,
    // the 513th meets depth 512 and is refused. This also bounds the recursion on the stack.
    bool Value(int depth) {
        Space();
        switch (*p_) {
            case '{':
                return depth < kDepthLimit && Members(depth + 1);
            case '[':
                return depth < kDepthLimit && Elements(depth + 1);
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }
    const char* At() const { return p_; }

private:
    void Space() {
        while (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r') {
            ++p_;
        }
    }
    // Skips white space even when c is absent, but then leaves the cursor on the other character,
    // so a caller can try ',' and then the closing bracket.
    bool Take(char c) {
        Space();
        if (*p_ != c) {
            return false;
        }
        ++p_;
        return true;
    }
    // Matches a prefix only: after "true" in "truex" the x is left for the caller, where an array
    // or object refuses it.
    bool Word(const char* word) {
        const size_t n = strlen(word);
        if (strncmp(p_, word, n) != 0) {
            return false;
        }
        p_ += n;
        return true;
    }
    bool Digits() {
        const char* start = p_;
        while (*p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return p_ != start;
    }
    bool Number() {
        if (*p_ == '-') {
            ++p_;
        }
        // A leading 0 ends the integer part. In "[01]" the number is 0, and the 1 then fails as
        // neither ',' nor ']'.
        if (*p_ == '0') {
            ++p_;
        } else if (!Digits()) {
            return false;
        }
        // The comma steps over the point first, so "1." fails for want of a digit after it.
        if (*p_ == '.' && (++p_, !Digits())) {
            return false;
        }
        if (*p_ == 'e' || *p_ == 'E') {
            ++p_;
            if (*p_ == '+' || *p_ == '-') {
                ++p_;
            }
            return Digits();
        }
        return true;
    }
    // Four hexadecimal digits after "\u": their value, or -1.
    long Hex4() {
        long value = 0;
        // "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233. A NUL is no digit, so a short text stops
        // the loop there.
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return -1;
            }
            value = value * 16 + digit;
        }
        return value;
    }
    // A \u escape (after the "\u"), with the low half that a high surrogate needs.
    bool Unicode() {
        const long first = Hex4();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) {
            return false;
        }
        if (first < 0xD800 || first > 0xDBFF) {
            return true;
        }
        // The order matters: p_[1] is read only when p_[0] is a backslash, hence not the final
        // NUL.
        if (p_[0] != '\\' || p_[1] != 'u') {
            return false;
        }
        p_ += 2;
        const long second = Hex4();
        return second >= 0xDC00 && second <= 0xDFFF;
    }
    bool String() {
        ++p_;  // the opening quote
        while (*p_ != '"') {
            if (*p_ == '\0') {
                return false;
            }
            if (*p_++ != '\\') {
                continue;
            }
            // strchr also finds the NUL that ends its set, so a text that stops after a backslash
            // needs the separate test for '\0' below.
            const char escaped = *p_++;
            if (escaped == 'u') {
                if (!Unicode()) {
                    return false;
                }
            } else if (strchr("\"\\/bfnrt", escaped) == nullptr || escaped == '\0') {
                return false;
            }
        }
        ++p_;
        return true;
    }
    bool Members(int depth) {
        ++p_;
        // An empty object is accepted only here. After a comma a quote must follow, so {"a":1,} is
        // refused.
        if (Take('}')) {
            return true;
        }
        do {
            Space();
            if (*p_ != '"' || !String() || !Take(':') || !Value(depth)) {
                return false;
            }
        } while (Take(','));
        return Take('}');
    }
    bool Elements(int depth) {
        ++p_;
        if (Take(']')) {
            return true;
        }
        do {
            if (!Value(depth)) {
                return false;
            }
        } while (Take(','));
        return Take(']');
    }

    const char* p_;
};

}  // namespace

// Text after the value is not judged: for "{} x" the result is true with *end 2, so a caller that
// wants nothing more must look at what follows. Empty text is false with *end 0; null text leaves
// *end unwritten.
bool drav_c_jsonWellFormed(const char* text, size_t* end) {
    if (text == nullptr) {
        return false;
    }
    CJsonSyntax syntax(text);
    const bool formed = syntax.Value(0);
    if (end != nullptr) {
        *end = static_cast<size_t>(syntax.At() - text);
    }
    return formed;
}
