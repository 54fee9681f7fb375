/*
 * Brings up a scratch folder and a daemon with one token plugged, then runs command-line tools
 * against it. The constructor stops at the first step that fails and leaves ready_ false, so
 * callers check Ready() before using the token. Both tool runners share one environment and one
 * time limit.
 */
#include "DeliverToken.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "DeliverChild.h"

namespace KvDeliver {

namespace {

constexpr int kToolSeconds = 300;

}  // namespace

CDeliverToken::CDeliverToken(const std::string& keys) {
    // mkdtemp writes the final name into this array, so it cannot be a constant.
    char pattern[] = "/tmp/kvdeliver.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    dir_ = pattern;
    ready_ =
        daemon_.Start() && daemon_.Ctl(std::string("plug ") + kPort + " app=VeltoRsa keys=" + keys);
}

CDeliverToken::~CDeliverToken() {
    if (!dir_.empty()) {
        // With an error code, a failed removal is not thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool CDeliverToken::ShareWithAllUsers() {
    const std::string& socket = daemon_.Socket();
    // Others need search permission on the folder to reach the socket, and write permission on the
    // socket to connect.
    return chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755) == 0 &&
           chmod(socket.c_str(), 0666) == 0;
}

std::vector<std::string> CDeliverToken::ClientEnv() const {
    std::vector<std::string> env = {std::string("VTOKEN_SOCKET=") + daemon_.Socket()};
    const std::string preload = KV_TOOL_PRELOAD;
    if (!preload.empty()) {
        // These entries replace inherited values of the same name in the child; they are not
        // appended to them.
        env.push_back("LD_PRELOAD=" + preload);
        // The tools' own allocations are not ours to judge.
        env.push_back("ASAN_OPTIONS=detect_leaks=0:halt_on_error=1");
    }
    return env;
}

int CDeliverToken::Pkcs11Tool(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"pkcs11-tool", "--module", KV_MODULE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, ClientEnv(), kToolSeconds, output);
}

int CDeliverToken::Openssl(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, ClientEnv(), kToolSeconds, output);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, since a negative char would index before kDigits; byte 0xAF gives 10 and 15, so
    // "af".
    for (const unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

}  // namespace KvDeliver
