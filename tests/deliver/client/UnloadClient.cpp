// An application of each kind that uses the token library and ends, for the tests of the
// library's stop at the end of a process: the client kit (either build), a PKCS#11 client and
// an SKF client, each asking the first token for random bytes.
//   kv_unload_client kit LIBDRAV TOKEN-LIBRARY | p11 MODULE | skf LIBRARY [unload]
// Lines on stdin:
//   "call"   one request now: "result N" (0 or the interface's code)
//   "thread" the same request on a thread of its own, which the process does not wait for:
//            "started" (its result is not printed)
//   "end"    the application's last words on standard output, left in its buffer, then the end
//            of main: a PKCS#11 client finalises and unloads the module, an SKF client
//            disconnects and, with "unload", unloads the library, unless a thread may still be
//            inside it; the kit keeps what it loaded. The output ends with "end of output".
// Every line but the last words is flushed at once, so that the test reads it while it waits.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "P11Road.h"
#include "slot/skf/api/SkfApi.h"

namespace {

// One kind of application: its load, its request, its end.
class Application {
public:
    virtual ~Application() = default;
    virtual bool Load() = 0;
    virtual long Request() = 0;
    // The end of the application; `threadInside`: a thread may still be inside the library.
    virtual void End(bool threadInside) = 0;
};

class KitApplication : public Application {
public:
    KitApplication(std::string kit, std::string tokenLibrary)
        : kit_(std::move(kit)), tokenLibrary_(std::move(tokenLibrary)) {}

    bool Load() override {
        // The kit keeps what it loads for the life of the process, as applications keep it.
        void* kit = dlopen(kit_.c_str(), RTLD_NOW);
        if (kit == nullptr) {
            return false;
        }
        auto setConfig =
            reinterpret_cast<long (*)(const char*)>(dlsym(kit, "DRAV_C_SetConfigInfo"));
        ci_ = reinterpret_cast<long (*)(const char*, char*)>(dlsym(kit, "DRAV_C_CI"));
        if (setConfig == nullptr || ci_ == nullptr) {
            return false;
        }
        const std::string config =
            "[{\"type\":41,\"vid\":\"VT\",\"skfLib\":\"" + tokenLibrary_ + "\"}]";
        return setConfig(config.c_str()) == 0 && !KeySn().empty();
    }

    long Request() override {
        const std::string answer =
            Ci("{\"type\":106,\"randLen\":16,\"keySN\":\"" + KeySn() + "\"}");
        const size_t at = answer.find("\"code\":");
        return at == std::string::npos ? -1 : std::stol(answer.substr(at + 7));
    }

    void End(bool) override {}

private:
    std::string Ci(const std::string& request) {
        static char answer[65536];
        answer[0] = '\0';
        ci_(request.c_str(), answer);
        return answer;
    }

    // The first token's keySN, from the token list (a string of JSON in the answer's data).
    std::string KeySn() {
        if (keySn_.empty()) {
            const std::string list = Ci("{\"type\":105}");
            const size_t at = list.find("\"data\":\"");
            if (at != std::string::npos) {
                keySn_ = list.substr(at + 8, list.find_first_of(",\"", at + 8) - at - 8);
            }
        }
        return keySn_;
    }

    std::string kit_;
    std::string tokenLibrary_;
    long (*ci_)(const char*, char*) = nullptr;
    std::string keySn_;
};

class P11Application : public Application {
public:
    explicit P11Application(std::string module) : path_(std::move(module)) {}

    bool Load() override {
        module_ = new CP11Module(path_);
        f_ = module_->F();
        CK_SLOT_ID slot = 0;
        return f_ != nullptr && KvP11Road::Initialize(f_) == CKR_OK &&
               KvP11Road::FirstTokenSlot(f_, &slot) == CKR_OK &&
               f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_) == CKR_OK;
    }

    long Request() override {
        CK_BYTE random[16];
        return static_cast<long>(f_->C_GenerateRandom(session_, random, sizeof random));
    }

    void End(bool threadInside) override {
        if (!threadInside) {
            f_->C_Finalize(nullptr);
            delete module_;
        }
    }

private:
    std::string path_;
    CP11Module* module_ = nullptr;
    CK_FUNCTION_LIST* f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
};

class SkfApplication : public Application {
public:
    SkfApplication(std::string library, bool unload) : path_(std::move(library)), unload_(unload) {}

    bool Load() override {
        library_ = dlopen(path_.c_str(), RTLD_NOW);
        if (library_ == nullptr) {
            return false;
        }
        enumDev_ = reinterpret_cast<decltype(enumDev_)>(dlsym(library_, "SKF_EnumDev"));
        connect_ = reinterpret_cast<decltype(connect_)>(dlsym(library_, "SKF_ConnectDev"));
        random_ = reinterpret_cast<decltype(random_)>(dlsym(library_, "SKF_GenRandom"));
        disconnect_ = reinterpret_cast<decltype(disconnect_)>(dlsym(library_, "SKF_DisConnectDev"));
        char names[256] = {};
        ULONG size = sizeof names;
        return enumDev_ != nullptr && connect_ != nullptr && random_ != nullptr &&
               disconnect_ != nullptr && enumDev_(TRUE, names, &size) == SAR_OK &&
               connect_(names, &device_) == SAR_OK;
    }

    long Request() override {
        BYTE random[16];
        return static_cast<long>(random_(device_, random, sizeof random));
    }

    void End(bool threadInside) override {
        if (!threadInside) {
            disconnect_(device_);
            if (unload_) {
                dlclose(library_);
            }
        }
    }

private:
    std::string path_;
    bool unload_;
    void* library_ = nullptr;
    decltype(&::SKF_EnumDev) enumDev_ = nullptr;
    decltype(&::SKF_ConnectDev) connect_ = nullptr;
    decltype(&::SKF_GenRandom) random_ = nullptr;
    decltype(&::SKF_DisConnectDev) disconnect_ = nullptr;
    DEVHANDLE device_ = nullptr;
};

Application* Make(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "kit" && argc == 4) {
        return new KitApplication(argv[2], argv[3]);
    }
    if (kind == "p11" && argc == 3) {
        return new P11Application(argv[2]);
    }
    if (kind == "skf" && (argc == 3 || (argc == 4 && std::strcmp(argv[3], "unload") == 0))) {
        return new SkfApplication(argv[2], argc == 4);
    }
    return nullptr;
}

// Reachable to the end, as the thread that may still use it needs.
Application* g_application = nullptr;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Application* application = g_application = Make(argc, argv);
    if (application == nullptr) {
        std::fprintf(stderr,
                     "usage: %s kit LIBDRAV TOKEN-LIBRARY | p11 MODULE | skf LIBRARY [unload]\n",
                     argv[0]);
        return 2;
    }
    if (!application->Load()) {
        Say("not loaded");
        return 1;
    }
    Say("loaded");
    bool threadInside = false;
    for (std::string line; std::getline(std::cin, line) && line != "end";) {
        if (line == "call") {
            Say("result " + std::to_string(application->Request()));
        } else if (line == "thread") {
            std::thread([application] { application->Request(); }).detach();
            threadInside = true;
            Say("started");
        }
    }
    application->End(threadInside);
    // Left in the buffer of a pipe: only a clean end of the process writes it out.
    for (int i = 0; i < 1000; ++i) {
        std::printf("last words %d\n", i);
    }
    std::printf("end of output\n");
    return 0;
}
