#pragma once
// A virtual token as a user gets it, for clients run as separate programs: a daemon of the
// test's own with one token plugged at 1-2 (application "VeltoRsa", the provider's default,
// with the containers the plug options name), a scratch folder, and the environment a client
// needs to reach the token through the token library (the libusb stand-in, and the sanitizer
// runtimes when the library is sanitized).

#include <memory>
#include <string>
#include <vector>

#include "KvSimDaemonProcess.h"

namespace KvDeliver {

constexpr const char* kPort = "1-2";

class CDeliverToken {
public:
    // keys: the vtokenctl keys= list, e.g. "rsa,sm2".
    explicit CDeliverToken(const std::string& keys);
    ~CDeliverToken();

    // True when the daemon runs and the token is plugged.
    bool Ready() const { return ready_; }
    KvSim::CKvSimDaemonProcess& Daemon() { return daemon_; }
    // Opens the token to every user of the machine (its daemon's folder and socket); false when
    // that fails.
    bool ShareWithAllUsers();
    // A path inside the scratch folder.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // The environment entries a client program gets on top of the test's own.
    std::vector<std::string> ClientEnv() const;
    // pkcs11-tool --module <library> args...; the exit code, output in *output.
    int Pkcs11Tool(const std::vector<std::string>& args, std::string* output) const;
    // The openssl command with args (its own process, unsanitized, with ClientEnv()).
    int Openssl(const std::vector<std::string>& args, std::string* output) const;

private:
    KvSim::CKvSimDaemonProcess daemon_;
    std::string dir_;
    bool ready_ = false;
};

// The bytes of a file, empty when it cannot be read; and the other way.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
// The hexadecimal text of bytes (pkcs11-tool's --id form).
std::string Hex(const std::string& bytes);

}  // namespace KvDeliver
