#include "EncTestUtil.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/encoding/KvBer.h"

Bytes Hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int v =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes FlatTree(const BlkBerTreeTag* tree) {
    uint32_t len = 0;
    if (tree == nullptr || KvBerTreeFlat(tree, nullptr, &len) != 0) {
        return {};
    }
    Bytes out(len);
    if (KvBerTreeFlat(tree, out.data(), &len) != 0) {
        out.clear();
    }
    return out;
}

Bytes DerRoundTrip(const Bytes& der) {
    BlkBerTreeTag* tree = nullptr;
    if (KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &tree) != 0) {
        return {};
    }
    Bytes out = FlatTree(tree);
    KvBerTreeFree(tree);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Repeat(const Bytes& unit, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

OpensslDir::OpensslDir() {
    char path[] = "/tmp/kv-enc-test-XXXXXX";
    if (mkdtemp(path) != nullptr) {
        dir_ = path;
    }
}

OpensslDir::~OpensslDir() {
    if (!dir_.empty()) {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::cerr << "could not remove " << dir_ << "\n";
        }
    }
}

bool OpensslDir::Run(const std::string& args) const {
    if (dir_.empty()) {
        return false;
    }
    const std::string cmd = "cd '" + dir_ + "' && openssl " + args + " >cmd.log 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        return true;
    }
    std::ifstream log(Path("cmd.log"));
    std::cerr << "openssl " << args << " failed:\n" << log.rdbuf() << "\n";
    return false;
}

bool OpensslDir::WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

Bytes OpensslDir::Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
