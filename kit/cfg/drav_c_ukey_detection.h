#pragma once
// Device discovery over the configured SKF libraries. A token's identity, its keySN, is its
// library's vid, an underscore and the serial number from the token's DEVINFO ("%s_%s").

#include <cstdint>

#include "cfg/drav_c_config.h"
#include "cfg/drav_config.h"

// The listing for records already read (the entries of the library table and the records of
// the same index); a table that cannot be loaded lists "[]".
uint32_t l_get_ukey_info(const DravConfig& config, char* buffer, uint32_t* length);

// Whether a loaded library lists a plugged token of that serial (by the DEVINFO of each device
// it lists), or cannot tell because its listing failed.
enum class DravTokenListed { kYes, kNo, kUnknown };
DravTokenListed drav_c_tokenListed(void* module, const char* serial);
