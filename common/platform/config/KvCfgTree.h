#pragma once
// The parsed form of a configuration table: group -> index -> language column -> cell. Each
// level is allocated when first used. Internal to the configuration reader.

#include <cstdint>

#include "platform/config/KvCfgUse.h"

// A stored value: its type and a copy of its bytes with one extra NUL appended. A cell is free
// while its value pointer is null (an empty value still has its NUL).
struct BlkCfgCellTag {
    uint32_t type;
    uint32_t length;
    uint8_t* value;
};

struct BlkCfgColumnsTag {
    BlkCfgCellTag cells[KV_CFG_COLUMNS];
};

struct BlkCfgIndexesTag {
    BlkCfgColumnsTag* columns[KV_CFG_INDEXES];
};

struct BlkCfgTreeTag {
    BlkCfgIndexesTag* groups[KV_CFG_GROUPS];
};

// A little-endian number of 1 to 4 bytes.
uint32_t CfgLoadLe(const uint8_t* bytes, uint32_t width);

uint32_t CfgTreeCreate(BlkCfgTreeTag** out);
// Clears every value before freeing it and nulls *tree; a null tree is accepted.
void CfgTreeDestroy(BlkCfgTreeTag** tree);
// Stores a copy; group or column out of range, or an occupied cell: KV_ERR_INVALID_DATA.
uint32_t CfgTreeAddValue(BlkCfgTreeTag* tree, uint32_t group, uint32_t index, uint32_t column,
                         uint32_t type, const uint8_t* bytes, uint32_t length);
// The stored type and the bytes by the output-buffer convention; KV_ERR_NOT_FOUND when any
// level is missing or the cell is free.
uint32_t CfgTreeGetValue(const BlkCfgTreeTag* tree, uint32_t group, uint32_t index, uint32_t column,
                         uint32_t* type, void* out, uint32_t* length);
// Splits one text value into its language entries.
uint32_t CfgParseString(BlkCfgTreeTag* tree, uint32_t id, const uint8_t* value, uint32_t length);
// Parses a whole table into a new tree; any malformation gives KV_ERR_INVALID_DATA.
uint32_t CfgTreeParse(const uint8_t* records, uint32_t length, BlkCfgTreeTag** out);
