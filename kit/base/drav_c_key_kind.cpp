/*
 * Asks for the key's kind first and reads the curve name only from EC keys; a null key or an
 * unreadable name counts as not SM2.
 */
#include "base/drav_c_key_kind.h"

#include <openssl/core_names.h>

#include <cstring>

bool drav_c_isSm2Key(EVP_PKEY* key) {
    if (key == nullptr) {
        return false;
    }
    if (EVP_PKEY_is_a(key, "SM2")) {
        return true;
    }
    char group[32] = {0};
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                          nullptr) == 1 &&
           std::strcmp(group, "SM2") == 0;
}
