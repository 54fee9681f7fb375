#pragma once
// The compiled-in configuration and string table: edition settings and user-visible texts,
// read by configuration id.
//
// Table format: records {u32 id, u32 length n, n value bytes}, little-endian, back to back.
// Numbers are stored little-endian with their type's width; a text value is a sequence of
// language entries {byte column, u32 length t, t bytes of UTF-8 text with its NUL}.
//
// Configuration id: bits 20-23 group (0-7 usable), bits 16-19 value type, bits 0-11 index;
// the other bits are ignored. A cell is addressed by group, index and language column, so an
// index is unique within its group across all value types.
//
// Texts may refer to other values as "$(0x" + eight hex digits + ")"; KvCfgGetString replaces
// such references by the referenced text, or by the number printed in decimal. References to
// byte strings (which hold PINs and keys) or to missing ids are left as they stand.

#include <cstdint>

#include "platform/base/KvResult.h"

enum EnCfgValueType : uint32_t {
    KV_CFG_TYPE_BYTES = 0,
    KV_CFG_TYPE_TEXT = 1,
    KV_CFG_TYPE_U1 = 2,
    KV_CFG_TYPE_U2 = 3,
    KV_CFG_TYPE_U4 = 4,
};

// Language columns of a text value.
enum EnCfgLang : uint8_t {
    KV_CFG_LANG_EN = 0,
    KV_CFG_LANG_ZH_CN = 1,
    KV_CFG_LANG_ZH_TW = 2,
};

constexpr uint32_t KV_CFG_GROUPS = 8;
constexpr uint32_t KV_CFG_INDEXES = 4096;
constexpr uint32_t KV_CFG_COLUMNS = 64;

constexpr uint32_t KvCfgIdGroup(uint32_t id) {
    return (id >> 20) & 0xF;
}
constexpr uint32_t KvCfgIdType(uint32_t id) {
    return (id >> 16) & 0xF;
}
constexpr uint32_t KvCfgIdIndex(uint32_t id) {
    return id & 0xFFF;
}
constexpr uint32_t KvCfgMakeId(uint32_t group, uint32_t type, uint32_t index) {
    return (group & 0xF) << 20 | (type & 0xF) << 16 | (index & 0xFFF);
}

struct BlkCfgTreeTag;

// A parsed table and the language column that text reads use.
struct BlkCfgTag {
    BlkCfgTreeTag* tree;
    uint8_t lang;
};

// Parses `length` bytes of records into a new handle; the column starts at the OS language's.
// Malformed table: KV_ERR_INVALID_DATA and *out = null.
uint32_t KvCfgInit(const uint8_t* records, uint32_t length, BlkCfgTag** out);
// KvCfgInit over a whole table as compiled in: a big-endian u32 length, then the records.
uint32_t KvCfgInitTable(const uint8_t* table, BlkCfgTag** out);
// Frees the handle; clears every stored value first (they include default PINs and keys).
uint32_t KvCfgRelease(BlkCfgTag* handle);
// Selects the column by OS language id (0 Simplified Chinese, 1 English, 2 Traditional).
uint32_t KvCfgSetLangId(BlkCfgTag* handle, uint32_t langId);
uint32_t KvLang2CfgLang(uint32_t langId, uint8_t* column);

// Raw value by the output-buffer convention: a text id reads the handle's column (the bytes
// include the NUL), other ids column 0. A stored type that differs from the id's type gives
// KV_ERR_INVALID_DATA after the bytes were delivered.
uint32_t KvCfgGetValue(const BlkCfgTag* handle, uint32_t id, void* out, uint32_t* length);
// Numbers: GetU4 widens 8-, 16- and 32-bit ids; GetU2 and GetU1 take only their own type.
uint32_t KvCfgGetU4(const BlkCfgTag* handle, uint32_t id, uint32_t* value);
uint32_t KvCfgGetU2(const BlkCfgTag* handle, uint32_t id, uint16_t* value);
uint32_t KvCfgGetU1(const BlkCfgTag* handle, uint32_t id, uint8_t* value);
// The expanded text of a text id in the handle's column, by the output-buffer convention for
// text (the length counts the NUL).
uint32_t KvCfgGetString(const BlkCfgTag* handle, uint32_t id, char* out, uint32_t* length);
