#include "KvSimRecord.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/base/KvResult.h"
#include "KvSimCardCrypto.h"
#include "platform/base/KvString.h"

namespace KvSim {

std::string ToHex(const uint8_t* data, size_t n) {
    std::string text(2 * n + 1, '\0');
    KvHex2Asc(data, static_cast<uint32_t>(n), &text[0]);
    text.resize(2 * n);
    return text;
}

std::string ToHex(const Bytes& data) {
    return ToHex(data.data(), data.size());
}

bool FromHex(const std::string& text, Bytes* out) {
    out->clear();
    if (text.empty()) {
        return true;
    }
    out->resize(text.size() / 2);
    uint32_t count = 0;
    return KvAscToHexA(text.data(), static_cast<int32_t>(text.size()), out->data(), &count) ==
               KV_OK &&
           count == out->size();
}

bool CKvSimRecord::Parse(const std::string& line, CKvSimRecord* out) {
    std::istringstream in(line);
    *out = CKvSimRecord();
    if (!(in >> out->kind_)) {
        return false;
    }
    std::string field;
    while (in >> field) {
        const size_t eq = field.find('=');
        if (eq == std::string::npos || eq == 0) {
            return false;
        }
        out->fields_.emplace_back(field.substr(0, eq), field.substr(eq + 1));
    }
    return true;
}

std::string CKvSimRecord::Line() const {
    std::string line = kind_;
    for (const auto& f : fields_) {
        line += ' ' + f.first + '=' + f.second;
    }
    return line;
}

CKvSimRecord& CKvSimRecord::PutNum(const std::string& key, uint64_t value) {
    return PutWord(key, std::to_string(value));
}

CKvSimRecord& CKvSimRecord::PutHex(const std::string& key, const uint8_t* data, size_t n) {
    return PutWord(key, ToHex(data, n));
}

CKvSimRecord& CKvSimRecord::PutHex(const std::string& key, const Bytes& data) {
    return PutHex(key, data.data(), data.size());
}

CKvSimRecord& CKvSimRecord::PutText(const std::string& key, const std::string& text) {
    return PutHex(key, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

CKvSimRecord& CKvSimRecord::PutWord(const std::string& key, const std::string& word) {
    fields_.emplace_back(key, word);
    return *this;
}

const std::string* CKvSimRecord::Find(const std::string& key) const {
    for (const auto& f : fields_) {
        if (f.first == key) {
            return &f.second;
        }
    }
    return nullptr;
}

uint64_t CKvSimRecord::Num(const std::string& key, uint64_t max) {
    const std::string* text = Find(key);
    if (text == nullptr || text->empty() ||
        text->find_first_not_of("0123456789") != std::string::npos) {
        ok_ = false;
        return 0;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(text->c_str(), nullptr, 10);
    if (errno != 0 || v > max) {
        ok_ = false;
        return 0;
    }
    return v;
}

CKvSimRecord& CKvSimRecord::PutSecret(const std::string& key, const Bytes& secret) {
    return PutHex(key, secret.empty() ? Bytes() : WrapSecret(secret));
}

Bytes CKvSimRecord::Secret(const std::string& key) {
    const Bytes wrapped = Hex(key);
    Bytes secret;
    if (!wrapped.empty() && !UnwrapSecret(wrapped, &secret)) {
        ok_ = false;
    }
    return secret;
}

Bytes CKvSimRecord::Hex(const std::string& key) {
    const std::string* text = Find(key);
    Bytes out;
    if (text == nullptr || !FromHex(*text, &out)) {
        ok_ = false;
        out.clear();
    }
    return out;
}

Bytes CKvSimRecord::Hex(const std::string& key, size_t n) {
    Bytes out = Hex(key);
    if (out.size() != n) {
        ok_ = false;
        out.assign(n, 0);
    }
    return out;
}

std::string CKvSimRecord::Text(const std::string& key) {
    const Bytes b = Hex(key);
    return std::string(b.begin(), b.end());
}

std::string CKvSimRecord::Word(const std::string& key) {
    const std::string* text = Find(key);
    if (text == nullptr) {
        ok_ = false;
        return "";
    }
    return *text;
}

}  // namespace KvSim
