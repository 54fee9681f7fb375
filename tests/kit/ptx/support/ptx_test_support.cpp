/*
 * Backs the tests with hex conversion, whole-file reads and writes, a temporary folder that lives
 * as long as its object, and runs of Python scripts whose printed text becomes the result. File
 * and folder failures are thrown as std::runtime_error, while a failed script is recorded as a
 * test failure and gives an empty string, so its caller keeps running.
 */
#include "ptx_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ptx_test {

Bytes FromHex(const std::string& hex) {
    Bytes out;
    // Two digits make one byte; an odd last digit is dropped, so "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ptx-test.XXXXXX").string();
    // mkdtemp replaces the X's in place, so path_ is taken from tmpl after the call.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::string command =
        std::string(KV_DEBIAN_PYTHON) + " '" + PTX_TEST_SOURCE_DIR + "/" + script + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string out;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, got);
    }
    const int status = pclose(pipe);
    // status is a wait status, not the exit code: exit code 1 is usually shown as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << command << " failed with status " << status;
        return "";
    }
    return out;
}

}  // namespace ptx_test
