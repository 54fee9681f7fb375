#pragma once
// Facts of the kit's build read at run time by modules shared by both builds, so that such a
// module is compiled once and still answers as the library it is linked into. Each build defines
// them with its profile's values (drav_build_profile.h): the definitions come with the build's
// profile target (kit_build_profile, cmake/KitModules.cmake), so a library or program that holds
// code of one build holds that build's facts, one that holds both builds' fails to link, and so
// does one that holds none. Only facts that shape no declaration and no structure belong here.

#include <cstdint>

// The digest code of MD5 (128 in the first build, 32 in the second).
uint32_t drav_c_profileMd5Code();

// getHashAlgOID names every digest code's OID (and 32 as SHA-224); otherwise only SM3's.
bool drav_c_profileEveryDigestOid();
