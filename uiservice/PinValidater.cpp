#include "PinValidater.h"

#include <cstring>

#include "Config.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A step from `previous` to `c` that goes round the end of its class ("9" to "0" when
// ascending).
bool IsWrap(char previous, char c, bool ascending) {
    if (ascending) {
        return (previous == '9' && c == '0') || (previous == 'z' && c == 'a') ||
               (previous == 'Z' && c == 'A');
    }
    return (previous == '0' && c == '9') || (previous == 'a' && c == 'z') ||
           (previous == 'A' && c == 'Z');
}

// Whether the first `run` characters of `s` follow each other, each one step after (or before)
// its predecessor; a wrap restarts the count from the wrapped character, and a wrap at the
// last position completes the run.
bool IsRunFromBegin(const char* s, int run, bool ascending) {
    if (static_cast<int>(std::strlen(s)) < run) {
        return false;
    }
    int base = 0;
    for (int i = 1; i < run; ++i) {
        const char c = s[i];
        if (IsWrap(s[i - 1], c, ascending)) {
            if (i == run - 1) {
                return true;
            }
            base = i;
            continue;
        }
        const int step = ascending ? c - (i - base) : c + (i - base);
        if (s[base] != step) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CPinValidater::IsOnlyCharsOrNumbers(const char* s) {
    bool allLetters = true;
    bool allDigits = true;
    for (const char* p = s; *p != '\0'; ++p) {
        allLetters = allLetters && IsLetter(*p);
        allDigits = allDigits && IsDigit(*p);
    }
    return allLetters || allDigits;
}

bool CPinValidater::AscendingFromBegin(const char* s) const {
    return IsRunFromBegin(s, runLength_, true);
}

bool CPinValidater::DescendingFromBegin(const char* s) const {
    return IsRunFromBegin(s, runLength_, false);
}

bool CPinValidater::AreThereConsecutiveChars(const char* s) const {
    for (const char* p = s; *p != '\0'; ++p) {
        if (AscendingFromBegin(p) || DescendingFromBegin(p)) {
            return true;
        }
    }
    return false;
}

bool CPinValidater::AreThereSameAdjacentChars(const char* s) const {
    const int length = static_cast<int>(std::strlen(s));
    for (int start = 0; start + runLength_ <= length; ++start) {
        int i = 1;
        while (i < runLength_ && s[start + i] == s[start]) {
            ++i;
        }
        if (i == runLength_) {
            return true;
        }
    }
    return false;
}

EnValidateResult CPinValidater::Validate(const char* pin) const {
    if (pin == nullptr) {
        return VALIDATE_INVALID;
    }
    CConfig config;
    CConfig::SelectProductLanguage(&config);
    return Validate(pin, config.GetU4Or(UiCfg::kOnlyDigitsOrLettersAllowed, 1));
}

EnValidateResult CPinValidater::Validate(const char* pin, uint32_t oneClassAllowed) const {
    if (pin == nullptr) {
        return VALIDATE_INVALID;
    }
    if (oneClassAllowed == 0 && IsOnlyCharsOrNumbers(pin)) {
        return VALIDATE_ONE_CLASS_ONLY;
    }
    if (AreThereConsecutiveChars(pin)) {
        return VALIDATE_CONSECUTIVE;
    }
    if (AreThereSameAdjacentChars(pin)) {
        return VALIDATE_REPEATED;
    }
    return VALIDATE_OK;
}

EnValidateResult CPinValidater::Validate(const char* oldPin, const char* newPin,
                                         const char* confirm) const {
    if (newPin == nullptr || confirm == nullptr) {
        return VALIDATE_INVALID;
    }
    const size_t n = std::strlen(newPin);
    if (std::strlen(confirm) != n || std::strncmp(confirm, newPin, n) != 0) {
        return VALIDATE_CONFIRM_DIFFERS;
    }
    if (oldPin != nullptr && std::strlen(oldPin) == n && std::strncmp(oldPin, newPin, n) == 0) {
        return VALIDATE_SAME_AS_OLD;
    }
    return Validate(newPin);
}

std::string ValidateResultToMsgString(EnValidateResult result, const CConfig& config) {
    struct Row {
        EnValidateResult result;
        uint32_t id;
    };
    static const Row kRows[] = {
        {VALIDATE_INVALID, 0x210089},
        {VALIDATE_CONSECUTIVE, 0x21008A},
        {VALIDATE_CONSECUTIVE_DIGITS, 0x21008B},
        {VALIDATE_CONSECUTIVE_LETTERS, 0x21008C},
        {VALIDATE_REPEATED, 0x21008D},
        {VALIDATE_REPEATED_DIGITS, 0x21008E},
        {VALIDATE_REPEATED_LETTERS, 0x21008F},
        {VALIDATE_SAME_AS_OLD, 0x210092},
        {VALIDATE_CONFIRM_DIFFERS, 0x210093},
    };
    if (result == VALIDATE_ONE_CLASS_ONLY) {
        return config.GetU4Or(UiCfg::kOnlyDigitsOrLettersAllowed, 0) == 0
                   ? config.GetString(0x210091)
                   : std::string();
    }
    for (const Row& row : kRows) {
        if (row.result == result) {
            return config.GetString(row.id);
        }
    }
    return std::string();
}

std::string NewPinRuleText(const CConfig& config) {
    std::string text = config.GetString(0x21007E);
    if (config.GetU4Or(UiCfg::kOnlyDigitsOrLettersAllowed, 0) == 0) {
        text += config.GetString(UiCfg::kTextPinClassRule);
    }
    return text;
}
