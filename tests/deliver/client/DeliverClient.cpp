// A signing application for the soak, loading the token library like any PKCS#11 client.
//   kv_deliver_client MODULE sign N   signs N times with the RSA signing key, each signature
//                                     checked with OpenSSL: "signing I" before C_Sign, "ok I"
//                                     after; "done" at the end (exit 0), "bad I RV" on a
//                                     failure (exit 1)
//   kv_deliver_client MODULE hold     keeps a user session and answers lines on stdin: "sign"
//                                     -> "ok" or "rv HEX" (a failed session is dropped and the
//                                     next "sign" opens a new one), "begin" -> C_SignInit on
//                                     the session's key, "finish" -> C_Sign of that operation,
//                                     each "ok" or "rv HEX" ("wrong" for a signature that does
//                                     not verify; their failures keep the session, as an
//                                     application that only begins anew), "listed" -> the same for
//                                     a signature checked with the public key object the session
//                                     finds for the key just before (not the certificate's),
//                                     "setpin" -> the same for
//                                     C_SetPIN without PINs (the library asks the user in its
//                                     dialog), "pin PIN" -> "ok" (the session is dropped, the
//                                     next one logs in with PIN), "lockdev" -> "locked" or "rv HEX"
//                                     (the first token's device lock taken through SKF_LockDev and
//                                     kept), "ids" -> "ids ID ..." (the CKA_IDs of the certificates
//                                     a public session finds, sorted), "public" -> the same from a
//                                     public session that stays open, "slots" -> "slots N" (the
//                                     slots C_GetSlotList finds with a token), "stat" -> "fds N
//                                     rss KB", "quit"
//   kv_deliver_client MODULE keep T   T threads sign on and on, each in a session of its own
//                                     (a failed one is dropped and, after a short pause, a new
//                                     one opened, as an application would); "stat" on stdin ->
//                                     "ok K of T fails F wrong W": K threads' last try went
//                                     through, F tries failed so far, W signatures did not
//                                     verify; "quit" ends them (exit 0)
//   kv_deliver_client MODULE login    a fresh user's login: C_Login in a new session, then
//                                     SKF_VerifyPIN; "p11 RV" and "skf RC", exit 0 when both
//                                     went through
//   kv_deliver_client MODULE enum     C_GetSlotList and SKF_EnumDev: "enum RV RC", exit 0 when
//                                     both went through
//   kv_deliver_client MODULE skf      the same library's SKF face on the token's PKCS#11
//                                     application, line by line (DeliverSkfLines.h)
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeliverSkf.h"
#include "DeliverSkfLines.h"
#include "P11Road.h"

namespace {

using namespace KvP11Road;

constexpr const char* kApplication = "VeltoRsa";  // the provider's default application
// A signature that went through but does not verify.
constexpr CK_RV kWrongSignature = CKR_VENDOR_DEFINED | 1;
// What an application waits before it opens a new session after a failed one.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

// A user session with the RSA signing key and OpenSSL's copy of its public key.
struct Signer {
    CK_FUNCTION_LIST* f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    PKey publicKey{nullptr, EVP_PKEY_free};
    std::string pin = kUserPin;  // the PIN a new session logs in with

    CK_RV Open() {
        CK_SLOT_ID slot = 0;
        CK_RV rv = FirstTokenSlot(f, &slot);
        if (rv == CKR_OK)
            rv = OpenUserSession(f, slot, &session, pin.c_str());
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

    // One signature over fresh data, checked by OpenSSL; a wrong signature is kWrongSignature.
    CK_RV SignOnce(unsigned round) {
        Bytes data(64, static_cast<uint8_t>(round));
        data[0] = static_cast<uint8_t>(getpid());
        Bytes signature;
        const CK_RV rv = Sign(f, session, CKM_SHA256_RSA_PKCS, key, data, &signature);
        if (rv != CKR_OK)
            return rv;
        return VerifyRsaSha256(publicKey.get(), data, signature) ? CKR_OK : kWrongSignature;
    }

    // A signature in two steps with a time between them: the init, then the data call.
    CK_RV Begin() {
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        return f->C_SignInit(session, &mechanism, key);
    }
    CK_RV Finish() {
        const Bytes data(64, 0x5A);
        Bytes signature(512);
        CK_ULONG length = signature.size();
        const CK_RV rv = f->C_Sign(session, const_cast<CK_BYTE*>(data.data()),
                                   static_cast<CK_ULONG>(data.size()), signature.data(), &length);
        signature.resize(length);
        if (rv != CKR_OK)
            return rv;
        return VerifyRsaSha256(publicKey.get(), data, signature) ? CKR_OK : kWrongSignature;
    }

    // A signature checked with the public key the module lists for the key when it begins.
    CK_RV SignListed() {
        CK_OBJECT_HANDLE listed = 0;
        Bytes modulus;
        Bytes exponent;
        CK_RV rv = FindById(f, session, CKO_PUBLIC_KEY, kRsaSignId, &listed);
        if (rv == CKR_OK)
            rv = Attribute(f, session, listed, CKA_MODULUS, &modulus);
        if (rv == CKR_OK)
            rv = Attribute(f, session, listed, CKA_PUBLIC_EXPONENT, &exponent);
        const PKey listedKey = RsaPublicKey(modulus, exponent);
        const Bytes data(64, 0x3C);
        Bytes signature;
        if (rv == CKR_OK)
            rv = Sign(f, session, CKM_SHA256_RSA_PKCS, key, data, &signature);
        if (rv != CKR_OK)
            return rv;
        return listedKey != nullptr && VerifyRsaSha256(listedKey.get(), data, signature)
                   ? CKR_OK
                   : kWrongSignature;
    }

    // The next step of a signing application: a new session when it has none, else a
    // signature; a failure drops the session.
    CK_RV Step(unsigned round) {
        const CK_RV rv = session == 0 ? Open() : SignOnce(round);
        if (rv != CKR_OK)
            Drop();
        return rv;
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

// The CKA_IDs of the token's certificates as a session without login lists them, or "rv HEX".
// With `kept`, the session stays open and is handed over there.
std::string CertificateIds(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE* kept = nullptr) {
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = FirstTokenSlot(f, &slot);
    if (rv == CKR_OK)
        rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE byClass = {CKA_CLASS, &cls, sizeof(cls)};
    CK_OBJECT_HANDLE found[64];
    CK_ULONG n = 0;
    if (rv == CKR_OK && (rv = f->C_FindObjectsInit(session, &byClass, 1)) == CKR_OK) {
        rv = f->C_FindObjects(session, found, 64, &n);
        f->C_FindObjectsFinal(session);
    }
    std::set<std::string> ids;
    for (CK_ULONG i = 0; rv == CKR_OK && i < n; ++i) {
        Bytes id;
        rv = Attribute(f, session, found[i], CKA_ID, &id);
        ids.insert(std::string(id.begin(), id.end()));
    }
    if (kept != nullptr && rv == CKR_OK)
        *kept = session;
    else if (session != 0)
        f->C_CloseSession(session);
    if (rv != CKR_OK) {
        char text[32];
        std::snprintf(text, sizeof text, "rv %lx", rv);
        return text;
    }
    std::string answer = "ids";
    for (const std::string& id : ids) answer += " " + id;
    return answer;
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

int Hold(Signer& signer, const CDeliverSkf& skf) {
    std::string line;
    unsigned round = 0;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "stat") {
            std::printf("fds %zu rss %ld\n", OpenDescriptors(), ResidentKb());
            continue;
        }
        if (line == "slots") {
            CK_ULONG count = 0;
            const CK_RV rv = signer.f->C_GetSlotList(CK_TRUE, nullptr, &count);
            std::printf(rv == CKR_OK ? "slots %lu\n" : "rv %lx\n", rv == CKR_OK ? count : rv);
            continue;
        }
        if (line == "ids") {
            std::printf("%s\n", CertificateIds(signer.f).c_str());
            continue;
        }
        if (line.rfind("pin ", 0) == 0) {
            signer.Drop();
            signer.pin = line.substr(4);
            std::printf("ok\n");
            continue;
        }
        if (line == "public") {
            CK_SESSION_HANDLE kept = 0;
            std::printf("%s\n", CertificateIds(signer.f, &kept).c_str());
            continue;
        }
        if (line == "lockdev") {
            const ULONG rc = skf.LockDevice();
            if (rc == SAR_OK)
                std::printf("locked\n");
            else
                std::printf("rv %lx\n", static_cast<unsigned long>(rc));
            continue;
        }
        CK_RV rv = signer.session == 0 ? signer.Open() : CKR_OK;
        const bool step = line == "begin" || line == "finish" || line == "listed";
        if (rv == CKR_OK && line == "setpin")
            rv = signer.f->C_SetPIN(signer.session, nullptr, 0, nullptr, 0);
        else if (rv == CKR_OK && line == "begin")
            rv = signer.Begin();
        else if (rv == CKR_OK && line == "finish")
            rv = signer.Finish();
        else if (rv == CKR_OK && line == "listed")
            rv = signer.SignListed();
        else if (rv == CKR_OK)
            rv = signer.SignOnce(round++);
        if (rv == kWrongSignature) {
            std::printf("wrong\n");
            continue;
        }
        if (rv != CKR_OK && !step)
            signer.Drop();
        if (rv == CKR_OK)
            std::printf("ok\n");
        else
            std::printf("rv %lx\n", rv);
    }
    signer.Drop();
    return 0;
}

int Keep(CK_FUNCTION_LIST* f, unsigned threads) {
    std::atomic<bool> stop{false};
    std::atomic<unsigned> wrong{0};
    std::atomic<unsigned> fails{0};
    std::vector<std::atomic<bool>> fine(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Signer signer;
            signer.f = f;
            for (unsigned round = 0; !stop; ++round) {
                const CK_RV rv = signer.Step(round);
                fine[t] = rv == CKR_OK && signer.session != 0;
                wrong += rv == kWrongSignature ? 1 : 0;
                fails += rv != CKR_OK ? 1 : 0;
                if (rv != CKR_OK)
                    std::this_thread::sleep_for(kRetryPause);
            }
            signer.Drop();
        });
    }
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        unsigned ok = 0;
        for (const auto& flag : fine) ok += flag ? 1 : 0;
        std::printf("ok %u of %u fails %u wrong %u\n", ok, threads, fails.load(), wrong.load());
    }
    stop = true;
    for (std::thread& w : workers) w.join();
    return 0;
}

int Login(CK_FUNCTION_LIST* f, const CDeliverSkf& skf) {
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = FirstTokenSlot(f, &slot);
    if (rv == CKR_OK)
        rv = OpenUserSession(f, slot, &session);
    if (rv == CKR_OK)
        f->C_CloseSession(session);
    const ULONG rc = skf.VerifyUserPin(kApplication, kUserPin);
    std::printf("p11 %lx\nskf %lx\n", rv, static_cast<unsigned long>(rc));
    return rv == CKR_OK && rc == SAR_OK ? 0 : 1;
}

int Enum(CK_FUNCTION_LIST* f, const CDeliverSkf& skf) {
    CK_ULONG count = 0;
    const CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count);
    const ULONG rc = skf.List();
    std::printf("enum %lx %lx\n", rv, static_cast<unsigned long>(rc));
    return rv == CKR_OK && rc == SAR_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE sign N | hold | keep T | login | enum | skf\n",
                     argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CP11Module module(argv[1]);
    if (module.F() == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], module.Error().c_str());
        return 2;
    }
    const CDeliverSkf skf(module);
    Signer signer;
    signer.f = module.F();
    const CK_RV started = Initialize(signer.f);
    const std::string mode = argv[2];
    if (started != CKR_OK) {
        std::printf("%s initialize %lx\n", mode == "enum" ? "enum" : "bad", started);
        return mode == "enum" ? 1 : 2;
    }
    int status = 2;
    if (mode == "sign" && argc == 4) {
        const CK_RV rv = signer.Open();
        if (rv != CKR_OK)
            std::printf("bad open %lx\n", rv);
        status = rv == CKR_OK ? SignLoop(signer, std::stoul(argv[3])) : 1;
        signer.Drop();
    } else if (mode == "hold") {
        status = Hold(signer, skf);
    } else if (mode == "keep" && argc == 4) {
        status = Keep(signer.f, static_cast<unsigned>(std::stoul(argv[3])));
    } else if (mode == "login") {
        status = Login(signer.f, skf);
    } else if (mode == "enum") {
        status = Enum(signer.f, skf);
    } else if (mode == "skf") {
        status = KvDeliver::SkfLines(argv[1]);
    }
    signer.publicKey.reset();
    signer.f->C_Finalize(nullptr);
    return status;
}
