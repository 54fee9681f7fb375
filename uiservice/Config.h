#pragma once
// CConfig: the dialogs' view of the built-in configuration and string table (KvCfgTableUi):
// texts in the selected language column with their id references expanded, and numbers.
//
// Language ids: 0 Simplified Chinese, 1 English, 2 Traditional Chinese. The dialogs run with
// the product language, which is always 0.

#include <cstdint>
#include <string>

#include "platform/config/KvCfgUse.h"

class CConfig {
public:
    // Opens the program's built-in table. A table that does not parse leaves a config whose
    // reads all fail (texts empty, numbers at their defaults).
    CConfig();
    ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // The expanded text of a string id into `buffer` (output-buffer convention for text).
    uint32_t GetString(uint32_t id, char* buffer, uint32_t* size) const;
    // The expanded text, or `fallback` when the id cannot be read.
    std::string GetString(uint32_t id, const char* fallback = "") const;
    uint32_t GetU4(uint32_t id, uint32_t* out) const;
    uint32_t GetU4Or(uint32_t id, uint32_t fallback) const;
    uint32_t SetLanguage(uint32_t language);
    // The product's language: always 0 (Simplified Chinese).
    static uint32_t GetProductLanguage(uint32_t* language);

    // A config in the product language, as every dialog and the PIN rules use it.
    static void SelectProductLanguage(CConfig* config);

private:
    BlkCfgTag* handle_ = nullptr;
};

// Configuration ids the UI program reads.
namespace UiCfg {
constexpr uint32_t kOnlyDigitsOrLettersAllowed = 0x220005;  // 0: such a PIN is refused
constexpr uint32_t kWeakPatternAccepted = 0x220008;         // non-zero: runs are accepted
constexpr uint32_t kTextOk = 0x210011, kTextCancel = 0x210012;
constexpr uint32_t kTextYes = 0x210013, kTextNo = 0x210014;
constexpr uint32_t kTextCharsInput = 0x210085;    // "%d char(s) input"
constexpr uint32_t kTextPinClassRule = 0x2100A2;  // ", letters and digits mixed"
}  // namespace UiCfg

// Replaces the first "%d" (or "%x"/"%08x") of a table text by `value`; the table's texts are
// never used as a printf format.
std::string UiFormatNumber(const std::string& format, uint32_t value);
