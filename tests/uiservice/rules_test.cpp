// The dialogs' rules without a display: the PIN rule checker, the message texts and the entry
// filters.
#include <gtest/gtest.h>

#include <cstring>

#include "Config.h"
#include "EntryFilter.h"
#include "MessageText.h"
#include "PinValidater.h"

namespace {

// The English column, so that expectations read as the texts they check.
class EnglishTexts {
public:
    // Language 1 makes GetString read the English texts. Setting it in the constructor means no
    // expectation can be compared with another language by mistake.
    EnglishTexts() { config_.SetLanguage(1); }
    // Lends the owned config by reference, for the functions that take a CConfig. The reference is
    // good only while this object lives, so keep the object in a named local.
    const CConfig& operator*() const { return config_; }
    // Serves rows that check which text id a code leads to without repeating the wording, so
    // rewording such a text leaves them valid.
    std::string Text(uint32_t id) const { return config_.GetString(id); }

private:
    CConfig config_;
};

// Runs count from six characters, and the wrap is an ordinary step: 7-8-9-0-1-2 is six ascending
// digits. Length is not judged here: "9a0" passes with three characters.
TEST(PinValidater, SinglePinTable) {
    struct Case {
        const char* pin;
        // With 0 a PIN of a single class is refused at once; with 1 it goes on to the run checks.
        // That is why "abcdefgh" stands in the table twice with different results.
        uint32_t oneClassAllowed;
        EnValidateResult expected;
    };
    const Case cases[] = {
        {"ab123456cd", 0, VALIDATE_CONSECUTIVE},  // six ascending digits inside letters
        {"ab12345cd", 0, VALIDATE_OK},            // five are no run
        {"xx789012yy", 0, VALIDATE_CONSECUTIVE},  // ascending through the 9-0 wrap
        {"xx210987yy", 0, VALIDATE_CONSECUTIVE},  // descending through the 0-9 wrap
        {"a1xyzabc2", 0, VALIDATE_CONSECUTIVE},   // letters wrap z-a
        {"a1XYZABC2", 0, VALIDATE_CONSECUTIVE},   // and Z-A
        {"q1fedcba9", 0, VALIDATE_CONSECUTIVE},   // descending letters
        {"a1b2c3d4e5", 0, VALIDATE_OK},
        {"1a777777b2", 0, VALIDATE_REPEATED},      // six equal in the middle
        {"1a77777b2", 0, VALIDATE_OK},             // five are no run
        {"abcdefgh", 0, VALIDATE_ONE_CLASS_ONLY},  // one class is refused before runs
        {"87654321", 0, VALIDATE_ONE_CLASS_ONLY},
        {"abcdefgh", 1, VALIDATE_CONSECUTIVE},  // allowed: judged on its runs
        {"kqmwzrtp", 1, VALIDATE_OK},
        {"11111111", 1, VALIDATE_REPEATED},
        {"", 0, VALIDATE_ONE_CLASS_ONLY},
        {"a1-b2", 0, VALIDATE_OK},
        {"9a0", 0, VALIDATE_OK},
    };
    const CPinValidater validater;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(validater.Validate(c.pin, c.oneClassAllowed), c.expected);
    }
    EXPECT_EQ(validater.Validate(nullptr, 1), VALIDATE_INVALID);
}

// The PIN-change dialog names the whole rule before OK: a user told only the length would meet
// the class rule as a refusal.
TEST(PinValidater, RuleTextNamesLengthAndClasses) {
    const EnglishTexts english;
    // The text is compared whole, so a change to its wording or to the 8-20 range it states must
    // be made here too.
    EXPECT_EQ(NewPinRuleText(*english),
              "Please input USBKey PIN (8-20 chars), letters and digits mixed");
}

TEST(PinValidater, BuiltInTableRefusesOneClassPins) {
    const CPinValidater validater;
    // Without the second argument the result matches that of passing 0: the refusal names the
    // class, although these letters are also a run.
    EXPECT_EQ(validater.Validate("abcdefgh"), VALIDATE_ONE_CLASS_ONLY);
    EXPECT_EQ(validater.Validate("ab12cd34"), VALIDATE_OK);
}

// Both comparisons cover the whole string. "new12abc1" begins with the new PIN "new12abc", so a
// check that stopped after eight characters would wrongly accept it. The last row shows that a
// confirmed PIN that differs from the old one must still pass the single-PIN rules.
TEST(PinValidater, ConfirmationAndOldPinTable) {
    struct Case {
        const char* oldPin;
        const char* newPin;
        const char* confirm;
        EnValidateResult expected;
    };
    const Case cases[] = {
        {"old12abc", "new12abc", "new12abc1", VALIDATE_CONFIRM_DIFFERS},  // one more character
        {"old12abc", "new12abc", "new12ab", VALIDATE_CONFIRM_DIFFERS},
        {"old12abc", "new12abc", "new12abd", VALIDATE_CONFIRM_DIFFERS},
        {"same12ab", "same12ab", "same12ab", VALIDATE_SAME_AS_OLD},
        {"same12abX", "same12ab", "same12ab", VALIDATE_OK},  // old is longer: not the same
        {"", "new12abc", "new12abc", VALIDATE_OK},           // empty old never matches
        {"old12abc", "12345678", "12345678", VALIDATE_ONE_CLASS_ONLY},
    };
    const CPinValidater validater;
    for (const Case& c : cases) {
        // The std::string has to come first, since + cannot join two char pointers.
        SCOPED_TRACE(std::string(c.oldPin) + " / " + c.newPin + " / " + c.confirm);
        EXPECT_EQ(validater.Validate(c.oldPin, c.newPin, c.confirm), c.expected);
    }
}

TEST(PinValidater, MessagesOfTheResults) {
    EnglishTexts texts;
    EXPECT_EQ(ValidateResultToMsgString(VALIDATE_CONFIRM_DIFFERS, *texts),
              "New PIN inconsistent, please input again!");
    EXPECT_EQ(ValidateResultToMsgString(VALIDATE_SAME_AS_OLD, *texts),
              "New PIN can not be the same as original PIN, please input again!");
    EXPECT_EQ(ValidateResultToMsgString(VALIDATE_ONE_CLASS_ONLY, *texts),
              "The PIN can't be only numbers or characters!");
    EXPECT_EQ(ValidateResultToMsgString(VALIDATE_OK, *texts), "");
}

TEST(MessageText, CodesTable) {
    EnglishTexts texts;
    struct Case {
        uint32_t code;
        // What it means depends on the code: with code 0 it picks the success text, and with
        // 0xE06163CF it is the number of retries left.
        uint32_t value;
        std::string text;
        // The mode expected back. The loop passes in OK_ONLY, so the YES_NO rows prove that the
        // code overrides it, while an OK_ONLY row cannot tell a kept mode from a chosen one.
        uint32_t mode;
    };
    // For 0xE06163C3 with value 0 the count 3 matches the code's last hex digit; for 0xE06163CF it
    // comes from the value, here 5. With no retry left, as with 0xE06163C0 or 0xE06163CF and value
    // 0, there is nothing to continue, so the question becomes a plain OK message.
    const Case cases[] = {
        {0, 1, "Change PIN successfully!", MESSAGE_MODE_OK_ONLY},
        {0, 77, "Operation success!", MESSAGE_MODE_OK_ONLY},
        {0xE06163C3, 0, "Your PIN is wrong,you have 3 chance(s) left to retry, continue?",
         MESSAGE_MODE_YES_NO},
        {0xE06163CF, 5, "Your PIN is wrong,you have 5 chance(s) left to retry, continue?",
         MESSAGE_MODE_YES_NO},
        // Value 11 (remote unblock) keeps the code as it is: an unknown code.
        {0xE06163C3, 11, "Unknown error, error code: 0xe06163c3!", MESSAGE_MODE_OK_ONLY},
        {0xE06163C0, 0, texts.Text(0x10049), MESSAGE_MODE_OK_ONLY},
        {0xE06163CF, 0, texts.Text(0x10049), MESSAGE_MODE_OK_ONLY},
        {0xE0603007, 0, "Operation was canceled by user!", MESSAGE_MODE_OK_ONLY},
        {0xE0602001, 0, "Invalid data length!", MESSAGE_MODE_OK_ONLY},
        {0xE0616FF2, 0, "No device is connected!", MESSAGE_MODE_OK_ONLY},
        {0x60606002, 0, texts.Text(0x10022), MESSAGE_MODE_YES_NO},
        {0xE0600000, 0, "Unknown error, error code: 0xe0600000!", MESSAGE_MODE_OK_ONLY},
        {0x12345678, 0, "Unknown error, error code: 0x12345678!", MESSAGE_MODE_OK_ONLY},
    };
    for (const Case& c : cases) {
        // std::hex stays in force on a stream, so without std::dec the value 11 would be traced as
        // b.
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " value " << std::dec << c.value);
        const UiMessageText message = ParseMessage(c.code, c.value, MESSAGE_MODE_OK_ONLY, *texts);
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.mode, c.mode);
    }
}

// OK_CANCEL goes in because none of these codes chooses it: getting it back means the mode was
// kept, and OK_ONLY means the code replaced it.
TEST(MessageText, ModeIsKeptUnlessTheCodeChoosesOne) {
    EnglishTexts texts;
    EXPECT_EQ(ParseMessage(0xE0600002, 0, MESSAGE_MODE_OK_CANCEL, *texts).mode,
              MESSAGE_MODE_OK_CANCEL);
    EXPECT_EQ(ParseMessage(0xE0616FFE, 0, MESSAGE_MODE_OK_CANCEL, *texts).mode,
              MESSAGE_MODE_OK_ONLY);
    EXPECT_EQ(ParseMessage(0xE0603015, 12, MESSAGE_MODE_OK_CANCEL, *texts).mode,
              MESSAGE_MODE_OK_ONLY);
}

TEST(MessageText, ChineseColumnIsTheProductLanguage) {
    CConfig config;
    CConfig::SelectProductLanguage(&config);
    // Both sides read the same config, so this holds in whatever language is selected. Only the
    // next check shows that the text is not the English one.
    EXPECT_EQ(ParseMessage(0xE0603007, 0, 0, config).text, config.GetString(0x1002A));
    EXPECT_NE(config.GetString(0x1002A), "Operation was canceled by user!");
}

// The format is treated as text, not handed to printf, which would take the 3 as a pointer for %s.
// In the third case %s and %n are passed over, the first %d becomes 3 and the second stays. Width
// and zero padding are honoured: 0xAB under %08x gives 000000ab.
TEST(UiFormatNumber, ReplacesOnlyTheFirstConversion) {
    EXPECT_EQ(UiFormatNumber("%d char(s) input", 7), "7 char(s) input");
    EXPECT_EQ(UiFormatNumber("code 0x%08x!", 0xAB), "code 0x000000ab!");
    EXPECT_EQ(UiFormatNumber("%s %n %d %d", 3), "%s %n 3 %d");
    EXPECT_EQ(UiFormatNumber("no number", 3), "no number");
}

TEST(EntryFilter, InsertionsTable) {
    struct Case {
        EntryFilter filter;
        // The whole piece inserted at once, which is accepted or refused as one.
        const char* text;
        // Index at which the text would go in, from 0 up to current, where current means
        // appending.
        int position;
        // Length of what the entry already holds, before the insertion.
        int current;
        bool accepted;
    };
    // For PinPunctuation a lone space needs 0 < position < current: 1 of 2 passes, 0 of 2 and 2 of
    // 2 do not. A space within a longer piece is refused even between letters, as "a b" shows.
    // Alnum refuses the space at 1 of 2 as well.
    const Case cases[] = {
        {EntryFilter::Alnum, "a", 0, 0, true},
        {EntryFilter::Alnum, "a!", 0, 0, false},  // dropped whole
        {EntryFilter::Alnum, "!", 1, 1, false},
        {EntryFilter::Alnum, " ", 1, 2, false},
        {EntryFilter::Alnum, "\xE5\xAF\x86", 0, 0, false},  // non-ASCII
        {EntryFilter::PinPunctuation, "a!", 0, 0, true},
        {EntryFilter::PinPunctuation, "~`[]{}", 0, 0, true},
        {EntryFilter::PinPunctuation, "?", 0, 0, false},
        {EntryFilter::PinPunctuation, " ", 0, 2, false},  // at the start
        {EntryFilter::PinPunctuation, " ", 2, 2, false},  // at the end
        {EntryFilter::PinPunctuation, " ", 1, 2, true},   // between two characters
        {EntryFilter::PinPunctuation, "a b", 0, 0, false},
        {EntryFilter::Label, "?", 0, 0, true},
        {EntryFilter::Label, " ", 0, 0, false},
        {EntryFilter::Label, " ", 3, 5, true},
        {EntryFilter::Label, "\t", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.filter) << " '" << c.text << "' at "
                                        << c.position << " of " << c.current);
        // The length is passed in bytes, not characters: the non-ASCII row is one character but
        // gives 3.
        EXPECT_EQ(EntryAccepts(c.filter, c.text, static_cast<int>(std::strlen(c.text)), c.position,
                               c.current),
                  c.accepted);
    }
}

}  // namespace
