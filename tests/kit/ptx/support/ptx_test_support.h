// Helpers shared by the collaborative module's tests: hex, files in a temporary folder, and the
// independent Python models run with Debian's interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ptx_test {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a Python script of the test tree (its path relative to tests/kit) with Debian's
// python3 and returns what it printed; an exit status other than 0 fails the calling test
// (checked with ADD_FAILURE) and gives an empty text.
std::string RunPython(const std::string& script, const std::vector<std::string>& args);

}  // namespace ptx_test
