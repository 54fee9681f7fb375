/*
 * Fixes the binary contract between a token library and its callers: integer widths, constant
 * values, byte-packed structures and one list of function rows. Compile-time checks follow the
 * structures and pin their sizes and chosen offsets, so where they are compiled an edit that
 * shifts a pinned field stops the build instead of garbling data at run time. The function list is
 * written once and expanded with different row macros, here into pointer types and, through
 * GMT0016_DECLARE, into the exported prototypes of a library's header. A signature is therefore
 * changed in its one row, and both expansions follow.
 */
#pragma once
// GM/T 0016-2012, the SKF interface of cryptographic tokens, as both SKF libraries of KvVelto
// (libKvVeltoSKF and libdrav_1r99) export it and their callers use it, in C (C99 or later) and
// C++: base types, handle types, the SAR_* result codes, the SGD_* algorithm ids, the exchange
// structures with their published byte layouts (packed, little-endian words, big-endian numbers
// right-aligned in their fields), and the standard's functions as rows.
//
// A caller that links one library includes its header, which declares the functions:
// <kvvelto/kvvelto_skf.h> (libKvVeltoSKF) or <kvvelto/drav_1r99.h> (libdrav_1r99). A caller that
// loads a library at run time includes this header and takes each function's pointer type,
// PFN_<name>, from it. The libraries build against these same headers.
//
// Each row GMT0016_FUNCTIONS(X) expands is X(name, result type, (parameters)); every function
// returns a SAR_* code.

#include <stddef.h>
#include <stdint.h>

typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
// Four bytes wide, unlike C's _Bool or C++'s bool. SKF_GetPINInfo takes a BOOL *, so the variable
// behind pbDefaultPin must be declared BOOL; a one-byte flag there would leave three bytes of the
// write outside it.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
// Exactly 32 bits on every platform. On 64-bit Linux the native unsigned long has 64 bits, so
// building the structures or a ULONG * argument from that type would double each such field and
// break the pinned layouts.
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
// Has no const, even where a function takes a name, so C++ callers need a writable buffer or a
// cast to pass a string literal.
typedef CHAR* LPSTR;
// The handle types below are all this same void *, so the compiler accepts a container handle
// where a device handle is due and the caller has to keep them apart. No structure in this header
// holds a handle or another pointer, which is why the layouts are the same in 32-bit and 64-bit
// builds.
typedef void* HANDLE;
// Handles form a chain: SKF_ConnectDev yields this one, SKF_OpenApplication takes it and yields an
// HAPPLICATION, and SKF_OpenContainer takes that and yields an HCONTAINER. Session keys, hashes,
// MACs and key agreements have no type of their own and travel as plain HANDLE.
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
// Guarded, as is FALSE, because platform headers often define these names too; whichever
// definition comes first stays in force.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Result codes.
#define SAR_OK 0x00000000u
// Failures share the prefix 0x0A000000 and run without a gap from 0x01 to 0x32 in the low byte.
// Success is zero, so a result used directly as a condition reads true on failure; compare with
// SAR_OK instead. The u suffix keeps comparisons with a ULONG result unsigned.
#define SAR_FAIL 0x0A000001u
#define SAR_UNKNOWNERR 0x0A000002u
#define SAR_NOTSUPPORTYETERR 0x0A000003u
#define SAR_FILEERR 0x0A000004u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_READFILEERR 0x0A000007u
#define SAR_WRITEFILEERR 0x0A000008u
#define SAR_NAMELENERR 0x0A000009u
#define SAR_KEYUSAGEERR 0x0A00000Au
#define SAR_MODULUSLENERR 0x0A00000Bu
#define SAR_NOTINITIALIZEERR 0x0A00000Cu
#define SAR_OBJERR 0x0A00000Du
#define SAR_MEMORYERR 0x0A00000Eu
#define SAR_TIMEOUTERR 0x0A00000Fu
#define SAR_INDATALENERR 0x0A000010u
#define SAR_INDATAERR 0x0A000011u
#define SAR_GENRANDERR 0x0A000012u
#define SAR_HASHOBJERR 0x0A000013u
#define SAR_HASHERR 0x0A000014u
#define SAR_GENRSAKEYERR 0x0A000015u
#define SAR_RSAMODULUSLENERR 0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017u
#define SAR_RSAENCERR 0x0A000018u
#define SAR_RSADECERR 0x0A000019u
#define SAR_HASHNOTEQUALERR 0x0A00001Au
#define SAR_KEYNOTFOUNTERR 0x0A00001Bu
#define SAR_CERTNOTFOUNTERR 0x0A00001Cu
#define SAR_NOTEXPORTERR 0x0A00001Du
#define SAR_DECRYPTPADERR 0x0A00001Eu
#define SAR_MACLENERR 0x0A00001Fu
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_KEYINFOTYPEERR 0x0A000021u
#define SAR_NOT_EVENTERR 0x0A000022u
#define SAR_DEVICE_REMOVED 0x0A000023u
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_PIN_INVALID 0x0A000026u
#define SAR_PIN_LEN_RANGE 0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029u
#define SAR_USER_TYPE_INVALID 0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID 0x0A00002Bu
#define SAR_APPLICATION_EXISTS 0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST 0x0A00002Fu
#define SAR_NO_ROOM 0x0A000030u
#define SAR_FILE_NOT_EXIST 0x0A000031u
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u

// Symmetric algorithms: the family in bits 8 and up, the mode in the low byte.
#define SGD_SM1_ECB 0x00000101u
// Worked through: 0x00000102 >> 8 is 1, the SM1 family, and 0x00000102 & 0xFF is 0x02, the CBC
// mode. Each mode has one bit of its own (ECB 0x01, CBC 0x02, CFB 0x04, OFB 0x08, MAC 0x10), and
// the same bits serve the other families.
#define SGD_SM1_CBC 0x00000102u
#define SGD_SM1_CFB 0x00000104u
#define SGD_SM1_OFB 0x00000108u
#define SGD_SM1_MAC 0x00000110u
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_CFB 0x00000204u
#define SGD_SSF33_OFB 0x00000208u
#define SGD_SSF33_MAC 0x00000210u
// Because the mode bits match across families, a mode can be swapped without a table: (SGD_SM4_CBC
// & ~0xFFu) | 0x10u turns 0x00000402 into 0x00000410, which is SGD_SM4_MAC.
#define SGD_SM4_ECB 0x00000401u
#define SGD_SM4_CBC 0x00000402u
#define SGD_SM4_CFB 0x00000404u
#define SGD_SM4_OFB 0x00000408u
#define SGD_SM4_MAC 0x00000410u

// Asymmetric algorithms. SGD_SM2 and SGD_SM2_1..3 carry GM/T 0006's numbers, which the tokens
// and the libraries' callers use. GM/T 0016-2012's own table numbers the three uses one step
// lower (signature 0x00020100, key exchange 0x00020200, encryption 0x00020400). Both libraries
// take either number of the signature use in SKF_GenECCKeyPair; callers pass the names below.
#define SGD_RSA 0x00010000u
// The two numberings overlap, so a bare number is ambiguous. 0x00020100 is SGD_SM2 here but
// signature in the GM/T 0016-2012 table, 0x00020200 is signature here but key exchange there, and
// 0x00020400 is key exchange here but encryption there. Code that logs or compares ids from
// elsewhere must first know which table they follow.
#define SGD_SM2 0x00020100u
#define SGD_SM2_1 0x00020200u  // signature
#define SGD_SM2_2 0x00020400u  // key exchange
#define SGD_SM2_3 0x00020800u  // encryption

// Hash algorithms.
#define SGD_SM3 0x00000001u
#define SGD_SHA1 0x00000002u
#define SGD_SHA256 0x00000004u

// Values GM/T 0016-2012 gives only in its text, named here. A container's type
// (SKF_GetContainerType): none yet (no key pair), RSA, or ECC (SM2).
#define SKF_CONTAINER_TYPE_NONE 0u
// The types are plain values, not bits. Zero, the type of a container without keys, is a valid
// answer too, so failure has to be read from the SAR_* result and not from the type.
#define SKF_CONTAINER_TYPE_RSA 1u
#define SKF_CONTAINER_TYPE_ECC 2u
// BLOCKCIPHERPARAM's PaddingType: no padding (the data a multiple of the block), or PKCS#5.
#define SKF_PADDING_NONE 0u
// PKCS#5 padding makes the ciphertext longer than the data, even when the data already fills its
// blocks. With SM4's 16-byte block, 20 bytes become 32 and 16 bytes also become 32, since a whole
// block of padding is added; output buffers must leave room for it.
#define SKF_PADDING_PKCS5 1u

// PIN types and device states.
#define ADMIN_TYPE 0u
// The administrator is zero, so a PIN type left zeroed selects the administrator's PIN and not the
// user's in SKF_VerifyPIN, SKF_ChangePIN and SKF_GetPINInfo.
#define USER_TYPE 1u
#define DEV_ABSENT_STATE 0x00000000u
#define DEV_PRESENT_STATE 0x00000001u
// Nonzero like DEV_PRESENT_STATE, so a plain truth test on the state would take an unknown device
// for a present one; compare with DEV_PRESENT_STATE.
#define DEV_UNKNOW_STATE 0x00000002u

// Access rights of files and applications.
#define SECURE_NEVER_ACCOUNT 0x00000000u
// The rights are bits that can be joined: SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT is 0x11 and
// names both roles. SECURE_ANYONE_ACCOUNT, 0xFF, contains both bits, so a mask test for either
// role succeeds on it, while SECURE_NEVER_ACCOUNT has no bits and must be tested by equality with
// zero.
#define SECURE_ADM_ACCOUNT 0x00000001u
#define SECURE_USER_ACCOUNT 0x00000010u
#define SECURE_ANYONE_ACCOUNT 0x000000FFu

#define MAX_IV_LEN 32u
// FILEATTRIBUTE.FileName writes its 32 as a literal, so changing this constant alone does not
// resize that field.
#define MAX_FILE_NAME_SIZE 32u
#define MAX_FILE_CONTAINER_NAME_SIZE 64u
// Counted in bytes: 256 bytes hold a modulus of up to 2048 bits. Both RSA blobs take their array
// sizes from it, and the private one also its half for the primes, so another value moves the
// fields behind Modulus and fails the layout checks.
#define MAX_RSA_MODULUS_LEN 256u
// Four big-endian bytes: the common exponent 65537 (0x010001) is stored as 00 01 00 01.
#define MAX_RSA_EXPONENT_LEN 4u
// Counted in bits, unlike the RSA limits above, so the ECC structures divide by 8: 512 / 8 gives
// 64-byte fields. SM2 numbers have 256 bits and fill only the last 32 bytes of such a field.
#define ECC_MAX_XCOORDINATE_BITS_LEN 512u
#define ECC_MAX_YCOORDINATE_BITS_LEN 512u
#define ECC_MAX_MODULUS_BITS_LEN 512u

#pragma pack(push, 1)

// Byte packing applies from here to the pop after FILEATTRIBUTE. It changes the layout of DEVINFO
// and ECCCIPHERBLOB, and of ENVELOPEDKEYBLOB through the latter; the other structures would have
// the same layout without it, as their words already fall on multiples of four.
typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

// SKF_GetDevInfo receives only a pointer and no size, so the library must rely on the caller's
// buffer having exactly this structure's 294 bytes. A library built with a larger structure would
// write past the buffer of a caller built with this one. The text fields are fixed arrays and the
// layout promises no terminating zero, so reads should be bounded by the array size.
typedef struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    // Lies at offset 198, which is not a multiple of four, and so do the words after it at 202,
    // 206 and on. Read them through the structure or copy them out; a ULONG * to one of them is
    // misaligned and can fault on processors that require alignment.
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    // Tells how much of Modulus is in use. A 1024-bit modulus has 1024 / 8 = 128 bytes and, being
    // right-aligned, starts at Modulus[256 - 128]; a 2048-bit one starts at Modulus[0].
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

// The first four fields match RSAPUBLICKEYBLOB in order and size, so the leading 268 bytes have
// the layout of the public blob. The private values follow, each at its full width whatever BitLen
// says.
typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    // The five fields from here on are half a modulus wide, 128 bytes, as each prime of an RSA key
    // has half its bits. For a 1024-bit key a prime takes 64 bytes and sits in the last 64 of its
    // field.
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    // The coordinates stand without the 0x04 byte that opens an uncompressed point in the usual
    // encoding. To build the 65-byte form of an SM2 key, write 0x04, then bytes 32 to 63 of
    // XCoordinate, then bytes 32 to 63 of YCoordinate.
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    // Right-aligned like the coordinates: a 256-bit SM2 key copied to PrivateKey[0] instead of
    // PrivateKey[32] would be read as a different number.
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

// Cipher is the first of CipherLen bytes that follow the header in the same buffer.
typedef struct Struct_ECCCIPHERBLOB {
    // An SM2 ciphertext is a curve point, a hash and the enciphered bytes, kept here in that
    // order. Unlike the key blobs there is no BitLen in front, so the point starts at offset 0.
    // Encoders that put the enciphered bytes before the hash need the two parts swapped.
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    // SM2 enciphers by XOR with a derived stream, so this equals the length of the plaintext. A
    // caller can therefore size the buffer beforehand, which it must do, as SKF_ExtECCEncrypt
    // takes no size for its output: 48 bytes of plaintext need 164 + 48 = 212 bytes.
    ULONG CipherLen;
    // sizeof already counts this one byte, so a buffer for n enciphered bytes takes
    // sizeof(ECCCIPHERBLOB) - 1 + n. A plain local ECCCIPHERBLOB has room for a single byte, and
    // copying the structure by assignment drops the bytes beyond the first.
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
    // Both halves of the signature are 64 bytes wide, and a 256-bit SM2 value takes the last 32 of
    // them. A raw 64-byte signature must therefore be split: its first half goes to r[32], its
    // second to s[32].
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

// Passed by value to SKF_EncryptInit and SKF_DecryptInit but by pointer to SKF_MacInit. Its size
// is thus part of the calling convention, and a caller with a different definition would pass
// broken arguments, not just misread fields.
typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    // Number of bytes of IV in use, which may be fewer than the array holds: an SM4 IV has 16
    // bytes, the length of its block.
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

// An SM2 key pair wrapped for import: the private key enciphered with a session key, and the
// session key enciphered to the container's exchange key.
typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    // As wide as ECCPRIVATEKEYBLOB.PrivateKey, but without the BitLen in front; the key's length
    // is given by ulBits. The 64 is a literal and does not follow ECC_MAX_MODULUS_BITS_LEN.
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    // Has to stay last, because its Cipher bytes run on past the end of the structure. They begin
    // at 208 + 164 = 372, so a wrapped 16-byte session key makes the whole blob 388 bytes long.
    // SKF_ImportECCKeyPair takes no length, which leaves CipherLen in here as the only measure of
    // the tail.
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    // Both rights words take the SECURE_* bits, the same values SKF_CreateFile receives as
    // ulReadRights and ulWriteRights.
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

// The layouts every SKF library and caller must share, checked where the language can (C11,
// C++): a change here changes the ABI.
#if defined(__cplusplus)
#define GMT0016_LAYOUT(condition, what) static_assert(condition, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
// Before C11 there is no such check in the language, so GMT0016_LAYOUT stays undefined and the
// block below is skipped. A C99 caller still gets the packed structures, but a layout that has
// changed goes unnoticed there.
#define GMT0016_LAYOUT(condition, what) _Static_assert(condition, what)
#endif
#ifdef GMT0016_LAYOUT
// The stringised names join into the message, so GMT0016_PIN(DEVINFO, Label, 130) fails with
// "DEVINFO.Label moved". A size check alone would miss two fields of equal size trading places;
// the offsets catch that.
#define GMT0016_PIN(type, field, offset) \
    GMT0016_LAYOUT(offsetof(type, field) == (offset), #type "." #field " moved")

GMT0016_LAYOUT(sizeof(VERSION) == 2, "VERSION layout");
// The sum is 2 for Version, 64 + 64 + 32 + 32 for the texts, 2 + 2 for the versions, 8 * 4 for the
// words and 64 for Reserved, 294 in all. Without packing it would be 296, with AlgSymCap pushed
// from 198 to 200.
GMT0016_LAYOUT(sizeof(DEVINFO) == 294, "DEVINFO layout");
GMT0016_PIN(DEVINFO, Manufacturer, 2);
GMT0016_PIN(DEVINFO, Issuer, 66);
GMT0016_PIN(DEVINFO, Label, 130);
GMT0016_PIN(DEVINFO, SerialNumber, 162);
GMT0016_PIN(DEVINFO, HWVersion, 194);
GMT0016_PIN(DEVINFO, FirmwareVersion, 196);
GMT0016_PIN(DEVINFO, AlgSymCap, 198);
GMT0016_PIN(DEVINFO, AlgAsymCap, 202);
GMT0016_PIN(DEVINFO, AlgHashCap, 206);
GMT0016_PIN(DEVINFO, DevAuthAlgId, 210);
GMT0016_PIN(DEVINFO, TotalSpace, 214);
GMT0016_PIN(DEVINFO, FreeSpace, 218);
GMT0016_PIN(DEVINFO, MaxECCBufferSize, 222);
GMT0016_PIN(DEVINFO, MaxBufferSize, 226);
GMT0016_PIN(DEVINFO, Reserved, 230);

GMT0016_LAYOUT(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB layout");
GMT0016_PIN(RSAPUBLICKEYBLOB, BitLen, 4);
GMT0016_PIN(RSAPUBLICKEYBLOB, Modulus, 8);
GMT0016_PIN(RSAPUBLICKEYBLOB, PublicExponent, 264);

// The public part takes 268 bytes and the private exponent 256, which puts Prime1 at 524; five
// fields of 128 bytes then end at 524 + 640 = 1164.
GMT0016_LAYOUT(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB layout");
GMT0016_PIN(RSAPRIVATEKEYBLOB, PrivateExponent, 268);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime1, 524);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime2, 652);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime1Exponent, 780);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Prime2Exponent, 908);
GMT0016_PIN(RSAPRIVATEKEYBLOB, Coefficient, 1036);

GMT0016_LAYOUT(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB layout");
GMT0016_PIN(ECCPUBLICKEYBLOB, XCoordinate, 4);
GMT0016_PIN(ECCPUBLICKEYBLOB, YCoordinate, 68);

GMT0016_LAYOUT(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB layout");
GMT0016_PIN(ECCPRIVATEKEYBLOB, PrivateKey, 4);

// 64 + 64 + 32 + 4 + 1 = 165. Without packing the size would be rounded up to 168, and sizes
// computed as sizeof - 1 + n would come out three bytes too large.
GMT0016_LAYOUT(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB layout");
GMT0016_PIN(ECCCIPHERBLOB, YCoordinate, 64);
GMT0016_PIN(ECCCIPHERBLOB, HASH, 128);
GMT0016_PIN(ECCCIPHERBLOB, CipherLen, 160);
GMT0016_PIN(ECCCIPHERBLOB, Cipher, 164);

GMT0016_LAYOUT(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB layout");
GMT0016_PIN(ECCSIGNATUREBLOB, s, 64);

GMT0016_LAYOUT(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM layout");
GMT0016_PIN(BLOCKCIPHERPARAM, IVLen, 32);
GMT0016_PIN(BLOCKCIPHERPARAM, PaddingType, 36);
GMT0016_PIN(BLOCKCIPHERPARAM, FeedBitLen, 40);

// 12 bytes of words, 64 of enciphered key, 132 of public key and 165 of cipher blob make 373. A
// change to either nested structure therefore shows up here as well as in its own check.
GMT0016_LAYOUT(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB layout");
GMT0016_PIN(ENVELOPEDKEYBLOB, ulSymmAlgID, 4);
GMT0016_PIN(ENVELOPEDKEYBLOB, ulBits, 8);
GMT0016_PIN(ENVELOPEDKEYBLOB, cbEncryptedPriKey, 12);
GMT0016_PIN(ENVELOPEDKEYBLOB, PubKey, 76);
GMT0016_PIN(ENVELOPEDKEYBLOB, ECCCipherBlob, 208);

GMT0016_LAYOUT(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE layout");
GMT0016_PIN(FILEATTRIBUTE, FileSize, 32);
GMT0016_PIN(FILEATTRIBUTE, ReadRights, 36);
GMT0016_PIN(FILEATTRIBUTE, WriteRights, 40);

#undef GMT0016_PIN
#undef GMT0016_LAYOUT
#endif

// The 78 functions of GM/T 0016-2012, in the standard's order.
#define GMT0016_FUNCTIONS(X)                                                                       \
    /* Devices */                                                                                  \
    X(SKF_WaitForDevEvent, ULONG, (LPSTR szDevName, ULONG * pulDevNameLen, ULONG * pulEvent))      \
    X(SKF_CancelWaitForDevEvent, ULONG, (void))                                                    \
    X(SKF_EnumDev, ULONG, (BOOL bPresent, LPSTR szNameList, ULONG * pulSize))                      \
    X(SKF_ConnectDev, ULONG, (LPSTR szName, DEVHANDLE * phDev))                                    \
    X(SKF_DisConnectDev, ULONG, (DEVHANDLE hDev))                                                  \
    X(SKF_GetDevState, ULONG, (LPSTR szDevName, ULONG * pulDevState))                              \
    X(SKF_SetLabel, ULONG, (DEVHANDLE hDev, LPSTR szLabel))                                        \
    X(SKF_GetDevInfo, ULONG, (DEVHANDLE hDev, DEVINFO * pDevInfo))                                 \
    X(SKF_LockDev, ULONG, (DEVHANDLE hDev, ULONG ulTimeOut))                                       \
    X(SKF_UnlockDev, ULONG, (DEVHANDLE hDev))                                                      \
    X(SKF_Transmit, ULONG,                                                                         \
      (DEVHANDLE hDev, BYTE * pbCommand, ULONG ulCommandLen, BYTE * pbData, ULONG * pulDataLen))   \
    /* Access control */                                                                           \
    X(SKF_ChangeDevAuthKey, ULONG, (DEVHANDLE hDev, BYTE * pbKeyValue, ULONG ulKeyLen))            \
    X(SKF_DevAuth, ULONG, (DEVHANDLE hDev, BYTE * pbAuthData, ULONG ulLen))                        \
    X(SKF_ChangePIN, ULONG,                                                                        \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,                 \
       ULONG * pulRetryCount))                                                                     \
    X(SKF_GetPINInfo, ULONG,                                                                       \
      (HAPPLICATION hApplication, ULONG ulPINType, ULONG * pulMaxRetryCount,                       \
       ULONG * pulRemainRetryCount, BOOL * pbDefaultPin))                                          \
    X(SKF_VerifyPIN, ULONG,                                                                        \
      (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG * pulRetryCount))            \
    X(SKF_UnblockPIN, ULONG,                                                                       \
      (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG * pulRetryCount))    \
    X(SKF_ClearSecureState, ULONG, (HAPPLICATION hApplication))                                    \
    /* Applications */                                                                             \
    X(SKF_CreateApplication, ULONG,                                                                \
      (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,              \
       LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,                       \
       HAPPLICATION * phApplication))                                                              \
    X(SKF_EnumApplication, ULONG, (DEVHANDLE hDev, LPSTR szAppName, ULONG * pulSize))              \
    X(SKF_DeleteApplication, ULONG, (DEVHANDLE hDev, LPSTR szAppName))                             \
    X(SKF_OpenApplication, ULONG, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION * phApplication)) \
    X(SKF_CloseApplication, ULONG, (HAPPLICATION hApplication))                                    \
    /* Files */                                                                                    \
    X(SKF_CreateFile, ULONG,                                                                       \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,          \
       ULONG ulWriteRights))                                                                       \
    X(SKF_DeleteFile, ULONG, (HAPPLICATION hApplication, LPSTR szFileName))                        \
    X(SKF_EnumFiles, ULONG, (HAPPLICATION hApplication, LPSTR szFileList, ULONG * pulSize))        \
    X(SKF_GetFileInfo, ULONG,                                                                      \
      (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE * pFileInfo))                    \
    X(SKF_ReadFile, ULONG,                                                                         \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,                  \
       BYTE * pbOutData, ULONG * pulOutLen))                                                       \
    X(SKF_WriteFile, ULONG,                                                                        \
      (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE * pbData, ULONG ulSize))  \
    /* Containers */                                                                               \
    X(SKF_CreateContainer, ULONG,                                                                  \
      (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                \
    X(SKF_DeleteContainer, ULONG, (HAPPLICATION hApplication, LPSTR szContainerName))              \
    X(SKF_OpenContainer, ULONG,                                                                    \
      (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                \
    X(SKF_CloseContainer, ULONG, (HCONTAINER hContainer))                                          \
    X(SKF_EnumContainer, ULONG,                                                                    \
      (HAPPLICATION hApplication, LPSTR szContainerName, ULONG * pulSize))                         \
    X(SKF_GetContainerType, ULONG, (HCONTAINER hContainer, ULONG * pulContainerType))              \
    X(SKF_ImportCertificate, ULONG,                                                                \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG ulCertLen))                     \
    X(SKF_ExportCertificate, ULONG,                                                                \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG * pulCertLen))                  \
    /* Cryptographic services */                                                                   \
    X(SKF_GenRandom, ULONG, (DEVHANDLE hDev, BYTE * pbRandom, ULONG ulRandomLen))                  \
    X(SKF_GenExtRSAKey, ULONG, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB * pBlob))       \
    X(SKF_GenRSAKeyPair, ULONG,                                                                    \
      (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB * pBlob))                          \
    X(SKF_ImportRSAKeyPair, ULONG,                                                                 \
      (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE * pbWrappedKey, ULONG ulWrappedKeyLen,        \
       BYTE * pbEncryptedData, ULONG ulEncryptedDataLen))                                          \
    X(SKF_RSASignData, ULONG,                                                                      \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature,                  \
       ULONG * pulSignLen))                                                                        \
    X(SKF_RSAVerify, ULONG,                                                                        \
      (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
       BYTE * pbSignature, ULONG ulSignLen))                                                       \
    X(SKF_RSAExportSessionKey, ULONG,                                                              \
      (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB * pPubKey, BYTE * pbData,            \
       ULONG * pulDataLen, HANDLE * phSessionKey))                                                 \
    X(SKF_ExtRSAPubKeyOperation, ULONG,                                                            \
      (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbInput, ULONG ulInputLen,        \
       BYTE * pbOutput, ULONG * pulOutputLen))                                                     \
    X(SKF_ExtRSAPriKeyOperation, ULONG,                                                            \
      (DEVHANDLE hDev, RSAPRIVATEKEYBLOB * pRSAPriKeyBlob, BYTE * pbInput, ULONG ulInputLen,       \
       BYTE * pbOutput, ULONG * pulOutputLen))                                                     \
    X(SKF_GenECCKeyPair, ULONG, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pBlob))  \
    X(SKF_ImportECCKeyPair, ULONG, (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob))   \
    X(SKF_ECCSignData, ULONG,                                                                      \
      (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature))       \
    X(SKF_ECCVerify, ULONG,                                                                        \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
       PECCSIGNATUREBLOB pSignature))                                                              \
    X(SKF_ECCExportSessionKey, ULONG,                                                              \
      (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pPubKey, PECCCIPHERBLOB pData,     \
       HANDLE * phSessionKey))                                                                     \
    X(SKF_ExtECCEncrypt, ULONG,                                                                    \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbPlainText,                      \
       ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText))                                          \
    X(SKF_ExtECCDecrypt, ULONG,                                                                    \
      (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,             \
       BYTE * pbPlainText, ULONG * pulPlainTextLen))                                               \
    X(SKF_ExtECCSign, ULONG,                                                                       \
      (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, BYTE * pbData, ULONG ulDataLen,         \
       PECCSIGNATUREBLOB pSignature))                                                              \
    X(SKF_ExtECCVerify, ULONG,                                                                     \
      (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
       PECCSIGNATUREBLOB pSignature))                                                              \
    X(SKF_GenerateAgreementDataWithECC, ULONG,                                                     \
      (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID,   \
       ULONG ulIDLen, HANDLE * phAgreementHandle))                                                 \
    X(SKF_GenerateAgreementDataAndKeyWithECC, ULONG,                                               \
      (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pSponsorECCPubKeyBlob,                 \
       ECCPUBLICKEYBLOB * pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob,        \
       BYTE * pbID, ULONG ulIDLen, BYTE * pbSponsorID, ULONG ulSponsorIDLen,                       \
       HANDLE * phKeyHandle))                                                                      \
    X(SKF_GenerateKeyWithECC, ULONG,                                                               \
      (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB * pECCPubKeyBlob,                                 \
       ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID, ULONG ulIDLen, HANDLE * phKeyHandle))   \
    X(SKF_ExportPublicKey, ULONG,                                                                  \
      (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbBlob, ULONG * pulBlobLen))                  \
    X(SKF_ImportSessionKey, ULONG,                                                                 \
      (HCONTAINER hContainer, ULONG ulAlgId, BYTE * pbWrapedData, ULONG ulWrapedLen,               \
       HANDLE * phKey))                                                                            \
    X(SKF_SetSymmKey, ULONG, (DEVHANDLE hDev, BYTE * pbKey, ULONG ulAlgID, HANDLE * phKey))        \
    X(SKF_EncryptInit, ULONG, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))                        \
    X(SKF_Encrypt, ULONG,                                                                          \
      (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,                        \
       ULONG * pulEncryptedLen))                                                                   \
    X(SKF_EncryptUpdate, ULONG,                                                                    \
      (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,                        \
       ULONG * pulEncryptedLen))                                                                   \
    X(SKF_EncryptFinal, ULONG, (HANDLE hKey, BYTE * pbEncryptedData, ULONG * pulEncryptedDataLen)) \
    X(SKF_DecryptInit, ULONG, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))                        \
    X(SKF_Decrypt, ULONG,                                                                          \
      (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,                   \
       ULONG * pulDataLen))                                                                        \
    X(SKF_DecryptUpdate, ULONG,                                                                    \
      (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,                   \
       ULONG * pulDataLen))                                                                        \
    X(SKF_DecryptFinal, ULONG, (HANDLE hKey, BYTE * pbDecryptedData, ULONG * pulDecryptedDataLen)) \
    X(SKF_DigestInit, ULONG,                                                                       \
      (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB * pPubKey, unsigned char* pucID,            \
       ULONG ulIDLen, HANDLE* phHash))                                                             \
    X(SKF_Digest, ULONG,                                                                           \
      (HANDLE hHash, BYTE * pbData, ULONG ulDataLen, BYTE * pbHashData, ULONG * pulHashLen))       \
    X(SKF_DigestUpdate, ULONG, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen))                     \
    X(SKF_DigestFinal, ULONG, (HANDLE hHash, BYTE * pHashData, ULONG * pulHashLen))                \
    X(SKF_MacInit, ULONG, (HANDLE hKey, BLOCKCIPHERPARAM * pMacParam, HANDLE * phMac))             \
    X(SKF_Mac, ULONG,                                                                              \
      (HANDLE hMac, BYTE * pbData, ULONG ulDataLen, BYTE * pbMacData, ULONG * pulMacLen))          \
    X(SKF_MacUpdate, ULONG, (HANDLE hMac, BYTE * pbData, ULONG ulDataLen))                         \
    X(SKF_MacFinal, ULONG, (HANDLE hMac, BYTE * pbMacData, ULONG * pulMacDataLen))                 \
    X(SKF_CloseHandle, ULONG, (HANDLE hHandle))

// The extension both SKF libraries of KvVelto export, with one signature.
//   SKF_ECCDecrypt: SM2 decryption with a container's private key, key choice 1 the signature
//   pair, 2 the exchange pair.
#define GMT0016_SHARED_EXTENSIONS(X)                                                           \
    X(SKF_ECCDecrypt, ULONG,                                                                   \
      (HCONTAINER hContainer, ULONG ulKeySpec, PECCCIPHERBLOB pCipherText, BYTE * pbPlainText, \
       ULONG * pulPlainTextLen))

// The type of each function's pointer, PFN_<name>, for callers that load a library at run time.
#define GMT0016_POINTER_TYPE(name, ret, params) typedef ret(*PFN_##name) params;
GMT0016_FUNCTIONS(GMT0016_POINTER_TYPE)
GMT0016_SHARED_EXTENSIONS(GMT0016_POINTER_TYPE)
#undef GMT0016_POINTER_TYPE

// How a library's header declares its rows: exported from the shared library (visible where the
// library is built with hidden symbols), with C linkage in C++.
#if defined(__GNUC__)
#define GMT0016_API __attribute__((visibility("default")))
#else
#define GMT0016_API
#endif
#define GMT0016_DECLARE(name, ret, params) GMT0016_API ret name params;
