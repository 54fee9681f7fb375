#pragma once
// Helpers shared by the encoding tests: hexadecimal fixtures and tree round trips.

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bytes from hexadecimal text; blanks between digits are ignored.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

// Parses one DER element into a tree and writes it back; empty on any failure.
Bytes DerRoundTrip(const Bytes& der);

Bytes operator+(Bytes a, const Bytes& b);
Bytes Repeat(const Bytes& unit, size_t times);
