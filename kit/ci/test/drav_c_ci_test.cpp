// Test commands. 3 runs the randomness suites on the bytes of "raw" and answers the suite's code
// unsigned. 2 makes a software SM2 key pair and prints its public blob; its private key is never
// printed (standard output ends up in logs and terminals), so the pair serves only to see the
// generator work. 2 always answers 0 without data.

#include <openssl/crypto.h>

#include <cstdio>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "ci/ptx/drav_c_ci_ptx_text.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ptx/randomness/ptx_randomness.h"
#include "softkey/drav_c_fkey.h"

long l_testGetECCKeyPair(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    drav_c_barrier<int>(0, [] {
        SKF_ECCPUBLICKEYBLOB pub;
        FKEY_ECCPRIVATEKEYBLOB pri;
        uint32_t pubLen = 0;
        uint32_t priLen = 0;
        if (_GenECCKeyParforGM(0, 0, &pub, &pubLen, &pri, &priLen) == 0) {
            std::string text;
            if (drav_c_ci_ptxEncode(reinterpret_cast<const uint8_t*>(&pub), pubLen, &text)) {
                printf("\npubkey_b64:%s\n", text.c_str());
            }
        }
        OPENSSL_cleanse(&pri, sizeof(pri));
        return 0;
    });
    res->code = 0;
    return 0;
}

long l_completeRandomnessTest(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&] {
        if (req->val == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        CDravWiped bytes;
        const uint32_t decoded =
            drav_c_ci_ptxDecode(req->val, static_cast<size_t>(req->valLen) + 1, &bytes);
        if (decoded != DRAV_OK) {
            return decoded;
        }
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        return req->usage != 0 ? QuickRandomnessTest(bytes.data(), length)
                               : CompleteRandomnessTest(bytes.data(), length);
    });
    drav_c_ci_setCodeUnsigned(res, rc);
    return static_cast<long>(rc);
}
