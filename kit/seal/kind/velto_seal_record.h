#pragma once
// The vendor seal record: 968 bytes, integers little-endian. The kit reads the fields below and
// carries the rest unchanged:
//   8..71 user name (NUL-padded), 72 signature algorithm code (i16), 616 picture width and 620
//   height (u32, hundredths of the unit the summaries report), 624..719 seal name (GBK,
//   NUL-terminated within the field), 720, 736, 752 creation, start and end of validity (eight
//   u16 each, the layout of a Windows SYSTEMTIME: year, month, day of week, day, hour, minute,
//   second, millisecond).
// A record of any other length is refused, so no field is ever read past the bytes given.

#include <cstddef>
#include <cstdint>
#include <string>

struct DravSealTime {
    uint16_t year, month, day, hour, minute, second;
};

struct DravSealRecord {
    std::string userName;  // up to the first NUL of its field
    int16_t algorithm;
    uint32_t width;
    uint32_t height;
    std::string sealName;  // GBK, up to the first NUL of its field
    DravSealTime created;
    DravSealTime validStart;
    DravSealTime validEnd;
};

// The fields of a 968-byte record; false for null data or any other length.
bool drav_c_sealRecordRead(const unsigned char* data, size_t length, DravSealRecord* record);

// "YYYYMMDDhhmmss" and "YYYY-MM-DD".
std::string drav_c_sealTimeText(const DravSealTime& time);
std::string drav_c_sealDateText(const DravSealTime& time);

// The name of the record's algorithm code ("SHA256withRSA"..., "unknown signAlgoName").
std::string drav_c_sealAlgorithmName(int16_t code);
