#pragma once
// The command table of DRAV_C_CI, one line per command: its number and its handler.
//   DRAV_CI_COMMAND(code, handler)  a command that is built: the line declares the handler
//                                   (exported, of type DRAV_CI_HANDLER) and fills its slot;
//   DRAV_CI_PLANNED(code, handler)  a command of the kit that is not built yet: its slot stays
//                                   empty and it is answered as an unknown command.
// Command N lives in slot (N / 100) * 15 + N % 100 of the 150 slots (10 groups of 15).
//
// To build a command: write its handler in a module of its own (a folder under kit/ci/, compiled
// once per build as it reads DRAV_REQ_PARAM), include this header there, turn its line into
// DRAV_CI_COMMAND, list the handler in the module's export file and add the module to the
// frame's LIBS (kit/ci/frame/CMakeLists.txt).

#include "ci/record/drav_c_ci_record.h"
#include "drav_build_profile.h"
#include "drav_export.h"

#define DRAV_CI_COMMAND_LIST(COMMAND, PLANNED)                 \
    COMMAND(1, l_testGetP8Data)                                \
    COMMAND(2, l_testGetECCKeyPair)                            \
    COMMAND(3, l_completeRandomnessTest)                       \
    COMMAND(100, l_ci4getUKeyList)                             \
    COMMAND(101, l_ci4verifyUserPin)                           \
    COMMAND(102, l_ci4getVer)                                  \
    COMMAND(103, l_ci4getUKeyDevErrStatus)                     \
    COMMAND(104, l_ci4doEnumRSAandSM2andSealInfo)              \
    COMMAND(105, l_ci4getUKeyKeySNList)                        \
    COMMAND(106, l_ci4genRandomBytes)                          \
    COMMAND(107, l_ci4writeUkeyFile)                           \
    COMMAND(108, l_ci4readfile)                                \
    COMMAND(109, l_ci4deletefile)                              \
    COMMAND(200, l_ci4getCertificate)                          \
    COMMAND(201, l_ci4verifyCert)                              \
    COMMAND(202, l_ci4getCertChain)                            \
    COMMAND(203, l_ci4getSealInfo)                             \
    COMMAND(204, l_ci4resolveEnveloperCertChain)               \
    COMMAND(205, l_ci4getSealStruct)                           \
    COMMAND(206, l_ci4GetCertInfoWithItemNo)                   \
    COMMAND(300, l_ci4doSignature)                             \
    COMMAND(301, l_ci4verifySignData)                          \
    COMMAND(302, l_ci4encodeEnveloper)                         \
    COMMAND(303, l_ci4decodeEnveloper)                         \
    COMMAND(304, l_ci4decodeSM2SymkeyCipher)                   \
    COMMAND(305, l_ci4doSignatureToPKCS7)                      \
    COMMAND(306, l_ci4encodeRSAEnveloperByVELTO)               \
    COMMAND(307, l_ci4doSymmetricAlgorithm)                    \
    COMMAND(308, l_doCompositeEncryption)                      \
    COMMAND(309, l_doCompositeDecryption)                      \
    COMMAND(310, l_getHashForPath)                             \
    COMMAND(311, l_doEncryptionForPath)                        \
    COMMAND(312, l_doDecryptionForPath)                        \
    COMMAND(313, l_ci4encodeRsaVeltoEnveloperWithCryptoDevice) \
    COMMAND(314, l_ci4decodeRsaVeltoEnveloperWithCryptoDevice) \
    COMMAND(400, l_ci4genCSR)                                  \
    COMMAND(401, l_ci4saveSignCert)                            \
    COMMAND(402, l_ci4saveCertChain)                           \
    COMMAND(403, l_ci4saveEncCertAndKey)                       \
    COMMAND(404, l_ci4setSealInfo)                             \
    COMMAND(405, l_ci4getSealStruct)                           \
    COMMAND(500, l_ci4changeUserPin)                           \
    COMMAND(501, l_ci4initDevice)                              \
    COMMAND(502, l_ci4unlockUserPin)                           \
    COMMAND(503, l_ci4changeDeviceAuthCode)                    \
    COMMAND(504, l_ci4GetSBHGJJFromKey)                        \
    COMMAND(505, l_ci4SetSBHGJJFromKey)                        \
    COMMAND(506, l_ci4GetSBHGJJFromCert)                       \
    COMMAND(600, l_ci4doPTX_CreateKeyShare)                    \
    COMMAND(601, l_ci4doPTX_doSignature)                       \
    COMMAND(602, l_ci4doPTX_genCSR)                            \
    COMMAND(603, l_ci4doPTX_DecodeEnveloper)                   \
    COMMAND(604, l_ci4doPTX_SM2Decrypt)                        \
    COMMAND(605, l_ci4doPTX_VerifyUserPin)                     \
    COMMAND(606, l_ci4doPTX_RSACreateKeyShare)                 \
    COMMAND(607, l_ci4doPTX_RSAdoSignature)                    \
    COMMAND(608, l_ci4doPTX_RSAgenCSR)                         \
    COMMAND(609, l_ci4doPTX_ChangeUserPin)                     \
    COMMAND(700, l_ci4fkeyGetKeypair)                          \
    COMMAND(701, l_ci4fkeyDoSignature)                         \
    COMMAND(702, l_ci4fkeyGenCSR)                              \
    COMMAND(703, l_ci4parseSealInfo)                           \
    COMMAND(704, l_ci4fkeyEncodeEnveloper)                     \
    COMMAND(705, l_ci4fkeyDecodeEnveloper)                     \
    COMMAND(800, l_ci4setSealInfoEx)                           \
    COMMAND(801, l_ci4getSealInfoEx)                           \
    COMMAND(802, l_ci4CheckSealType)                           \
    COMMAND(803, l_ci4getSealAll)                              \
    COMMAND(900, l_ci4doPTX_doSignatureforTLBank)              \
    COMMAND(901, l_ci4decodeRSASymkeyCipher)                   \
    DRAV_PROFILE_COMMANDS(COMMAND, PLANNED)

#define DRAV_CI_DECLARE_HANDLER(code, handler) \
    DRAV_EXPORT long handler(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res);
#define DRAV_CI_IGNORE(code, handler)
DRAV_CI_COMMAND_LIST(DRAV_CI_DECLARE_HANDLER, DRAV_CI_IGNORE)
