#pragma once
// The kit's builds and everything that tells them apart, one row per build: read this file to
// see how the builds differ. CMake knows a build by its number only: it compiles every module
// registered PER_BUILD once per build with DRAV_BUILD=<number> (which also chooses the build's
// forms in the public headers, drav_types.h) and adds the build's own sources (BUILD<number>,
// where whole functions differ) and exported names ("name @<number>" in the modules' export
// files). Code reads its build's facts (if constexpr) instead of testing the number, and
// README.md's table of the builds is checked against them.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "drav_per_build.h"

// The facts the preprocessor reads, by build: whether the request record holds "nocrl" (a field
// of DRAV_REQ_PARAM), the tail of the command table (ci/record/drav_c_ci_commands.h: the
// commands that differ) and the token's SM2 signed-data producers, each one's name and form
// (signature algorithm, input rules, result numbers: DravSm2Form of
// pki/gmsigned/drav_c_sm2_produce.h).

// clang-format off
// Build 1, the default build (kit/libdrav.so of the build tree).
#define DRAV_BUILD_1_NOCRL 1
#define DRAV_BUILD_1_COMMANDS(COMMAND, PLANNED) \
    COMMAND(902, l_ci4SM2SignForP7_301)         \
    COMMAND(903, l_ci4SM2SignForP7_EX)          \
    COMMAND(904, l_ci4SM2VerifyForP7)           \
    COMMAND(907, l_ci4SM2SignForP7_501)
#define DRAV_BUILD_1_SM2_PRODUCERS(PRODUCER)        \
    PRODUCER(DRAV_C_DoSm2SignToPKCS7_301, kForm301) \
    PRODUCER(DRAV_C_DoSm2SignToPKCS7_501, kForm501)

// Build 2, the second distribution family's (kit2/libdrav.so).
#define DRAV_BUILD_2_NOCRL 0
#define DRAV_BUILD_2_COMMANDS(COMMAND, PLANNED) \
    COMMAND(902, l_ci4SM2SignForP7)             \
    COMMAND(903, l_ci4SM2SignForP7_EX)
#define DRAV_BUILD_2_SM2_PRODUCERS(PRODUCER) \
    PRODUCER(DRAV_C_DoSm2SignToPKCS7, kFormSmall)
// clang-format on

namespace DravBuildProfile {

struct Facts {
    int build;
    // The algorithm code of MD5 among the digest codes (digest/drav_c_digest.h). Shared modules
    // read this fact and the next at run time (facts/drav_c_build_facts.h).
    uint32_t md5Code;
    // getHashAlgOID knows every digest code's OID (and 32 for SHA-224); otherwise only SM3's.
    bool everyDigestOid;
    // The request record reads "nocrl" (commands 902 and 907 choose CRL and chain by it).
    bool readsNocrl;
    // Command 305 and DRAV_C_DoRsaSignToPKCS7Attr sign with the caller's digest code (SHA-1 by
    // default) and DRAV_C_DoRsaSignToPKCS7 takes a hash code and an attach flag; otherwise SHA-1
    // always, and DRAV_C_DoRsaSignToPKCS7 never attaches the content and signs the attributes.
    bool pkcs7CallerDigest;
    // Command 203 reads the first token when "keySN" is empty and "idx" chooses the seal;
    // otherwise seal 1 of the token "keySN" names.
    bool seal203FirstToken;
    // A vendor seal's details are read from its text form when no token handle is given;
    // otherwise vendor seals are read from the token only.
    bool vendorSealText;
};

inline constexpr Facts kBuilds[] = {
    // build, MD5, every OID, "nocrl", caller's PKCS#7 digest, 203 first token, vendor seal text
    {1, 128, true, DRAV_BUILD_1_NOCRL != 0, true, true, true},
    {2, 32, false, DRAV_BUILD_2_NOCRL != 0, false, false, false},
};

static_assert(DRAV_BUILD >= 1 && static_cast<size_t>(DRAV_BUILD) <= std::size(kBuilds) &&
                  kBuilds[DRAV_BUILD - 1].build == DRAV_BUILD,
              "no row of facts for the build DRAV_BUILD names");

// The facts of the build being compiled.
inline constexpr const Facts& kThis = kBuilds[DRAV_BUILD - 1];

}  // namespace DravBuildProfile

// The preprocessor facts of the build being compiled (DRAV_BUILD_<build>_<fact> above).
#define DRAV_BUILD_FACT(fact) DRAV_BUILD_FACT_OF(DRAV_BUILD, fact)
#define DRAV_BUILD_FACT_OF(build, fact) DRAV_BUILD_FACT_PASTE(build, fact)
#define DRAV_BUILD_FACT_PASTE(build, fact) DRAV_BUILD_##build##_##fact

#define DRAV_PROFILE_NOCRL DRAV_BUILD_FACT(NOCRL)
#define DRAV_PROFILE_COMMANDS DRAV_BUILD_FACT(COMMANDS)
#define DRAV_PROFILE_SM2_PRODUCERS DRAV_BUILD_FACT(SM2_PRODUCERS)
