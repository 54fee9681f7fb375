#pragma once
// The records text of the user-record file: NUL-terminated records one after another, ended by
// an empty one, at most 256 bytes. A record is its kind's prefix, "GJJ:" (housing fund) or "SBJ:"
// (social security), and the code.

#include <cstddef>
#include <string>

constexpr size_t DRAV_LICENCE_TEXT = 256;
constexpr const char* DRAV_RECORD_GJJ = "GJJ:";
constexpr const char* DRAV_RECORD_SBJ = "SBJ:";

// Walks the strings of text (size bytes; the walk stops at an empty string or the end) and points
// gjj and sbj at the place where each prefix was found in a string (the last such string wins);
// pointers not found are left as they were.
void l_getLicenceExtension(const char* text, size_t size, const char** gjj, const char** sbj);

// The text to store for a new record (prefix and code): the record of the other kind, if the old
// text holds one, then the new record, each with its NUL; false when it would not fit 256 bytes.
bool drav_c_licenceWithRecord(const char* oldText, size_t oldSize, const std::string& record,
                              std::string* text);
