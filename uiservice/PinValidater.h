#pragma once
// CPinValidater: judges a new PIN typed into the PIN-change and new-PIN dialogs. It refuses a
// confirmation that differs from the new PIN and a new PIN equal to the old one, refuses PINs
// of only digits or only letters when the configuration says so, and recognises runs of six
// consecutive characters (ascending or descending, 9-0, z-a and Z-A wrapping) and of six equal
// characters. Whether a run blocks the PIN is the dialog's decision.

#include <cstdint>
#include <string>

class CConfig;

enum EnValidateResult : uint32_t {
    VALIDATE_INVALID = 0,  // no PIN
    VALIDATE_OK = 1,
    VALIDATE_CONSECUTIVE = 2,
    VALIDATE_CONSECUTIVE_DIGITS = 3,   // not produced by this checker
    VALIDATE_CONSECUTIVE_LETTERS = 4,  // not produced
    VALIDATE_REPEATED = 5,
    VALIDATE_REPEATED_DIGITS = 6,   // not produced
    VALIDATE_REPEATED_LETTERS = 7,  // not produced
    VALIDATE_SAME_AS_OLD = 10,
    VALIDATE_CONFIRM_DIFFERS = 11,
    VALIDATE_ONE_CLASS_ONLY = 12,
};

class CPinValidater {
public:
    CPinValidater() = default;

    // Judges one PIN with the configuration's switch (id 0x220005, 0: a PIN of one character
    // class only is refused).
    EnValidateResult Validate(const char* pin) const;
    // The same with the switch given.
    EnValidateResult Validate(const char* pin, uint32_t oneClassAllowed) const;
    // The confirmation, then the old PIN, then Validate(newPin).
    EnValidateResult Validate(const char* oldPin, const char* newPin, const char* confirm) const;

    static bool IsOnlyCharsOrNumbers(const char* s);
    bool AreThereConsecutiveChars(const char* s) const;
    bool AreThereSameAdjacentChars(const char* s) const;

private:
    bool AscendingFromBegin(const char* s) const;
    bool DescendingFromBegin(const char* s) const;

    int runLength_ = 6;
};

// The message a dialog shows for a result (empty for VALIDATE_OK and for VALIDATE_ONE_CLASS_ONLY
// when the configuration allows such PINs).
std::string ValidateResultToMsgString(EnValidateResult result, const CConfig& config);

// The rule a new PIN follows, as the PIN-change dialog states it before OK: the length and, when
// the configuration refuses PINs of one character class, that letters and digits must mix.
std::string NewPinRuleText(const CConfig& config);
