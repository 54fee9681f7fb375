// Signs a message with the SM2 signing key of a token through an SKF library, and checks the
// signature with OpenSSL against the public key the token exports:
//
//   skf_sign LIBRARY APPLICATION CONTAINER PIN [MESSAGE]
//
// LIBRARY is the path of the SKF library (libKvVeltoSKF.so or libdrav_1r99.so): the program
// loads it at run time and calls only GM/T 0016's functions, so the same program serves both.
// The call sequence: list the devices, connect to the first, open the application, verify the
// user PIN, open the container, export its signing public key, hash the message with SM3 and
// the signer's identity (SKF_DigestInit with the public key and the default user ID), sign the
// digest. Build against the installed headers:
//
//   cc -std=c11 skf_sign.c $(pkg-config --cflags kvvelto libcrypto) $(pkg-config --libs libcrypto)

#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kvvelto/gmt0016.h>

// The SM2 signer identity every party uses unless agreed otherwise (GM/T 0009).
static const char kUserId[] = "1234567812345678";

// The functions the program calls, looked up by name in the library.
struct Skf {
    PFN_SKF_EnumDev EnumDev;
    PFN_SKF_ConnectDev ConnectDev;
    PFN_SKF_DisConnectDev DisConnectDev;
    PFN_SKF_OpenApplication OpenApplication;
    PFN_SKF_CloseApplication CloseApplication;
    PFN_SKF_VerifyPIN VerifyPIN;
    PFN_SKF_OpenContainer OpenContainer;
    PFN_SKF_CloseContainer CloseContainer;
    PFN_SKF_ExportPublicKey ExportPublicKey;
    PFN_SKF_DigestInit DigestInit;
    PFN_SKF_Digest Digest;
    PFN_SKF_CloseHandle CloseHandle;
    PFN_SKF_ECCSignData ECCSignData;
};

static int Bind(void* library, const char* name, void* function) {
    void* found = dlsym(library, name);
    if (found == NULL) {
        fprintf(stderr, "%s: not exported by the library\n", name);
        return 0;
    }
    memcpy(function, &found, sizeof found);  // POSIX: function and object pointers convert
    return 1;
}

#define BIND(skf, library, name) Bind(library, "SKF_" #name, &(skf)->name)

static int Load(void* library, struct Skf* skf) {
    return BIND(skf, library, EnumDev) && BIND(skf, library, ConnectDev) &&
           BIND(skf, library, DisConnectDev) && BIND(skf, library, OpenApplication) &&
           BIND(skf, library, CloseApplication) && BIND(skf, library, VerifyPIN) &&
           BIND(skf, library, OpenContainer) && BIND(skf, library, CloseContainer) &&
           BIND(skf, library, ExportPublicKey) && BIND(skf, library, DigestInit) &&
           BIND(skf, library, Digest) && BIND(skf, library, CloseHandle) &&
           BIND(skf, library, ECCSignData);
}

// A call that failed: its name and its SAR_* code.
static int Failed(const char* call, ULONG rv) {
    fprintf(stderr, "%s: 0x%08lX\n", call, (unsigned long)rv);
    return 0;
}

// The key's 256-bit X and Y are right-aligned in the blob's 64-byte fields.
static EVP_PKEY* PublicKey(const ECCPUBLICKEYBLOB* blob) {
    unsigned char point[65] = {0x04};
    memcpy(point + 1, blob->XCoordinate + 32, 32);
    memcpy(point + 33, blob->YCoordinate + 32, 32);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(NULL, "SM2", NULL);
    OSSL_PARAM* params = NULL;
    EVP_PKEY* key = NULL;
    if (build != NULL && context != NULL &&
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) &&
        (params = OSSL_PARAM_BLD_to_param(build)) != NULL && EVP_PKEY_fromdata_init(context) > 0) {
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_BLD_free(build);
    return key;
}

// OpenSSL checks r || s over SM3(Z || message) itself: nothing of the token's hashing is trusted.
static int Verified(const ECCPUBLICKEYBLOB* blob, const ECCSIGNATUREBLOB* signature,
                    const char* message) {
    EVP_PKEY* key = PublicKey(blob);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature->r + 32, 32, NULL);
    BIGNUM* s = BN_bin2bn(signature->s + 32, 32, NULL);
    unsigned char* der = NULL;
    int derLength = 0;
    if (sig != NULL && r != NULL && s != NULL && ECDSA_SIG_set0(sig, r, s)) {
        r = s = NULL;  // the signature owns them now
        derLength = i2d_ECDSA_SIG(sig, &der);
    }
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyContext = key != NULL ? EVP_PKEY_CTX_new(key, NULL) : NULL;
    int ok = 0;
    if (derLength > 0 && digest != NULL && keyContext != NULL &&
        EVP_PKEY_CTX_set1_id(keyContext, kUserId, strlen(kUserId)) > 0) {
        EVP_MD_CTX_set_pkey_ctx(digest, keyContext);
        ok = EVP_DigestVerifyInit(digest, NULL, EVP_sm3(), NULL, key) > 0 &&
             EVP_DigestVerify(digest, der, (size_t)derLength, (const unsigned char*)message,
                              strlen(message)) > 0;
    }
    EVP_MD_CTX_free(digest);
    EVP_PKEY_CTX_free(keyContext);
    OPENSSL_free(der);
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    return ok;
}

// The steps on the connected device; every handle opened is closed again.
static int SignWithApplication(const struct Skf* skf, DEVHANDLE device, char* application,
                               char* container, char* pin, const char* message) {
    HAPPLICATION app = NULL;
    HCONTAINER con = NULL;
    HANDLE hash = NULL;
    ULONG retries = 0;
    ECCPUBLICKEYBLOB publicKey;
    ULONG publicKeyLength = sizeof publicKey;
    BYTE digest[32];
    ULONG digestLength = sizeof digest;
    ECCSIGNATUREBLOB signature;
    ULONG rv;
    int ok = 0;

    if ((rv = skf->OpenApplication(device, application, &app)) != SAR_OK) {
        return Failed("SKF_OpenApplication", rv);
    }
    if ((rv = skf->VerifyPIN(app, USER_TYPE, pin, &retries)) != SAR_OK) {
        fprintf(stderr, "SKF_VerifyPIN: 0x%08lX, %lu tries left\n", (unsigned long)rv,
                (unsigned long)retries);
    } else if ((rv = skf->OpenContainer(app, container, &con)) != SAR_OK) {
        Failed("SKF_OpenContainer", rv);
    } else if ((rv = skf->ExportPublicKey(con, TRUE, (BYTE*)&publicKey, &publicKeyLength)) !=
               SAR_OK) {
        Failed("SKF_ExportPublicKey", rv);
    } else if ((rv = skf->DigestInit(device, SGD_SM3, &publicKey, (unsigned char*)kUserId,
                                     (ULONG)strlen(kUserId), &hash)) != SAR_OK) {
        Failed("SKF_DigestInit", rv);
    } else if ((rv = skf->Digest(hash, (BYTE*)message, (ULONG)strlen(message), digest,
                                 &digestLength)) != SAR_OK) {
        Failed("SKF_Digest", rv);
    } else if ((rv = skf->ECCSignData(con, digest, digestLength, &signature)) != SAR_OK) {
        Failed("SKF_ECCSignData", rv);
    } else if (!Verified(&publicKey, &signature, message)) {
        fprintf(stderr, "OpenSSL does not verify the signature\n");
    } else {
        printf("signed \"%s\" with the SM2 key of %s/%s; OpenSSL verifies the signature\n", message,
               application, container);
        ok = 1;
    }
    if (hash != NULL) {
        skf->CloseHandle(hash);
    }
    if (con != NULL) {
        skf->CloseContainer(con);
    }
    skf->CloseApplication(app);
    return ok;
}

// The device names come as NUL-terminated names ended by an empty one; a null buffer asks for
// the size. The first device is connected.
static int SignWithFirstDevice(const struct Skf* skf, char* application, char* container, char* pin,
                               const char* message) {
    ULONG size = 0;
    ULONG rv = skf->EnumDev(TRUE, NULL, &size);
    if (rv != SAR_OK) {
        return Failed("SKF_EnumDev", rv);
    }
    char* names = calloc(size + 2, 1);
    DEVHANDLE device = NULL;
    int ok = 0;
    if (names == NULL) {
        fprintf(stderr, "no memory\n");
    } else if ((rv = skf->EnumDev(TRUE, names, &size)) != SAR_OK) {
        Failed("SKF_EnumDev", rv);
    } else if (names[0] == '\0') {
        fprintf(stderr, "no token plugged\n");
    } else if ((rv = skf->ConnectDev(names, &device)) != SAR_OK) {
        Failed("SKF_ConnectDev", rv);
    } else {
        for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
            printf("device: %s\n", name);
        }
        ok = SignWithApplication(skf, device, application, container, pin, message);
        skf->DisConnectDev(device);
    }
    free(names);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s LIBRARY APPLICATION CONTAINER PIN [MESSAGE]\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    struct Skf skf;
    const int ok = Load(library, &skf) && SignWithFirstDevice(&skf, argv[2], argv[3], argv[4],
                                                              argc == 6 ? argv[5] : "hello");
    dlclose(library);
    return ok ? 0 : 1;
}
