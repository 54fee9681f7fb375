/*
 * Answers text commands from stdin with SKF calls on the first token's "VeltoRsa" application.
 * SkfLines builds a CSkfApp, which connects and opens the application once, then hands it lines
 * until "quit" or the end of input. Answer picks the call by the first word, and the calls share
 * one application handle, so a PIN verified by one line counts for later ones. Functions are
 * looked up by name at the call, with signatures spelled out here that must match the exports, as
 * the compiler cannot check them.
 */
#include "DeliverSkfLines.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace KvDeliver {

namespace {

using Dev = void*;
using App = void*;

// Opening stops at the first failure, whose code opened_ keeps. Answer may be called only when
// Opened() is 0, for otherwise app_ is null.
class CSkfApp {
public:
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so this is the instance
    // PKCS#11 uses and not a second copy. It still counts a reference, which the destructor gives
    // back.
    explicit CSkfApp(const char* module) : library_(dlopen(module, RTLD_NOW | RTLD_NOLOAD)) {
        if (library_ == nullptr) {
            opened_ = 0xFFFFFFFF;
            return;
        }
        char names[256] = {};
        uint32_t size = sizeof names;
        opened_ = Fn<uint32_t (*)(int, char*, uint32_t*)>("SKF_EnumDev")(1, names, &size);
        if (opened_ == 0)
            opened_ = Fn<uint32_t (*)(char*, Dev*)>("SKF_ConnectDev")(names, &dev_);
        if (opened_ == 0)
            opened_ = Fn<uint32_t (*)(Dev, const char*, App*)>("SKF_OpenApplication")(
                dev_, "VeltoRsa", &app_);
    }
    // Closes in the reverse order of opening, the library last because Fn needs it for the two
    // calls before. Null handles are skipped, so an opening that stopped halfway is undone too.
    ~CSkfApp() {
        if (app_ != nullptr)
            Fn<uint32_t (*)(App)>("SKF_CloseApplication")(app_);
        if (dev_ != nullptr)
            Fn<uint32_t (*)(Dev)>("SKF_DisConnectDev")(dev_);
        if (library_ != nullptr)
            dlclose(library_);
    }
    CSkfApp(const CSkfApp&) = delete;
    CSkfApp& operator=(const CSkfApp&) = delete;

    uint32_t Opened() const { return opened_; }

    std::string Answer(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        using Named = std::string (CSkfApp::*)(const std::string&);
        static const std::map<std::string, Named> named = {{"create", &CSkfApp::CreateContainer},
                                                           {"delete", &CSkfApp::DeleteContainer},
                                                           {"genrsa", &CSkfApp::NewRsaSigningPair},
                                                           {"mkfile", &CSkfApp::MakeUserFile},
                                                           {"read", &CSkfApp::ReadFile},
                                                           {"sign", &CSkfApp::SignWith}};
        if (const auto it = named.find(command); it != named.end()) {
            std::string name;
            in >> name;
            return (this->*it->second)(name);
        }
        // The other commands share one word order, a number and then up to two words: "verify 1
        // user1234" gives type 1 and a "user1234". "unblock" needs the number too, though it goes
        // unused, since without it the PINs would not land in a and b.
        uint32_t type = 0;
        std::string a;
        std::string b;
        in >> type >> a >> b;
        uint32_t retries = 0;
        if (command == "containers")
            return Containers();
        if (command == "verify")
            return Rv(Fn<uint32_t (*)(App, uint32_t, char*, uint32_t*)>("SKF_VerifyPIN")(
                app_, type, a.data(), &retries));
        if (command == "change")
            return Rv(Fn<uint32_t (*)(App, uint32_t, char*, char*, uint32_t*)>("SKF_ChangePIN")(
                app_, type, a.data(), b.data(), &retries));
        if (command == "unblock")
            return Rv(Fn<uint32_t (*)(App, char*, char*, uint32_t*)>("SKF_UnblockPIN")(
                app_, a.data(), b.data(), &retries));
        if (command == "tries")
            return Tries(type);
        if (command == "uiverify")
            return Rv(Fn<uint32_t (*)(App, uint32_t, uint32_t)>("SKF_EX_UiVerifyPin")(app_, 1, 2));
        return "unknown " + command;
    }

private:
    template <typename F>
    F Fn(const char* name) {
        return reinterpret_cast<F>(dlsym(library_, name));
    }
    // Lower-case hex without a prefix: 0 gives "rv 0" and 0x0A000001 gives "rv a000001".
    static std::string Rv(uint32_t rv) {
        char text[32];
        std::snprintf(text, sizeof text, "rv %x", rv);
        return text;
    }
    std::string Containers() {
        char list[4096] = {};
        uint32_t length = sizeof list;
        const uint32_t rv =
            Fn<uint32_t (*)(App, char*, uint32_t*)>("SKF_EnumContainer")(app_, list, &length);
        if (rv != 0)
            return Rv(rv);
        // The list is NUL-ended names closed by an empty one. The set sorts them, so the answer
        // does not depend on the library's order: "rsa-2", "rsa-1" gives "containers rsa-1 rsa-2".
        std::set<std::string> names;
        for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) names.insert(p);
        std::string answer = "containers";
        for (const std::string& name : names) answer += " " + name;
        return answer;
    }
    std::string CreateContainer(const std::string& name) {
        void* container = nullptr;
        const uint32_t rv = Fn<uint32_t (*)(App, const char*, void**)>("SKF_CreateContainer")(
            app_, name.c_str(), &container);
        if (rv == 0)
            Fn<uint32_t (*)(void*)>("SKF_CloseContainer")(container);
        return Rv(rv);
    }
    std::string DeleteContainer(const std::string& name) {
        return Rv(Fn<uint32_t (*)(App, const char*)>("SKF_DeleteContainer")(app_, name.c_str()));
    }
    std::string NewRsaSigningPair(const std::string& name) {
        void* container = nullptr;
        uint32_t rv = Fn<uint32_t (*)(App, const char*, void**)>("SKF_OpenContainer")(
            app_, name.c_str(), &container);
        if (rv != 0)
            return Rv(rv);
        uint8_t publicKey[1024] = {};  // RSAPUBLICKEYBLOB
        rv = Fn<uint32_t (*)(void*, uint32_t, void*)>("SKF_GenRSAKeyPair")(container, 2048,
                                                                           publicKey);
        // Closed whether or not the pair was made; the answer stays the generation's code.
        Fn<uint32_t (*)(void*)>("SKF_CloseContainer")(container);
        return Rv(rv);
    }
    std::string MakeUserFile(const std::string& name) {
        constexpr uint32_t kUserRights = 0x10;
        uint32_t rv = Fn<uint32_t (*)(App, const char*, uint32_t, uint32_t, uint32_t)>(
            "SKF_CreateFile")(app_, name.c_str(), kFileSize, kUserRights, kUserRights);
        std::string content = name + "'s secret";
        // Pads with NULs or cuts to exactly 16 bytes: for "secret" the text has 15 bytes and gets
        // one NUL, while a name above 7 bytes loses the end of the text.
        content.resize(kFileSize);
        if (rv == 0)
            rv = Fn<uint32_t (*)(App, const char*, uint32_t, const void*, uint32_t)>(
                "SKF_WriteFile")(app_, name.c_str(), 0, content.data(), kFileSize);
        return Rv(rv);
    }
    std::string ReadFile(const std::string& name) {
        // One byte more than is read, so a full 16-byte file still ends in NUL. Padding ends the
        // string earlier: "secret" reads back as "data secret's secret".
        char data[kFileSize + 1] = {};
        uint32_t length = kFileSize;
        const uint32_t rv =
            Fn<uint32_t (*)(App, const char*, uint32_t, uint32_t, void*, uint32_t*)>(
                "SKF_ReadFile")(app_, name.c_str(), 0, kFileSize, data, &length);
        return rv != 0 ? Rv(rv) : std::string("data ") + data;
    }
    // The signature is neither returned nor checked, so "rv 0" means just that the signing call
    // went through.
    std::string SignWith(const std::string& name) {
        void* container = nullptr;
        uint32_t rv = Fn<uint32_t (*)(App, const char*, void**)>("SKF_OpenContainer")(
            app_, name.c_str(), &container);
        if (rv != 0)
            return Rv(rv);
        const uint8_t data[32] = {1, 2, 3};
        uint8_t signature[512] = {};
        uint32_t length = sizeof signature;
        rv = Fn<uint32_t (*)(void*, const uint8_t*, uint32_t, uint8_t*, uint32_t*)>(
            "SKF_RSASignData")(container, data, sizeof data, signature, &length);
        Fn<uint32_t (*)(void*)>("SKF_CloseContainer")(container);
        return Rv(rv);
    }
    std::string Tries(uint32_t type) {
        uint32_t max = 0;
        uint32_t left = 0;
        int32_t isDefault = 0;
        const uint32_t rv = Fn<uint32_t (*)(App, uint32_t, uint32_t*, uint32_t*, int32_t*)>(
            "SKF_GetPINInfo")(app_, type, &max, &left, &isDefault);
        // The tries left come before the maximum: 9 left of 10 gives "tries 9 10".
        return rv != 0 ? Rv(rv) : "tries " + std::to_string(left) + " " + std::to_string(max);
    }

    static constexpr uint32_t kFileSize = 16;

    void* library_;
    Dev dev_ = nullptr;
    App app_ = nullptr;
    uint32_t opened_ = 0;
};

}  // namespace

int SkfLines(const char* module) {
    CSkfApp skf(module);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        // A failed opening is told as the reply to the first line, not at the start, and ends the
        // loop with 1. With "quit" as the first line it goes unreported and the result is 0.
        if (skf.Opened() != 0) {
            std::printf("rv %x\n", skf.Opened());
            return 1;
        }
        std::printf("%s\n", skf.Answer(line).c_str());
    }
    return 0;
}

}  // namespace KvDeliver
