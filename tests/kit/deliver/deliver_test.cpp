// libdrav.so as applications get it, for the build the test run is given (KIT_LIBDRAV): its
// dynamic symbols are exactly the kit's documented exports of that build, its command interface
// answers through the library, and a running device monitor is stopped and joined when the
// library is unloaded or the process exits.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KitLibdrav.h"
#include "KitMockSkf.h"
#include "KitScratch.h"
#include "KitVirtualToken.h"
#include "KvTestWait.h"

namespace {

using KitTest::CKitLibdrav;

// The names the kit documents as exported, with the builds that export them (0: both). Each
// engineer who builds a documented export adds its name here.
const struct {
    // The symbol as nm prints it, so a C++ function without C linkage would have to stand here in
    // its mangled form. Functions and variables are treated alike, since the comparison looks at
    // names and not at symbol types. List a name once for a build: the lists are compared as
    // sorted multisets, so a name listed twice but exported once is reported as not exported. The
    // order of the entries is free, because Documented sorts them.
    const char* name;
    // Compared with KitTest::LibdravBuild(). DRAV_C_DoSm2SignToPKCS7_301 has 1 and
    // DRAV_C_DoSm2SignToPKCS7 has 2, so in a test run for build 1 the first must be exported and
    // the second must not. A wrong number is caught in one of the builds: marking a shared name as
    // 2 makes it a leaked symbol in build 1, and marking a name of build 1 as 0 makes it a missing
    // one in build 2.
    int build;
} kDocumentedExports[] = {
    // API frame
    {"DRAV_C_Initialize", 0},
    {"DRAV_C_Finalize", 0},
    {"DRAV_C_GetVersion", 0},
    {"l_GetVersion", 0},
    {"DRAV_C_MALLOC_FREE", 0},
    {"DRAV_C_SetConfig", 0},
    {"DRAV_C_ListPluginDevice", 0},
    {"DRAV_C_ListKeySNDevice", 0},
    {"DRAV_C_GetDeviceErrStatus", 0},
    // Host utilities
    {"DRAV_C_HashDataWithAlgID", 0},
    {"DRAV_C_b64tohex", 0},
    {"DRAV_C_Dob64tohex", 0},
    {"DRAV_C_Dohex2b64", 0},
    {"DRAV_C_hex2b64", 0},
    {"DRAV_C_WriteFile", 0},
    {"DRAV_C_ReadFile", 0},
    {"DRAV_C_HttpPost", 0},
    {"DRAV_C_HttpsPost", 0},
    {"DRAV_C_HttpTimeStampPost", 0},
    // Software key
    {"_GenRSAKeyPair", 0},
    {"_GenECCKeyPair", 0},
    {"_GenECCKeyParforGM", 0},
    {"_DataOnPretreatment", 0},
    {"l_doRSASignHash", 0},
    {"l_exportRSAPublicKeyFromExternalKeyOutASN1", 0},
    {"_GenRSASessionKey", 0},
    {"_GenECCSessionKey", 0},
    {"demofunction", 0},
    {"_GenRsaPKCS10WithDN", 0},
    {"_GenSm2PKCS10WithDN", 0},
    {"l_exportSM2PublicKeyFromExternalKey", 0},
    {"l_doSM2SignHash", 0},
    {"l_exportRSAPublicKeyFromExternalKey", 0},
    {"l_hex2ascii", 0},
    {"isHasFile", 0},
    {"l_readFile", 0},
    {"QZKEY_EnumDev", 0},
    {"SKF_CancelWaitForDevEvent", 0},
    // Bank signature format
    {"TLBank_DoSignature", 0},
    {"d2i_TLBank_Signature", 0},
    {"i2d_TLBank_Signature", 0},
    {"TLBank_Signature_new", 0},
    {"TLBank_Signature_free", 0},
    {"d2i_SignerInfo", 0},
    {"i2d_SignerInfo", 0},
    {"SignerInfo_new", 0},
    {"SignerInfo_free", 0},
    {"d2i_RAW_DATA", 0},
    {"i2d_RAW_DATA", 0},
    {"RAW_DATA_new", 0},
    {"RAW_DATA_free", 0},
    {"d2i_HASHALG", 0},
    {"i2d_HASHALG", 0},
    {"HASHALG_new", 0},
    {"HASHALG_free", 0},
    {"d2i_ASYMALG", 0},
    {"i2d_ASYMALG", 0},
    {"ASYMALG_new", 0},
    {"ASYMALG_free", 0},
    {"d2i_SIGNATURE_INFO", 0},
    {"i2d_SIGNATURE_INFO", 0},
    {"SIGNATURE_INFO_new", 0},
    {"SIGNATURE_INFO_free", 0},
    {"d2i_CERTINFO", 0},
    {"i2d_CERTINFO", 0},
    {"CERTINFO_new", 0},
    {"CERTINFO_free", 0},
    {"d2i_CertName", 0},
    {"i2d_CertName", 0},
    {"CertName_new", 0},
    {"CertName_free", 0},
    // Software-key commands
    {"l_ci4fkeyGetKeypair", 0},
    {"l_ci4fkeyDoSignature", 0},
    {"l_ci4fkeyGenCSR", 0},
    {"l_ci4fkeyEncodeEnveloper", 0},
    {"l_ci4fkeyDecodeEnveloper", 0},
    // Test commands
    {"l_testGetP8Data", 0},
    {"l_testGetECCKeyPair", 0},
    {"l_completeRandomnessTest", 0},
    // Software RSA key of the collaborative API and its commands, the bank-format command
    {"DRAV_C_PTX_RSACreateKeyPair", 0},
    {"DRAV_C_PTX_RSADoSignature", 0},
    {"DRAV_C_PTX_RSAGenCSR", 0},
    {"l_ci4doPTX_RSACreateKeyShare", 0},
    {"l_ci4doPTX_RSAdoSignature", 0},
    {"l_ci4doPTX_RSAgenCSR", 0},
    {"l_ci4doPTX_doSignatureforTLBank", 0},
    {"DRAV_C_PTX_DecodeEnveloper", 0},
    {"l_ci4doPTX_DecodeEnveloper", 0},
    // Configuration and device discovery, the INI profile reader
    {"DRAV_C_SetConfigInfo", 0},
    {"DRAV_C_ukey_detection_getList", 0},
    {"DRAV_C_ukey_detection_getDevErrStatus", 0},
    {"DRAV_C_ukey_detection_parseInfoWithKSN", 0},
    {"GetPrivateProfileString", 0},
    {"GetPrivateProfileInt", 0},
    {"GetMerivantRQBConfigPath", 0},
    // Certificate chains, CRL and OCSP, and their commands
    {"DRAV_C_VerifyCertWithCertChain", 0},
    {"DRAV_C_ResolveCertificateChain", 0},
    {"DRAV_C_GetCRL", 0},
    {"DRAV_C_GetOCSP", 0},
    {"drav_c_cert_getIssuerCertFromChainWithCert", 0},
    {"l_ci4verifyCert", 0},
    {"l_ci4getCertChain", 0},
    {"l_ci4resolveEnveloperCertChain", 0},
    // SKF context
    {"GM_SKF_CTX_Initialize", 0},
    {"GM_SKF_CTX_Finalize", 0},
    {"GM_SKF_CTX_IsExt4SKF", 0},
    {"GM_SKF_CTX_OpenSession", 0},
    {"GM_SKF_CTX_NewSession", 0},
    {"GM_SKF_CTX_CloseSession", 0},
    {"GM_SKF_CTX_VerifyPin", 0},
    {"GM_SKF_CTX_VerifyPinRetryCnt", 0},
    {"GM_SKF_CTX_VerifyAdminPin", 0},
    {"GM_SKF_CTX_UnLockUserPinByAdminPin", 0},
    {"GM_SKF_CTX_ChangeUserPin", 0},
    {"GM_SKF_CTX_DeleteFile", 0},
    // HTTP client's header blocks
    {"HttpsPostHeaders", 0},
    {"HttpsPostHeadersForTimeStamp", 0},
    // SM2 ciphertext structure and the SM2 digests
    {"SM2CipherObj_new", 0},
    {"SM2CipherObj_free", 0},
    {"i2a_SM2Cipher2ECCEncryptData", 0},
    {"a2d_SM2Cipher", 0},
    {"ComputeUserIdSm3Digest_EVP", 0},
    {"PTX_ComputePreprocessSm3Digest_EVP", 0},
    // Collaborative SM2: digests, single-party and two-party SM2, self-tests, status, version
    {"ComputeUserIdSm3Digest", 0},
    {"PTX_ComputePreprocessSm3Digest", 0},
    {"PTX_ComputePreprocessSm3Digest_init", 0},
    {"PTX_ComputePreprocessSm3Digest_update", 0},
    {"PTX_ComputePreprocessSm3Digest_final", 0},
    {"CreateSm2EllipticCurveGroup", 0},
    {"ECDH_KDF_X9_62_COMPUTE", 0},
    {"GetSm2PubKey", 0},
    {"GetSm2PubKeyFromCertFile", 0},
    {"PTX_ComputeSm2CiphertextEncodeLength", 0},
    {"PTX_Sm2EncryptWithPubKey", 0},
    {"PTX_Sm2Encrypt", 0},
    {"PTX_Sm2EncryptWithCertFile", 0},
    {"PTX_Sm2EncryptWithPubKeyAndDrbg", 0},
    {"PTX_Sm2EncryptWithDrbg", 0},
    {"PTX_Sm2EncryptWithCertFileAndDrbg", 0},
    {"PTX_Sm2EncryptWithPubKeyAndMixedSource", 0},
    {"PTX_Sm2EncryptWithMixedSource", 0},
    {"PTX_Sm2EncryptWithCertFileAndMixedSource", 0},
    {"PTX_VerifySm2SignatureOnDigestWithPubKey", 0},
    {"PTX_VerifySm2SignatureWithPubKey", 0},
    {"PTX_VerifySm2Signature", 0},
    {"PTX_VerifySm2SignatureWithCertFile", 0},
    {"PTX_Client_CreateKeyShare", 0},
    {"PTX_Server_CreateKeyShare", 0},
    {"PTX_Server_CreateKeyShareCredential", 0},
    {"PTX_Client_VerifyKeyShares", 0},
    {"PTX_Client_CreateKeyShareWithDrbg", 0},
    {"PTX_Server_CreateKeyShareWithDrbg", 0},
    {"PTX_Client_CreateKeyShareWithMixedSource", 0},
    {"PTX_Server_CreateKeyShareWithMixedSource", 0},
    {"PTX_Client_CreateSigShareOnDigest", 0},
    {"PTX_Client_CreateSigShareWithPubKey", 0},
    {"PTX_Client_CreateSigShareWithCert", 0},
    {"PTX_Client_CreateSigShareWithCertFile", 0},
    {"PTX_Server_CreateSigShare", 0},
    {"PTX_Client_AssemblySigEncode", 0},
    {"PTX_Client_CreateSigShareOnDigestWithDrbg", 0},
    {"PTX_Client_CreateSigShareWithPubKeyAndDrbg", 0},
    {"PTX_Client_CreateSigShareWithCertAndDrbg", 0},
    {"PTX_Client_CreateSigShareWithCertFileAndDrbg", 0},
    {"PTX_Server_CreateSigShareWithDrbg", 0},
    {"PTX_Client_CreateSigShareOnDigestWithMixedSource", 0},
    {"PTX_Client_CreateSigShareWithPubKeyAndMixedSource", 0},
    {"PTX_Client_CreateSigShareWithCertAndMixedSource", 0},
    {"PTX_Client_CreateSigShareWithCertFileAndMixedSource", 0},
    {"PTX_Server_CreateSigShareWithMixedSource", 0},
    {"PTX_ComputeSm2PlaintextLength", 0},
    {"PTX_Client_CreatePlaintextShare", 0},
    {"PTX_Server_CreatePlaintextShare", 0},
    {"PTX_Client_CombinePlaintextShares", 0},
    {"PTX_test_crypto_algorithm", 0},
    {"PTX_test_sm3_digest", 0},
    {"PTX_test_sm3_digest_with_preprocess", 0},
    {"PTX_test_sm4_encrypt_and_decrypt", 0},
    {"PTX_test_sm4_ecb_encrypt_and_decrypt_with_padding", 0},
    {"PTX_test_sm4_cbc_encrypt_and_decrypt_with_padding", 0},
    {"PTX_test_sm2_verify_signature", 0},
    {"PTX_test_sm2_encrypt", 0},
    {"PTX_test_sm4_million_encrypt", 0},
    {"PTX_test_sm4_ecb_encrypt_with_padding", 0},
    {"PTX_test_sm4_ecb_decrypt_with_auto_removing_padding", 0},
    {"PTX_test_sm4_cbc_encrypt_with_padding", 0},
    {"PTX_test_sm4_cbc_decrypt_with_auto_removing_padding", 0},
    {"PTX_get_status", 0},
    {"PTX_get_version", 0},
    // Collaborative API: the client context
    {"DRAV_C_PTX_Initialize", 0},
    {"DRAV_C_PTX_Finalize", 0},
    {"DRAV_C_PTX_GetVersion", 0},
    {"l_GetCStringFromJsonByKey", 0},
    // Collaborative API: the operations with the signing server
    {"DRAV_C_PTX_CreateKeyPair", 0},
    {"DRAV_C_PTX_DoSignature", 0},
    {"DRAV_C_PTX_SM2Decrypt", 0},
    // Collaborative API: the key records and the user PIN
    {"DRAV_C_PTX_VerifyUserPin", 0},
    {"DRAV_C_PTX_ChangeUserPin", 0},
    {"d2i_AlgParm", 0},
    {"i2d_AlgParm", 0},
    {"AlgParm_new", 0},
    {"AlgParm_free", 0},
    {"d2i_AlgIdentifier", 0},
    {"i2d_AlgIdentifier", 0},
    {"AlgIdentifier_new", 0},
    {"AlgIdentifier_free", 0},
    {"d2i_Digest", 0},
    {"i2d_Digest", 0},
    {"Digest_new", 0},
    {"Digest_free", 0},
    {"d2i_PTXParm", 0},
    {"i2d_PTXParm", 0},
    {"PTXParm_new", 0},
    {"PTXParm_free", 0},
    {"d2i_RSAParm", 0},
    {"i2d_RSAParm", 0},
    {"RSAParm_new", 0},
    {"RSAParm_free", 0},
    // Command interface, its records and the handlers built so far
    {"DRAV_C_CI", 0},
    {"DRAV_C_IOS_Interface", 0},
    {"DRAV_C_CI_Ex", 0},
    {"l_GetDRAV_REQ_PARAM", 0},
    {"l_freeMallocInDRAV_REQ_PARAM", 0},
    {"l_freeMallocInDRAV_RES_PARAM", 0},
    {"l_genJson4DRAV_RES_PARAM", 0},
    {"l_ci4getUKeyList", 0},
    {"l_ci4getVer", 0},
    {"l_ci4getUKeyDevErrStatus", 0},
    // Token operations of the SKF context, token management, and their commands
    {"GM_SKF_CTX_DataOnPretreatment", 0},
    {"GM_SKF_CTX_SignHash", 0},
    {"GM_SKF_CTX_SignHashEx", 0},
    {"GM_SKF_CTX_DoAsymDec", 0},
    {"GM_SKF_CTX_GetCertificate", 0},
    {"GM_SKF_CTX_SetCertificate", 0},
    {"GM_SKF_CTX_SetFileIntoCryptoDevice", 0},
    {"GM_SKF_CTX_GetFileFromCryptoDevice", 0},
    {"GM_SKF_CTX_SetSealInfo", 0},
    {"GM_SKF_CTX_GetSealInfo", 0},
    {"GM_SKF_CTX_SetSealInfoEx", 0},
    {"GM_SKF_CTX_GetSealInfoEx", 0},
    {"GM_SKF_CTX_SetLicence", 0},
    {"GM_SKF_CTX_DoDeviceAuth", 0},
    {"GM_SKF_CTX_ChangeDevAuthKey", 0},
    {"GM_SKF_CTX_ExportPublicKey", 0},
    {"GM_SKF_CTX_GenKeyPair", 0},
    {"GM_SKF_CTX_ImportEncKeyPair", 0},
    {"GM_SKF_CTX_RSADecrypt", 0},
    {"GM_SKF_CTX_SM2Decrypt", 0},
    {"GM_SKF_CTX_ImportSessionKey", 0},
    {"GM_SKF_CTX_SetSymHandleKey", 0},
    {"GM_SKF_CTX_GenRandom", 0},
    {"GM_SKF_CTX_DoSymEncryptWithHandleKey", 0},
    {"GM_SKF_CTX_DoSymDecryptWithHandleKey", 0},
    {"GM_SKF_CTX_DoSymDecryptWithHandleKeyNoPadding", 0},
    {"GM_SKF_CTX_DoSymEncrypt", 0},
    {"GM_SKF_CTX_EnumRSAandSM2andSealInfo", 0},
    {"GM_SKF_CTX_EnumAllInfo", 0},
    {"GM_SKF_CTX_DelAllApp", 0},
    {"DRAV_C_VerifyUserPin", 0},
    {"DRAV_C_ChangeUserPin", 0},
    {"DRAV_C_UnLockUserPinByAdminPin", 0},
    {"DRAV_C_DoDeviceAuth", 0},
    {"DRAV_C_ChangeDeviceAuthCode", 0},
    {"DRAV_C_DelAllAppWithAuthCode", 0},
    {"DRAV_C_InitVeltoRsaArea", 0},
    {"DRAV_C_InitVeltoSm2Area", 0},
    {"DRAV_C_InitVeltoStampArea", 0},
    {"DRAV_C_InitVeltoLicenceArea", 0},
    {"DRAV_C_SetVersion", 0},
    {"DRAV_C_GetLicence", 0},
    {"DRAV_C_SetLicence", 0},
    {"DRAV_C_WriteUkeyFile", 0},
    {"DRAV_C_ReadUkeyFile", 0},
    {"DRAV_C_DeleteFile", 0},
    {"DRAV_C_EnumRSAandSM2andSealInfo", 0},
    {"DRAV_C_EnumAllInfoInCryptoDevice", 0},
    {"DRAV_C_GenRandomBytes", 0},
    {"l_ci4verifyUserPin", 0},
    {"l_ci4doEnumRSAandSM2andSealInfo", 0},
    {"l_ci4getUKeyKeySNList", 0},
    {"l_ci4genRandomBytes", 0},
    {"l_ci4writeUkeyFile", 0},
    {"l_ci4readfile", 0},
    {"l_ci4deletefile", 0},
    {"l_ci4encodeEnveloper", 0},
    {"l_ci4decodeEnveloper", 0},
    {"l_ci4decodeSM2SymkeyCipher", 0},
    {"l_ci4encodeRSAEnveloperByVELTO", 0},
    {"l_ci4doSymmetricAlgorithm", 0},
    {"l_doCompositeEncryption", 0},
    {"l_doCompositeDecryption", 0},
    {"l_getHashForPath", 0},
    {"l_doEncryptionForPath", 0},
    {"l_doDecryptionForPath", 0},
    {"l_ci4encodeRsaVeltoEnveloperWithCryptoDevice", 0},
    {"l_ci4decodeRsaVeltoEnveloperWithCryptoDevice", 0},
    {"l_ci4decodeRSASymkeyCipher", 0},
    {"l_ci4changeUserPin", 0},
    {"l_ci4initDevice", 0},
    {"l_ci4unlockUserPin", 0},
    {"l_ci4changeDeviceAuthCode", 0},
    {"l_ci4GetSBHGJJFromKey", 0},
    {"l_ci4SetSBHGJJFromKey", 0},
    // Collaborative-key commands and the step functions on command records
    {"l_ci4doPTX_CreateKeyShare", 0},
    {"l_ci4doPTX_doSignature", 0},
    {"l_ci4doPTX_SM2Decrypt", 0},
    {"l_ci4doPTX_VerifyUserPin", 0},
    {"l_ci4doPTX_ChangeUserPin", 0},
    {"l_ci4doPTX_Client_CreateKeyShare", 0},
    {"l_ci4doPTX_Server_CreateKeyShare", 0},
    {"l_ci4doPTX_Client_VerifyKeyShares", 0},
    {"l_ci4doPTX_Client_CreateSigShareWithPubKey", 0},
    {"l_ci4doPTX_Client_AssemblySigEncode", 0},
    {"l_ci4doPTX_Client_CreatePlaintextShare", 0},
    {"l_ci4doPTX_Client_CombinePlaintextShares", 0},
    {"gDRAV_PTX_ALL_PARAM", 0},
    // Device monitor and log callback
    {"startCryptoDeviceMonitor", 0},
    {"stopCryptoDeviceMonitor", 0},
    {"setLogCallback", 0},
    {"gLogCb", 0},
    // Collaborative module: padding and files
    {"AddPadding", 0},
    {"RemovePadding", 0},
    {"CheckPaddingValidity", 0},
    {"GetFileLength", 0},
    {"ReadFileIntoMemoryBuffer", 0},
    {"FreeFileInMemoryBuffer", 0},
    // Collaborative module: SM3, the SM3 Hash_DRBG, the module handle, random numbers
    {"PTX_sm3_digest", 0},
    {"PTX_sm3_digest_init", 0},
    {"PTX_sm3_digest_update", 0},
    {"PTX_sm3_digest_final", 0},
    {"PTX_sm3_hash_drbg_new", 0},
    {"PTX_sm3_hash_drbg_free", 0},
    {"PTX_sm3_hash_drbg_instantiate", 0},
    {"PTX_sm3_hash_drbg_reseed", 0},
    {"PTX_sm3_hash_drbg_generate", 0},
    {"PTX_sm3_hash_drbg_generate_arbitrary_bytes", 0},
    {"PTX_sm3_hash_drbg_generate_file_of_arbitrary_bytes", 0},
    {"PTX_sm3_hash_drbg_uninstantiate", 0},
    {"PTX_sm3_hash_drbg_get_reseed_counter", 0},
    {"PTX_sm3_hash_drbg_set_reseed_counter", 0},
    {"ComputeSm3HashDerivationFunction", 0},
    {"IterationSm3HashGen", 0},
    {"PTX_cleanse_memory", 0},
    {"InitializePtxHandle", 0},
    {"UninitializePtxHandle", 0},
    {"PTX_generate_random_bytes", 0},
    {"PTX_generate_random_bytes_file", 0},
    {"PTX_reseed_generator", 0},
    {"PTX_generate_random_bytes_with_mixed_source", 0},
    {"PTX_generate_random_bytes_file_with_mixed_source", 0},
    {"generate_rand_in_range_with_drbg", 0},
    {"generate_rand_in_range_with_mixed_source", 0},
    // Randomness tests
    {"CompleteRandomnessTest", 0},
    {"CompleteRandomnessTestOnBinFile", 0},
    {"QuickRandomnessTest", 0},
    {"QuickRandomnessTestOnBinFile", 0},
    {"FrequencyTestOnFile", 0},
    {"PokerTestOnFile", 0},
    {"FrequencyTest", 0},
    {"BlockFrequencyTest", 0},
    {"PokerTest", 0},
    {"SerialTest", 0},
    {"RunsTest", 0},
    {"RunsDistributionTest", 0},
    {"LongestRunOfOnesRunsTest", 0},
    {"BinaryDerivativeTest", 0},
    {"AutoCorrelationTest", 0},
    {"MatrixRankTest", 0},
    {"CumulativeSumsTest", 0},
    {"ApproximateEntropyTest", 0},
    {"LinearComplexityTest", 0},
    {"UniversalTest", 0},
    {"DiscreteFourierTransformTest", 0},
    {"cephes_igamc", 0},
    {"cephes_igam", 0},
    {"cephes_lgam", 0},
    {"cephes_polevl", 0},
    {"cephes_p1evl", 0},
    {"cephes_erf", 0},
    {"cephes_erfc", 0},
    {"cephes_normal", 0},
    {"sgngam", 0},
    {"MACHEP", 0},
    {"MAXLOG", 0},
    {"MAXNUM", 0},
    {"PI", 0},
    // Collaborative module: SM4 modes
    {"PTX_sm4_encrypt", 0},
    {"PTX_sm4_decrypt", 0},
    {"PTX_sm4_cbc_encrypt", 0},
    {"PTX_sm4_cbc_decrypt", 0},
    {"PTX_ComputeSm4EcbCipherLen", 0},
    {"PTX_Sm4EncryptWithAutoPadding", 0},
    {"PTX_Sm4DecryptWithAutoRemovePadding", 0},
    {"PTX_Sm4CbcEncryptWithAutoPadding", 0},
    {"PTX_Sm4CbcDecryptWithAutoRemovePadding", 0},
    {"PTX_CreateSm4EncryptFileWithAutoPadding", 0},
    {"PTX_CreateSm4CbcEncryptFileWithAutoPadding", 0},
    {"PTX_Sm4DecryptFileWithAutoRemovePadding", 0},
    {"PTX_Sm4CbcDecryptFileWithAutoRemovePadding", 0},
    // Envelopes, SM2 envelope structures, public-key and symmetric-cipher exports
    {"d2i_SM2_Envelope_Item", 0},
    {"i2d_SM2_Envelope_Item", 0},
    {"SM2_Envelope_Item_new", 0},
    {"SM2_Envelope_Item_free", 0},
    {"d2i_SM2_Envelope", 0},
    {"i2d_SM2_Envelope", 0},
    {"SM2_Envelope_new", 0},
    {"SM2_Envelope_free", 0},
    {"SM2EnveloperObj_new", 0},
    {"a2d_SM2EnveloperObj", 0},
    {"SM2EnveloperObj_free", 0},
    {"l_encodePKCS7EnveloperWithCert", 0},
    {"l_encodeSM2EnveloperWithCert_ex", 0},
    {"l_encodeSM2EnveloperWithCert", 0},
    {"l_isPKCS7Enveloper", 0},
    {"l_decodePKCS7Enveloper", 0},
    {"l_decodeSM2Enveloper", 0},
    {"l_decodePKCS7SignedAndEnveloper", 0},
    {"DRAV_C_EncodeEnveloperWithCert", 0},
    {"DRAV_C_DecodeEnveloper", 0},
    {"DRAV_C_EncodeRsaVeltoEnveloperWithCryptoDevice", 0},
    {"DRAV_C_EncodeRsaVeltoEnveloper", 0},
    {"DRAV_C_DecodeRsaVeltoEnveloperWithCryptoDevice", 0},
    {"DRAV_C_DecodeRsaVeltoEnveloper", 0},
    {"DRAV_C_DoRsaAsmEncrypteWithCert", 0},
    {"DRAV_C_DoRsaAsymDecrypte", 0},
    {"DRAV_C_DoSM2DecryptWithCryptoDevice", 0},
    {"DRAV_C_DoSymEncryptWithAlgID", 0},
    {"DRAV_C_DoSymDecryptWithAlgID", 0},
    {"DRAV_C_DoSymEncryptWithCryptoDevice", 0},
    {"DRAV_C_DoSymDecryptWithCryptoDevice", 0},
    {"DRAV_C_DoSymDecryptWithCryptoDeviceNoPadding", 0},
    // GM/T 0031 seal structures
    {"d2i_SES_Header_structure", 0},
    {"i2d_SES_Header_structure", 0},
    {"SES_Header_structure_new", 0},
    {"SES_Header_structure_free", 0},
    {"d2i_SES_ESPropertyInfo_structure", 0},
    {"i2d_SES_ESPropertyInfo_structure", 0},
    {"SES_ESPropertyInfo_structure_new", 0},
    {"SES_ESPropertyInfo_structure_free", 0},
    {"d2i_SES_ESPictrueInfo_structure", 0},
    {"i2d_SES_ESPictrueInfo_structure", 0},
    {"SES_ESPictrueInfo_structure_new", 0},
    {"SES_ESPictrueInfo_structure_free", 0},
    {"d2i_VELTO_ExtData_structure", 0},
    {"i2d_VELTO_ExtData_structure", 0},
    {"VELTO_ExtData_structure_new", 0},
    {"VELTO_ExtData_structure_free", 0},
    {"d2i_SES_SealInfo_structure", 0},
    {"i2d_SES_SealInfo_structure", 0},
    {"SES_SealInfo_structure_new", 0},
    {"SES_SealInfo_structure_free", 0},
    {"d2i_SES_SignInfo_structure", 0},
    {"i2d_SES_SignInfo_structure", 0},
    {"SES_SignInfo_structure_new", 0},
    {"SES_SignInfo_structure_free", 0},
    {"d2i_SESeal", 0},
    {"i2d_SESeal", 0},
    {"SESeal_new", 0},
    {"SESeal_free", 0},
    {"d2i_TBS_Sign", 0},
    {"i2d_TBS_Sign", 0},
    {"TBS_Sign_new", 0},
    {"TBS_Sign_free", 0},
    {"d2i_SES_Signature", 0},
    {"i2d_SES_Signature", 0},
    {"SES_Signature_new", 0},
    {"SES_Signature_free", 0},
    // GB/T 38540 seal structures
    {"d2i_GBSES_Header_structure", 0},
    {"i2d_GBSES_Header_structure", 0},
    {"GBSES_Header_structure_new", 0},
    {"GBSES_Header_structure_free", 0},
    {"d2i_GB_CertDigestList_structure", 0},
    {"i2d_GB_CertDigestList_structure", 0},
    {"GB_CertDigestList_structure_new", 0},
    {"GB_CertDigestList_structure_free", 0},
    {"d2i_GBSES_CerList_structure", 0},
    {"i2d_GBSES_CerList_structure", 0},
    {"GBSES_CerList_structure_new", 0},
    {"GBSES_CerList_structure_free", 0},
    {"d2i_GBSES_ESPropertyInfo_structure", 0},
    {"i2d_GBSES_ESPropertyInfo_structure", 0},
    {"GBSES_ESPropertyInfo_structure_new", 0},
    {"GBSES_ESPropertyInfo_structure_free", 0},
    {"d2i_GBSES_ESPictrueInfo_structure", 0},
    {"i2d_GBSES_ESPictrueInfo_structure", 0},
    {"GBSES_ESPictrueInfo_structure_new", 0},
    {"GBSES_ESPictrueInfo_structure_free", 0},
    {"d2i_GBVELTO_ExtData_structure", 0},
    {"i2d_GBVELTO_ExtData_structure", 0},
    {"GBVELTO_ExtData_structure_new", 0},
    {"GBVELTO_ExtData_structure_free", 0},
    {"d2i_GBSES_SealInfo_structure", 0},
    {"i2d_GBSES_SealInfo_structure", 0},
    {"GBSES_SealInfo_structure_new", 0},
    {"GBSES_SealInfo_structure_free", 0},
    {"d2i_GBSESeal", 0},
    {"i2d_GBSESeal", 0},
    {"GBSESeal_new", 0},
    {"GBSESeal_free", 0},
    {"d2i_GBTBS_Sign", 0},
    {"i2d_GBTBS_Sign", 0},
    {"GBTBS_Sign_new", 0},
    {"GBTBS_Sign_free", 0},
    {"d2i_GBSES_Signature", 0},
    {"i2d_GBSES_Signature", 0},
    {"GBSES_Signature_new", 0},
    {"GBSES_Signature_free", 0},
    // Certificate requests and storage, certificate items and signature checks, their commands
    {"genX509req_tbs", 0},
    {"DRAV_C_GenRsaPKCS10WithDN", 0},
    {"DRAV_C_GenSm2PKCS10WithDN", 0},
    {"DRAV_C_SaveRsaSignCert", 0},
    {"DRAV_C_SaveSm2SignCert", 0},
    {"DRAV_C_SaveRsaEncCertAndKey", 0},
    {"DRAV_C_SaveSm2EncCertAndKey", 0},
    {"DRAV_C_SavaRsaCertChain", 0},
    {"DRAV_C_SavaSm2CertChain", 0},
    {"DRAV_C_GetCertificate", 0},
    {"DRAV_C_GetCertificateChain", 0},
    {"DRAV_C_VerifySm2SignWithCert", 0},
    {"DRAV_C_VerifyRsaSignWithCert", 0},
    {"DRAV_C_VerifySignWithCert", 0},
    {"DRAV_C_GetSubNameAndIssNameFromCert", 0},
    {"DRAV_C_GetCertInfoWithItemNo", 0},
    {"DRAV_C_GetCertInfoWithOID", 0},
    {"l_ci4getCertificate", 0},
    {"l_ci4GetCertInfoWithItemNo", 0},
    {"l_ci4verifySignData", 0},
    {"l_ci4genCSR", 0},
    {"l_ci4saveSignCert", 0},
    {"l_ci4saveCertChain", 0},
    {"l_ci4saveEncCertAndKey", 0},
    {"l_ci4GetSBHGJJFromCert", 0},
    {"DRAV_C_PTX_GenCSR", 0},
    {"l_ci4doPTX_genCSR", 0},
    // Token signing and PKCS#7 signed data
    {"getHashAlgOID", 0},
    {"l_doRsaSignWithContainerOpened", 0},
    {"l_doSm2SignWithContainerOpened", 0},
    {"DRAV_C_DoRsaSign", 0},
    {"DRAV_C_DoSm2Sign", 0},
    {"DRAV_C_DoRsaSignToPKCS7", 0},
    {"DRAV_C_DoRsaSignToPKCS7Attr", 0},
    {"DRAV_C_ExportRsaPKCS7Attr", 0},
    {"DRAV_C_ExportRsaPKCS7_ESSV2_Attr", 0},
    {"DRAV_C_CombinPKCS7WithAttr", 0},
    {"DRAV_C_CombinPKCS7WithESSV2_Attr", 0},
    // SM2 signed data
    {"d2i_SM2_Sign", 0},
    {"i2d_SM2_Sign", 0},
    {"SM2_Sign_new", 0},
    {"SM2_Sign_free", 0},
    {"d2i_SM2_SIGN_INFO", 0},
    {"i2d_SM2_SIGN_INFO", 0},
    {"SM2_SIGN_INFO_new", 0},
    {"SM2_SIGN_INFO_free", 0},
    {"d2i_RAW_DATA_SM2", 0},
    {"i2d_RAW_DATA_SM2", 0},
    {"RAW_DATA_SM2_new", 0},
    {"RAW_DATA_SM2_free", 0},
    {"DRAV_C_DoSm2SignToPKCS7_301", 1},
    {"DRAV_C_DoSm2SignToPKCS7_501", 1},
    {"DRAV_C_DoSm2SignToPKCS7", 2},
    {"DRAV_C_DoSm2SignToPKCS7_EX", 0},
    {"DRAV_C_VerifySm2SignWithPKCS7", 0},
    // RFC 3161 time stamps
    {"DRAV_C_GetTimeStamp", 0},
    {"DRAV_C_GetTimeStampBySeq", 0},
    {"DRAV_C_GetTimeStampPKCS7", 0},
    {"create_nonce", 0},
    // Signature commands
    {"l_ci4doSignature", 0},
    {"l_ci4doSignatureToPKCS7", 0},
    {"l_ci4SM2SignForP7_301", 1},
    {"l_ci4SM2SignForP7", 2},
    {"l_ci4SM2SignForP7_EX", 0},
    {"l_ci4SM2VerifyForP7", 1},
    {"l_ci4SM2SignForP7_501", 1},
    // Seals: readers, builders and verifiers, the seal area and its exports
    {"getSealPicFromSMSealStructure", 0},
    {"getSealPicFromGBSealStructure", 0},
    {"getSealPicDetailFromSMSealStructure", 0},
    {"getSealPicDetailFromGBSealStructure", 0},
    {"getSealPicDetailFromSMSESSignature", 0},
    {"getSealPicDetailFromGBSESSignature", 0},
    {"getSMSealDetail", 0},
    {"getGBSealDetail", 0},
    {"getTBSSignData", 0},
    {"getGBTBSSignData", 0},
    {"getSESSignature", 0},
    {"getGBSESSignature", 0},
    {"verifySESSignature", 0},
    {"verifyGBSESSignature", 0},
    {"getCertWithGBSESSignature", 0},
    {"test_parse_header_struc", 0},
    {"test_parse_prop_struc", 0},
    {"test_parse_pic_struc", 0},
    {"test_parse_sealInfo_struc", 0},
    {"test_parse_signInfo_struc", 0},
    {"getJSONStringOfSealInfo", 0},
    {"l_loadFile", 0},
    {"DRAV_C_GetSealInfo", 0},
    {"DRAV_C_GetSealInfoEx", 0},
    {"DRAV_C_SetSealInfo", 0},
    {"DRAV_C_SetSealInfoEx", 0},
    {"DRAV_C_GetSealSessionPin", 0},
    {"DRAV_C_GetSealSessionPinSpec", 0},
    {"DRAV_C_CheckSealType", 0},
    {"DRAV_C_GetTBSSignData", 0},
    {"DRAV_C_GetGBTBSSignData", 0},
    {"DRAV_C_GetSESSignature", 0},
    {"DRAV_C_GetGBSESSignature", 0},
    {"DRAV_C_VerifySESSignature", 0},
    {"DRAV_C_VerifyGBSESSignature", 0},
    {"DRAV_C_GetCertWithGBSESSignature", 0},
    {"DRAV_C_GetPicFromSMSeal", 0},
    {"DRAV_C_GetPicFromGBSeal", 0},
    {"DRAV_C_GetPicDetailFromSMSeal", 0},
    {"DRAV_C_GetPicDetailFromGBSeal", 0},
    {"DRAV_C_GetPicDetailFromSMSESSignature", 0},
    {"DRAV_C_GetPicDetailFromGBSESSignature", 0},
    {"DRAV_C_GetSMSealDetail", 0},
    {"DRAV_C_GetGBSealDetail", 0},
    {"Utf8ToGb2312", 0},
    // Seal-data reader
    {"IsUKIn", 0},
    {"GetSealCount", 0},
    {"ReadSealData", 0},
    {"getUKeySN", 0},
    {"getSealDataFirst", 0},
    {"getSealDataNotFirst", 0},
    {"parseSealData", 0},
    {"parseSealDataMulti", 0},
    // Seal commands, summaries, details and structure
    {"l_ci4getSealInfo", 0},
    {"l_ci4getSealStruct", 0},
    {"l_ci4setSealInfo", 0},
    {"l_ci4parseSealInfo", 0},
    {"l_ci4setSealInfoEx", 0},
    {"l_ci4getSealInfoEx", 0},
    {"l_ci4CheckSealType", 0},
    {"l_ci4getSealAll", 0},
    {"l_parseSealInfo", 0},
    {"l_parseSealInfoByVeltoEx", 0},
    {"l_parseSealInfoBySMEx", 0},
    {"l_parseSealInfoByGBEx", 0},
    {"l_parseFirstSealInfo", 1},
    {"l_parseSealInfo_NotFirst", 1},
    {"_getSealInfoByVelto", 0},
    {"_getSealInfoBySM", 0},
    {"_getSealInfoByGB", 0},
    {"_getSealInfoBySpec", 0},
    {"_getSealStructByVelto", 0},
};

std::vector<std::string> Documented(int build) {
    std::vector<std::string> names;
    for (const auto& e : kDocumentedExports) {
        if (e.build == 0 || e.build == build) {
            names.push_back(e.name);
        }
    }
    // std::string sorts by byte value, so capitals come before the underscore and the underscore
    // before small letters: AddPadding, _GenRSAKeyPair, a2d_SM2Cipher. std::set_difference needs
    // both lists in this one order, and libdrav.exports has to be in it as well. A sort by the
    // rules of a language locale may give a different sequence.
    std::sort(names.begin(), names.end());
    return names;
}

// Gets the names by running nm on the file and parsing its text, so the library is not loaded into
// the test process. That matters for the monitor test, whose children are forked from this process
// and need to start without the library in memory. The tool's raw text is left in output.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library, std::string* output) {
    // -D reads the dynamic symbol table, the one the loader uses, and not the full table that
    // stripping removes. --defined-only drops the symbols the library imports, such as those from
    // libc; with them in the list each import would look like a leaked export.
    const int code = KvDeliver::RunTool({"nm", "-D", "--defined-only", library}, {}, 60, output);
    std::vector<std::string> names;
    std::istringstream lines(*output);
    // The exit code is tested before a line is read, so a failed nm run gives an empty list
    // whatever it printed. The caller then reports the whole expected list as not exported, and
    // the test fails instead of passing on half an output.
    for (std::string line; code == 0 && std::getline(lines, line);) {
        // A line has the form address, type letter, name, for example "0000000000001230 T
        // DRAV_C_CI", and the name starts after the last space. In a line without a space rfind
        // gives npos, and npos + 1 is 0, so the whole line is taken. Whatever is attached to a
        // name without a space stays part of it and would make it differ from the table.
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Exports, DynamicSymbolsAreExactlyTheDocumentedNames) {
    // The build number and the path below have to describe the same library. With the number of
    // the other build, the names marked 1 or 2 would show up as missing and leaked at the same
    // time.
    const std::vector<std::string> expected = Documented(KitTest::LibdravBuild());
    std::string output;
    const std::vector<std::string> actual = DefinedDynamicSymbols(KitTest::LibdravPath(), &output);
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    // Yields the elements of the first range that the second lacks. With A, B, C expected and B,
    // C, D exported, this call puts A in missing, and the next one, with the ranges swapped, puts
    // D in extra. Two lists tell the maintainer which side to change, where one comparison of the
    // vectors would show both lists in full.
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    // A name here is in the table but not in the library: it may have been removed, renamed,
    // mangled as C++ or hidden. A name in the next check is exported without being in the table,
    // and either its visibility or the table has to change.
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "leaked: " << ::testing::PrintToString(extra);
    // The build's generated list says the same.
    const std::string path = KitTest::LibdravPath();
    // The list lies beside the library: "/out/libdrav.so" is cut at its last slash and becomes
    // "/out/libdrav.exports". The path must therefore contain a slash; without one substr would
    // keep the whole file name and use it as a directory.
    const std::string listed =
        KitTest::ReadFile(path.substr(0, path.rfind('/')) + "/libdrav.exports");
    std::string joined;
    // Each name is followed by a line feed, the last one too. The file must have just this shape,
    // one name on a line in byte order with a line feed at the end, and no comments or blank
    // lines.
    for (const std::string& name : expected) {
        joined += name + "\n";
    }
    EXPECT_EQ(listed, joined);
}

// dlsym returns an untyped address, so the compiler cannot check these types against the library.
// They have to follow the exported declarations by hand: if a parameter or return type changes
// there, a call through the old type is undefined behaviour and may not fail visibly.
typedef long (*CiFn)(const char*, char*);
typedef long (*SetConfigInfoFn)(const char*);
// The callback is a bare function pointer with no context argument. That is why OnList has to
// report through globals and cannot be given an object of the test.
typedef int (*StartMonitorFn)(void (*)(const char*));
typedef void (*StopMonitorFn)();

// The library is loaded in children only: the monitor case needs a process where unloading it
// unloads it.
void AnswerThroughTheLibrary() {
    // The function returns void because ASSERT macros leave it with a plain return. It runs in a
    // forked child, so loading the library here leaves the parent process as it was.
    const CKitLibdrav kit(KitTest::LibdravPath());
    ASSERT_TRUE(kit.Ready()) << kit.Error();
    const auto ci = kit.Fn<CiFn>("DRAV_C_CI");
    const auto setConfigInfo = kit.Fn<SetConfigInfoFn>("DRAV_C_SetConfigInfo");
    ASSERT_NE(ci, nullptr);
    // Comes before the requests, because the device list of the last case is built from it: 10
    // comes back as "type", MOCK as "vid" and as the front of "keySN", and the library path as
    // "skfLib".
    ASSERT_EQ(setConfigInfo(
                  KitTest::ConfigArray({KitTest::ConfigRecord(10, "MOCK", KIT_MOCK_SKF)}).c_str()),
              0);
    // The mock is named by the same path as in the configuration, so that the device set here is
    // the one the library lists: D1 comes back in the last case as MOCK_D1.
    const KitTest::CKitMockSkf mock(KIT_MOCK_SKF);
    mock.Reset("D1");
    // DRAV_C_CI gets no buffer size, so the caller has to provide enough room for the longest
    // answer. The one buffer serves all cases in turn.
    std::vector<char> response(65536);
    // The cases run from a plain answer to failures and a device list. Unreadable JSON has no type
    // to repeat and answers with 0, while 906 keeps its type; both write the code unsigned, as
    // 2181562459. The -1 of 605 stays negative, so the sign belongs to the command's form and not
    // to the interface as a whole. In the answer to 100 the list is text inside a JSON string, so
    // its quotes are escaped.
    const struct {
        const char* request;
        std::string response;
    } cases[] = {
        {R"({"type":102})", R"({"type":102,"code":0,"data":"95560"})"},
        {"{", R"({"type":0,"code":2181562459})"},
        {R"({"type":906})", R"({"type":906,"code":2181562459})"},
        {R"({"type":605})", R"({"type":605,"code":-1})"},
        {R"({"type":100})",
         std::string(R"({"type":100,"code":0,"data":"[{\"keySN\":\"MOCK_D1\",)") +
             R"(\"vid\":\"MOCK\",\"skfLib\":\")" + KIT_MOCK_SKF + R"(\",\"type\":10}]"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The return value is 0 for "{" too, so it tells that an answer was written and not that
        // the command succeeded; the outcome is in the answer's code.
        EXPECT_EQ(ci(c.request, response.data()), 0);
        // Compared up to the first NUL. The buffer still holds earlier answers, so a shorter
        // answer, such as the one for 605 after the one for 906, passes only if it ends with its
        // own NUL.
        EXPECT_EQ(response.data(), c.response);
    }
}

TEST(Library, CommandInterfaceAnswersThroughTheLibrary) {
    // Assertions that fail in the child are recorded in the child's copy of the test framework, so
    // the parent sees them through the value RunForked returns. Without the check around it the
    // failures would be lost to the parent's result.
    EXPECT_TRUE(KitTest::RunForked(AnswerThroughTheLibrary));
}

std::mutex g_lock;
std::condition_variable g_called;
// Written by the monitor's thread and read by the waiting test, in both cases under g_lock. Each
// forked child has its own copy, and as the parent does not start a monitor, the count is 0 at the
// start of both children; a value above 0 therefore comes from this child's monitor.
int g_calls = 0;
// Called by the library on a thread of its own. The text passed in is ignored, since the test
// needs to know just that the monitor has reached a callback. The count changes under the lock, so
// the waiting side cannot check it as 0 and then miss the notification.
void OnList(const char*) {
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_calls;
    g_called.notify_all();
}

// In a child: loads the library, starts its monitor on the tests' SKF library and waits for its
// first call.
void StartMonitor(void** module) {
    *module = dlopen(KitTest::LibdravPath(), RTLD_NOW | RTLD_LOCAL);
    // The handle is kept raw and handed out, so that the caller decides when dlclose runs; that
    // moment is what the test is about. RTLD_NOW resolves functions at load time, so a symbol that
    // cannot be found fails here and not later inside the monitor.
    ASSERT_NE(*module, nullptr);
    const auto setConfigInfo =
        reinterpret_cast<SetConfigInfoFn>(dlsym(*module, "DRAV_C_SetConfigInfo"));
    const auto start = reinterpret_cast<StartMonitorFn>(dlsym(*module, "startCryptoDeviceMonitor"));
    // Configuration, device and start come in this order: the monitor works on the configured SKF
    // library, so both the library's path and device M1 are in place before its thread begins to
    // look.
    ASSERT_EQ(setConfigInfo(
                  KitTest::ConfigArray({KitTest::ConfigRecord(10, "MOCK", KIT_MOCK_SKF)}).c_str()),
              0);
    KitTest::CKitMockSkf(KIT_MOCK_SKF).Reset("M1");
    ASSERT_EQ(start(OnList), 0);
    // Taken after start, and that is early enough: if OnList has already run, the condition
    // g_calls > 0 is true when it is first tested. The lock is released when this function
    // returns. It has to be, because a callback waiting for g_lock would keep the monitor's thread
    // from ending, and a dlclose that joins this thread would then not return.
    std::unique_lock<std::mutex> guard(g_lock);
    ASSERT_TRUE(kvtest::WaitCondition(g_called, guard, "the monitor's first callback", 60000,
                                      [] { return g_calls > 0; }));
}

// The threads of this process; a forked child starts with one.
int ThreadCount() {
    int count = 0;
    // Linux lists one directory for each thread of the process here, named by its thread id.
    // Asking the kernel counts threads the library starts itself, which the test has no other
    // handle on.
    DIR* tasks = opendir("/proc/self/task");
    // If the directory cannot be opened, the loop does not run and the result is 0. That matches
    // neither the 2 nor the 1 the test expects, so a failed read is not mistaken for a good count.
    for (const dirent* entry = tasks ? readdir(tasks) : nullptr; entry != nullptr;
         entry = readdir(tasks)) {
        // The comparison adds 1 for a thread and 0 for the entries "." and "..", the ones that
        // start with a dot. With ".", "..", "4711" and "4712" the count is 2.
        count += entry->d_name[0] != '.';
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return count;
}

TEST(Library, RunningMonitorEndsWithTheLibraryOrTheProcess) {
    EXPECT_TRUE(KitTest::RunForked([] {
        void* module = nullptr;
        StartMonitor(&module);
        // Also guards the steps below. An ASSERT that fails inside StartMonitor returns from that
        // function alone, and this lambda goes on; without a monitor the count is 1, so the child
        // stops here and dlclose is not called with a null handle.
        ASSERT_EQ(ThreadCount(), 2);  // this one and the monitor
        // Unloading stops and joins the monitor: no thread is left in unmapped code.
        ASSERT_EQ(dlclose(module), 0);
        // RTLD_NOLOAD loads nothing and returns a handle only for a library that is still in
        // memory. A null result shows that the code is really gone; the 0 from dlclose is not
        // enough, as it is also returned when another reference keeps the library loaded.
        EXPECT_EQ(dlopen(KitTest::LibdravPath(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        // The count is back to the child's first thread, so the monitor had ended before dlclose
        // returned and was not just asked to stop.
        EXPECT_EQ(ThreadCount(), 1);
    }));
    EXPECT_TRUE(KitTest::RunForked([] {
        void* module = nullptr;
        StartMonitor(&module);
        // The call is exit and not _exit, which would skip the destructors and exit handlers that
        // end the monitor. Control does not come back from the lambda, so the status has to carry
        // the result: 1 if an assertion in StartMonitor failed, else 0. A crash during the
        // shutdown gives neither.
        exit(::testing::Test::HasFailure() ? 1 : 0);  // the monitor still runs
    }));
}

}  // namespace
