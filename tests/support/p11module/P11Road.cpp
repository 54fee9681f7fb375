#include "P11Road.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

namespace KvP11Road {

namespace {

constexpr char kSm2DefaultId[] = "1234567812345678";
constexpr size_t kSm2Half = 32;

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// r || s as the DER SEQUENCE OpenSSL verifies; other lengths are taken as DER already.
Bytes Sm2Der(const Bytes& signature) {
    if (signature.size() != 2 * kSm2Half)
        return signature;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(signature.data(), kSm2Half, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + kSm2Half, kSm2Half, nullptr);
    if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    Bytes der(length > 0 ? static_cast<size_t>(length) : 0);
    uint8_t* out = der.data();
    if (length <= 0 || i2d_ECDSA_SIG(sig.get(), &out) != length)
        return {};
    return der;
}

}  // namespace

CK_RV Initialize(CK_FUNCTION_LIST* f) {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    return f->C_Initialize(&args);
}

CK_RV FirstTokenSlot(CK_FUNCTION_LIST* f, CK_SLOT_ID* slot) {
    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK)
        return rv;
    if (count == 0)
        return CKR_TOKEN_NOT_PRESENT;
    std::vector<CK_SLOT_ID> slots(count);
    rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv == CKR_OK && count == 0)
        rv = CKR_TOKEN_NOT_PRESENT;
    if (rv == CKR_OK)
        *slot = slots[0];
    return rv;
}

CK_RV OpenUserSession(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, CK_SESSION_HANDLE* session,
                      const char* pin) {
    CK_RV rv =
        f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session);
    if (rv != CKR_OK)
        return rv;
    auto* const text = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
    rv = f->C_Login(*session, CKU_USER, text, std::strlen(pin));
    if (rv == CKR_USER_ALREADY_LOGGED_IN)
        rv = CKR_OK;
    if (rv != CKR_OK)
        f->C_CloseSession(*session);
    return rv;
}

CK_RV FindById(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
               const std::string& id, CK_OBJECT_HANDLE* object) {
    CK_ATTRIBUTE query[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_ID, const_cast<char*>(id.data()), id.size()},
    };
    CK_RV rv = f->C_FindObjectsInit(session, query, 2);
    if (rv != CKR_OK)
        return rv;
    CK_ULONG found = 0;
    rv = f->C_FindObjects(session, object, 1, &found);
    const CK_RV end = f->C_FindObjectsFinal(session);
    if (rv == CKR_OK)
        rv = end;
    return rv == CKR_OK && found != 1 ? CKR_GENERAL_ERROR : rv;
}

CK_RV Attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                CK_ATTRIBUTE_TYPE type, Bytes* value) {
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK)
        return rv;
    value->resize(attribute.ulValueLen);
    attribute.pValue = value->data();
    rv = f->C_GetAttributeValue(session, object, &attribute, 1);
    value->resize(attribute.ulValueLen);
    return rv;
}

CK_RV Sign(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism,
           CK_OBJECT_HANDLE key, const Bytes& data, Bytes* signature) {
    CK_MECHANISM mech = {mechanism, nullptr, 0};
    CK_RV rv = f->C_SignInit(session, &mech, key);
    if (rv != CKR_OK)
        return rv;
    signature->assign(1024, 0);
    CK_ULONG length = signature->size();
    rv = f->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), signature->data(),
                   &length);
    signature->resize(rv == CKR_OK ? length : 0);
    return rv;
}

PKey CertificateKey(const Bytes& der) {
    const uint8_t* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    return PKey(cert != nullptr ? X509_get_pubkey(cert.get()) : nullptr, EVP_PKEY_free);
}

PKey RsaPublicKey(const Bytes& modulus, const Bytes& exponent) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    using Built = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
    using Params = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
    Bn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr), BN_free);
    Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr), BN_free);
    Built build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (n == nullptr || e == nullptr || build == nullptr ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return PKey(nullptr, EVP_PKEY_free);
    Params params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return PKey(nullptr, EVP_PKEY_free);
    return PKey(key, EVP_PKEY_free);
}

bool VerifyRsaSha256(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx != nullptr &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(),
                            data.size()) == 1;
}

bool VerifySm2(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
    const Bytes der = Sm2Der(signature);
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    PKeyCtx pctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (der.empty() || ctx == nullptr || pctx == nullptr ||
        EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, std::strlen(kSm2DefaultId)) != 1)
        return false;
    EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx.get());
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), der.data(), der.size(), data.data(), data.size()) == 1;
}

}  // namespace KvP11Road
