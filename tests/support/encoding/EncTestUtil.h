#pragma once
// Helpers shared by the encoding tests: hexadecimal fixtures and tree round trips.

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bytes from hexadecimal text; blanks between digits are ignored.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

struct BlkBerTreeTag;

// The DER of a tree (empty for a null tree or on failure).
Bytes FlatTree(const BlkBerTreeTag* tree);
// Parses one DER element into a tree and writes it back; empty on any failure.
Bytes DerRoundTrip(const Bytes& der);

Bytes operator+(Bytes a, const Bytes& b);
Bytes Repeat(const Bytes& unit, size_t times);

// A private directory in which the openssl command makes keys, certificates and CRLs at
// test time; removed with the object.
class OpensslDir {
public:
    OpensslDir();
    ~OpensslDir();
    OpensslDir(const OpensslDir&) = delete;
    OpensslDir& operator=(const OpensslDir&) = delete;

    // Runs "openssl <args>" inside the directory; false (with its output logged) on failure.
    bool Run(const std::string& args) const;
    bool WriteFile(const std::string& name, const std::string& text) const;
    Bytes Read(const std::string& name) const;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};
