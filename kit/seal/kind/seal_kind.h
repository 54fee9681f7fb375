#pragma once
// The four kinds of seal a token's seal area holds, and how the kind of a blob is told: the
// vendor's own seal (a 968-byte record beside a picture and a certificate, or its text form), a
// GM/T 0031 seal (DER SESeal), a GB/T 38540 seal (DER GBSESeal) and a picture-only seal (a 5-byte
// item beside a picture). The detection decodes at most one element of the blob and keeps
// nothing; it never fails: what is no seal is DRAV_SEAL_NONE.

#include <cstddef>
#include <cstdint>

enum DRAV_SEAL_KIND : int32_t {
    DRAV_SEAL_NONE = -1,
    DRAV_SEAL_VELTO = 0,
    DRAV_SEAL_GM = 1,
    DRAV_SEAL_GB = 2,
    DRAV_SEAL_PICTURE_ONLY = 3,
};

constexpr size_t DRAV_SEAL_RECORD_SIZE = 968;
constexpr size_t DRAV_SEAL_PICTURE_ITEM_SIZE = 5;

// By length first (968: vendor, 5: picture-only, whatever the bytes), else by decoding:
// SESeal, then GBSESeal. The text form is no seal here.
int32_t chkSealType(const unsigned char* data, uint32_t length);
// For the content of a numbered seal file: a text form ("<I" at the start) is a vendor seal,
// else SESeal or GBSESeal; lengths decide nothing.
int32_t chkSealTypeEx(const unsigned char* data, uint32_t length);

// The label of a kind in command answers ("TYPE1" to "TYPE3"); null for the others.
const char* drav_c_sealKindLabel(int32_t kind);
