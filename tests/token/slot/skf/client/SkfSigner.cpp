// A second GM/T 0016 application for the tests of several processes: loads an SKF library,
// logs in to the first token's application "APP" and signs a digest with the signing key of
// the container "sm2-2" a number of times. Prints "signed <r || s in hex>" after the last
// signature (exit 0), or "failed <step> <result>" (exit 1).
//   kv_skf_client_signer LIBRARY USER-PIN DIGEST-HEX COUNT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SkfLib.h"

namespace {

int Failed(const char* step, ULONG rc) {
    std::printf("failed %s 0x%08lX\n", step, static_cast<unsigned long>(rc));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strlen(argv[3]) != 64) {
        std::fprintf(stderr, "usage: %s LIBRARY USER-PIN DIGEST-HEX COUNT\n", argv[0]);
        return 2;
    }
    SkfLib skf;
    std::string why;
    if (!skf.Open(argv[1], &why)) {
        std::printf("failed load %s\n", why.c_str());
        return 1;
    }
    BYTE digest[32];
    for (int i = 0; i < 32; ++i) {
        digest[i] =
            static_cast<BYTE>(std::strtoul(std::string(argv[3] + 2 * i, 2).c_str(), nullptr, 16));
    }
    char names[256] = {};
    ULONG size = sizeof(names);
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
    ULONG tries = 0;
    ULONG rc = skf.SKF_EnumDev(TRUE, names, &size);
    if (rc != SAR_OK || (rc = skf.SKF_ConnectDev(names, &dev)) != SAR_OK) {
        return Failed("connect", rc);
    }
    if ((rc = skf.SKF_OpenApplication(dev, const_cast<char*>("APP"), &app)) != SAR_OK ||
        (rc = skf.SKF_VerifyPIN(app, USER_TYPE, argv[2], &tries)) != SAR_OK ||
        (rc = skf.SKF_OpenContainer(app, const_cast<char*>("sm2-2"), &container)) != SAR_OK) {
        return Failed("login", rc);
    }
    ECCSIGNATUREBLOB signature{};
    for (int n = std::atoi(argv[4]); n > 0; --n) {
        if ((rc = skf.SKF_ECCSignData(container, digest, 32, &signature)) != SAR_OK) {
            return Failed("sign", rc);
        }
    }
    std::printf("signed ");
    for (const BYTE* half : {signature.r + 32, signature.s + 32}) {
        for (int i = 0; i < 32; ++i) {
            std::printf("%02x", half[i]);
        }
    }
    std::printf("\n");
    skf.SKF_CloseContainer(container);
    skf.SKF_CloseApplication(app);
    skf.SKF_DisConnectDev(dev);
    return 0;
}
