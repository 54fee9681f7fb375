#include "seal/kind/seal_charset.h"

#include <iconv.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/drav_c_barrier.h"

namespace {

class CIconv {
public:
    CIconv(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
    ~CIconv() {
        if (Ready()) {
            iconv_close(cd_);
        }
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    bool Ready() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

bool drav_c_sealConvert(const char* from, const char* to, const std::string& text,
                        std::string* converted) {
    CIconv cd(from, to);
    if (!cd.Ready()) {
        return false;
    }
    // Four bytes out per byte in covers UTF-8 from any of these code pages.
    std::vector<char> out(text.size() * 4 + 4);
    std::vector<char> in(text.begin(), text.end());
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
        iconv(cd.Get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        return false;
    }
    converted->assign(out.data(), static_cast<size_t>(outPtr - out.data()));
    return true;
}

char* Utf8ToGb2312(const char* text) {
    return drav_c_barrier<char*>(nullptr, [&]() -> char* {
        std::string converted;
        if (text == nullptr || !drav_c_sealConvert("UTF-8", "GB2312", text, &converted)) {
            return nullptr;
        }
        return OPENSSL_strndup(converted.data(), converted.size());
    });
}
