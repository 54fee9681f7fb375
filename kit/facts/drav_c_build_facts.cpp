// The run-time facts of one build, compiled once per build (kit_build_profile,
// cmake/KitModules.cmake) from that build's row of drav_build_profile.h.

#include "facts/drav_c_build_facts.h"

#include "drav_build_profile.h"

uint32_t drav_c_profileMd5Code() {
    return DravBuildProfile::kThis.md5Code;
}

bool drav_c_profileEveryDigestOid() {
    return DravBuildProfile::kThis.everyDigestOid;
}
