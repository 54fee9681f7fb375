#include "util/drav_c_charset.h"

#include <iconv.h>

#include <cstring>
#include <vector>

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

// UTF-8 bytes per GBK byte at most (a one-byte GBK character can be a three-byte one in UTF-8).
constexpr size_t kGbkGrowth = 3;

}  // namespace

bool drav_c_convertText(const char* from, const char* to, const std::string& text,
                        std::string* converted) {
    CIconv cd(from, to);
    if (!cd.Ready()) {
        return false;
    }
    // Four bytes out per byte in covers UTF-8 from any code page, and every code page from UTF-8.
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

int drav_c_gbk2utf8(char* output, const char* input, uint32_t length) {
    if (output == nullptr) {
        return -1;
    }
    output[0] = '\0';
    std::string utf8;
    if (input == nullptr ||
        !drav_c_convertText("GBK", "UTF-8", std::string(input, strnlen(input, length)), &utf8) ||
        utf8.size() > kGbkGrowth * length) {
        return -1;
    }
    std::memcpy(output, utf8.c_str(), utf8.size() + 1);
    return 0;
}
