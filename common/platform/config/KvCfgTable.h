#pragma once
// The program's built-in configuration table: a big-endian u32 length L, then L bytes of
// records (open it with KvCfgInitTable).
//
// The table is generated from common/platform/config/gen/ConfigProjVELTO.txt once per program,
// since the programs differ in a few values (such as their version text). A program selects its
// table by the library it links: the token library links KvCfgTableToken, the UI service program
// KvCfgTableUi. Each defines this symbol, so linking both fails.

#include <cstdint>

extern const uint8_t g_pu1ConfigProjVELTO[];
