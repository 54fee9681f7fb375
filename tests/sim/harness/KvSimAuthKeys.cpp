#include "KvSimAuthKeys.h"

#include <fstream>

#include "KvSimRecord.h"

namespace KvSim {

const char* AuthPublicFile() {
    return KV_SIM_KEYS_DIR "/devauth-public.txt";
}

BlkSimAuthPublicTag AuthPublicKeys() {
    BlkSimAuthPublicTag keys;
    std::ifstream in(AuthPublicFile());
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        Bytes value;
        if (line.empty() || line[0] == '#' || eq == std::string::npos ||
            !FromHex(line.substr(eq + 1), &value)) {
            continue;
        }
        if (name == "rsa2048") {
            keys.rsa2048 = value;
        } else if (name == "rsa1024") {
            keys.rsa1024 = value;
        } else if (name == "sm2") {
            keys.sm2 = value;
        }
    }
    return keys;
}

}  // namespace KvSim
