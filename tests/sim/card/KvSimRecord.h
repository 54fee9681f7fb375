#pragma once
// One line of the daemon's state files: "kind key=value key=value ...". Numbers are written
// in decimal, byte strings and texts in hexadecimal, so no value holds a space.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KvSimWire.h"

namespace KvSim {

std::string ToHex(const uint8_t* data, size_t n);
std::string ToHex(const Bytes& data);
bool FromHex(const std::string& text, Bytes* out);

class CKvSimRecord {
public:
    explicit CKvSimRecord(std::string kind = "") : kind_(std::move(kind)) {}
    // False for a line without a kind or with a field that is not key=value.
    static bool Parse(const std::string& line, CKvSimRecord* out);
    std::string Line() const;
    const std::string& Kind() const { return kind_; }

    CKvSimRecord& PutNum(const std::string& key, uint64_t value);
    CKvSimRecord& PutHex(const std::string& key, const uint8_t* data, size_t n);
    CKvSimRecord& PutHex(const std::string& key, const Bytes& data);
    CKvSimRecord& PutText(const std::string& key, const std::string& text);
    CKvSimRecord& PutWord(const std::string& key, const std::string& word);  // as it is
    // A secret, enciphered under the state key (empty stays empty).
    CKvSimRecord& PutSecret(const std::string& key, const Bytes& secret);

    // A missing or malformed field reads as zero or empty and makes Ok() false.
    uint64_t Num(const std::string& key, uint64_t max);
    Bytes Hex(const std::string& key);
    // Exactly n bytes (zeros when the field has another length).
    Bytes Hex(const std::string& key, size_t n);
    std::string Text(const std::string& key);
    std::string Word(const std::string& key);
    Bytes Secret(const std::string& key);
    bool Has(const std::string& key) const { return Find(key) != nullptr; }
    bool Ok() const { return ok_; }

private:
    const std::string* Find(const std::string& key) const;
    std::string kind_;
    std::vector<std::pair<std::string, std::string>> fields_;
    bool ok_ = true;
};

}  // namespace KvSim
