/*
 * Gives a test a temporary folder that lives as long as its object, whole-file reading and
 * writing, hex conversion, and a way to run a test body in a forked child.
 */
#include "KitScratch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "KvTestWait.h"

namespace KitTest {

CKitScratch::CKitScratch() {
    // This must be a writable array, since mkdtemp replaces the X's in place with the name it
    // made.
    char pattern[] = "/tmp/kitkit.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        dir_ = pattern;
    }
}

CKitScratch::~CKitScratch() {
    if (!dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// Takes two digits at a time; an odd last digit is dropped, so "0a1" gives the single byte 0x0a.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

bool RunForked(void (*body)(void* context), void* context, int timeoutSec) {
    // Text still buffered here would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        body(context);
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers inherited from the parent and does not flush stdio, hence
        // the flushes just before.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return kvtest::WaitChild(child, timeoutSec * 1000) == 0;
}

}  // namespace KitTest
