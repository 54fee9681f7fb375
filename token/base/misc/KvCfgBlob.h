#pragma once
// Editing item lists in the formats of the configuration table (KvCfgTable.h), both
// little-endian:
//   record list: items { u32 id, u32 length, bytes[length] };
//   column list (the value of a string record): items { byte column, u32 length, bytes }.
// An item whose length runs past the end of the list ends it: it is never answered, and a
// list with such an item, or with bytes too few for a header at its end, is not rewritten.
//
// New items and lists are allocated with KvMemAlloc and freed by the caller with KvMemFree.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_CFG_RECORD_HEADER = 8;
constexpr uint32_t KV_CFG_COLUMN_HEADER = 5;

// The first item of the id (column) that lies wholly inside the list, or null.
const uint8_t* KvCfgFindRecord(const uint8_t* list, uint32_t length, uint32_t id);
const uint8_t* KvCfgFindColumn(const uint8_t* list, uint32_t length, uint8_t column);

// A new item; returns its size (length + header). *out stays null when memory is short or
// the bytes are missing (the size is still returned).
uint32_t KvCfgMakeRecordItem(uint32_t id, const uint8_t* bytes, uint32_t length, uint8_t** out);
uint32_t KvCfgMakeColumnItem(uint8_t column, const uint8_t* bytes, uint32_t length, uint8_t** out);

// A new list with the item of the id (column) replaced by the value, appended when it is not
// there, or removed when the value is null. Returns the new size; 0 with *out null when the
// result is empty, the list is broken or memory is short.
uint32_t KvCfgReplaceRecord(const uint8_t* list, uint32_t length, uint32_t id, const uint8_t* value,
                            uint32_t valueLen, uint8_t** out);
uint32_t KvCfgReplaceColumn(const uint8_t* list, uint32_t length, uint8_t column,
                            const uint8_t* value, uint32_t valueLen, uint8_t** out);

// The name of an id reference "$(" name ")" at the start of the text, copied without a NUL
// (at most capacity characters). An empty name gives 0 with nothing copied; a missing "$(",
// a name that meets the end of the text, "$" or "(" before ")", or one longer than the
// capacity gives 0xE0600007.
uint32_t KvCfgParseRef(const char* text, char* name, uint32_t capacity);

// The first c before the terminating NUL, or null.
const char* KvStrFindChar(const char* text, char c);
