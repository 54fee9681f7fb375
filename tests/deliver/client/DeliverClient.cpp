// A signing application for the soak, loading the token library like any PKCS#11 client.
//   kv_deliver_client MODULE sign N   signs N times with the RSA signing key, each signature
//                                     checked with OpenSSL: "signing I" before C_Sign, "ok I"
//                                     after; "done" at the end (exit 0), "bad I RV" on a
//                                     failure (exit 1)
//   kv_deliver_client MODULE hold     keeps a user session and answers lines on stdin: "sign"
//                                     -> "ok" or "rv HEX" (a failed session is dropped and the
//                                     next "sign" opens a new one), "setpin" -> the same for
//                                     C_SetPIN without PINs (the library asks the user in its
//                                     dialog), "stat" -> "fds N rss KB", "quit"
//   kv_deliver_client MODULE skf      the same library's SKF face on the token's PKCS#11
//                                     application, line by line (DeliverSkf.h)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "DeliverSkf.h"
#include "P11Road.h"

namespace {

using namespace KvP11Road;

// A user session with the RSA signing key and OpenSSL's copy of its public key.
struct Signer {
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    PKey publicKey{nullptr, EVP_PKEY_free};

    CK_RV Open() {
        CK_SLOT_ID slot = 0;
        CK_RV rv = FirstTokenSlot(f, &slot);
        if (rv == CKR_OK)
            rv = OpenUserSession(f, slot, &session);
        if (rv != CKR_OK)
            return rv;
        CK_OBJECT_HANDLE cert = 0;
        Bytes der;
        rv = FindById(f, session, CKO_PRIVATE_KEY, kRsaSignId, &key);
        if (rv == CKR_OK)
            rv = FindById(f, session, CKO_CERTIFICATE, kRsaSignId, &cert);
        if (rv == CKR_OK)
            rv = Attribute(f, session, cert, CKA_VALUE, &der);
        if (rv == CKR_OK)
            publicKey = CertificateKey(der);
        if (rv == CKR_OK && publicKey == nullptr)
            rv = CKR_GENERAL_ERROR;
        if (rv != CKR_OK)
            Drop();
        return rv;
    }

    void Drop() {
        if (session != 0)
            f->C_CloseSession(session);
        session = 0;
    }

    // One signature over fresh data, checked by OpenSSL; a wrong signature is CKR_GENERAL_ERROR.
    CK_RV SignOnce(unsigned round) {
        Bytes data(64, static_cast<uint8_t>(round));
        data[0] = static_cast<uint8_t>(getpid());
        Bytes signature;
        const CK_RV rv = Sign(f, session, CKM_SHA256_RSA_PKCS, key, data, &signature);
        if (rv != CKR_OK)
            return rv;
        return VerifyRsaSha256(publicKey.get(), data, signature) ? CKR_OK : CKR_GENERAL_ERROR;
    }
};

size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int SignLoop(Signer& signer, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        std::printf("signing %u\n", i);
        const CK_RV rv = signer.SignOnce(i);
        if (rv != CKR_OK) {
            std::printf("bad %u %lx\n", i, rv);
            return 1;
        }
        std::printf("ok %u\n", i);
    }
    std::printf("done\n");
    return 0;
}

int Hold(Signer& signer) {
    std::string line;
    unsigned round = 0;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "stat") {
            std::printf("fds %zu rss %ld\n", OpenDescriptors(), ResidentKb());
            continue;
        }
        CK_RV rv = signer.session == 0 ? signer.Open() : CKR_OK;
        if (rv == CKR_OK && line == "setpin")
            rv = signer.f->C_SetPIN(signer.session, nullptr, 0, nullptr, 0);
        else if (rv == CKR_OK)
            rv = signer.SignOnce(round++);
        if (rv != CKR_OK)
            signer.Drop();
        if (rv == CKR_OK)
            std::printf("ok\n");
        else
            std::printf("rv %lx\n", rv);
    }
    signer.Drop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE sign N | hold | skf\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CP11Module module(argv[1]);
    if (module.F() == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], module.Error().c_str());
        return 2;
    }
    Signer signer;
    signer.f = module.F();
    if (Initialize(signer.f) != CKR_OK)
        return 2;
    const std::string mode = argv[2];
    int status = 2;
    if (mode == "sign" && argc == 4) {
        const CK_RV rv = signer.Open();
        if (rv != CKR_OK)
            std::printf("bad open %lx\n", rv);
        status = rv == CKR_OK ? SignLoop(signer, std::stoul(argv[3])) : 1;
        signer.Drop();
    } else if (mode == "hold") {
        status = Hold(signer);
    } else if (mode == "skf") {
        status = KvDeliver::SkfLines(argv[1]);
    }
    signer.publicKey.reset();
    signer.f->C_Finalize(nullptr);
    return status;
}
