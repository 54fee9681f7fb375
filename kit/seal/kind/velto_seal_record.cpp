/*
 * Reads a fixed-layout vendor record into a DravSealRecord and turns its times and algorithm code
 * into text. The length check at the entry is what lets the field helpers index without checks of
 * their own. The formatting functions work on values already read and do not need the raw record.
 */
#include "seal/kind/velto_seal_record.h"

#include <cstdio>
#include <cstring>

#include "seal/kind/seal_kind.h"
#include "util/drav_c_misc.h"

namespace {

// Byte offsets and field sizes. The text fields end where the next field read begins: 8 + 64 = 72
// and 624 + 96 = 720.
constexpr size_t kUserName = 8;
constexpr size_t kUserNameSize = 64;
constexpr size_t kAlgorithm = 72;
constexpr size_t kWidth = 616;
constexpr size_t kHeight = 620;
constexpr size_t kSealName = 624;
constexpr size_t kSealNameSize = 96;
constexpr size_t kCreated = 720;
constexpr size_t kValidStart = 736;
constexpr size_t kValidEnd = 752;

// Low byte first: E8 07 gives 0x07E8, which is 2024.
uint16_t l_u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t l_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// strnlen stops at the field's end, so a field filled without a NUL yields all its bytes.
std::string l_text(const unsigned char* field, size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

// The SYSTEMTIME words the kit reads; the day of the week and the milliseconds are skipped.
DravSealTime l_time(const unsigned char* p) {
    return DravSealTime{l_u16(p),     l_u16(p + 2),  l_u16(p + 6),
                        l_u16(p + 8), l_u16(p + 10), l_u16(p + 12)};
}

}  // namespace

bool drav_c_sealRecordRead(const unsigned char* data, size_t length, DravSealRecord* record) {
    // A refused record leaves *record untouched.
    if (data == nullptr || length != DRAV_SEAL_RECORD_SIZE) {
        return false;
    }
    record->userName = l_text(data + kUserName, kUserNameSize);
    // Reinterpreted as signed: FF FF becomes -1.
    record->algorithm = static_cast<int16_t>(l_u16(data + kAlgorithm));
    record->width = l_u32(data + kWidth);
    record->height = l_u32(data + kHeight);
    record->sealName = l_text(data + kSealName, kSealNameSize);
    record->created = l_time(data + kCreated);
    record->validStart = l_time(data + kValidStart);
    record->validEnd = l_time(data + kValidEnd);
    return true;
}

std::string drav_c_sealTimeText(const DravSealTime& t) {
    // The fields are not range-checked, so the buffer allows for five digits each: 6 * 5 + 1 = 31
    // bytes at most.
    char text[40];
    snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
    return text;
}

std::string drav_c_sealDateText(const DravSealTime& t) {
    char text[24];
    snprintf(text, sizeof(text), "%04u-%02u-%02u", t.year, t.month, t.day);
    return text;
}

std::string drav_c_sealAlgorithmName(int16_t code) {
    // Zero-filled, so the name is empty if the call writes nothing.
    char name[DRAV_VELTO_ALG_NAME_SIZE] = {};
    drav_getVeltoAlgName(code, name);
    return name;
}
