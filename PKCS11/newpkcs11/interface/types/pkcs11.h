/*
 * Fixes the binary interface between an application and the token library. Handles, classes,
 * types, flags and return codes are all CK_ULONG numbers, while attributes and mechanisms travel
 * as a type, a pointer and a byte length. An application links the C_ functions directly or gets
 * them as pointers in a CK_FUNCTION_LIST from C_GetFunctionList, calls C_Initialize, and then
 * works through slots, sessions and objects. One macro table produces the prototypes, the pointer
 * types and the list members, so the three cannot drift apart. Changing a value, a field or the
 * order of rows breaks applications that are already compiled.
 */
#pragma once
// PKCS#11 v2.20 (Cryptographic Token Interface Standard, RSA Laboratories) as the token library
// libKvVeltoSKF speaks it, in C (C99 or later) and C++: the standard's types, constants and
// function list with the standard's names and values, laid out for this platform (no packing,
// CK_ULONG is unsigned long). The library builds against this header, installed as
// <kvvelto/pkcs11.h>; its vendor numbers (SM2, SM3 and the vendor ciphers) are in
// <kvvelto/kvvelto_pkcs11.h>, which includes this one.

// Calling convention and pointer decoration of the standard's portable header, for Unix.
#define CK_PTR *
// The platform needs no export or calling-convention keyword here, so the macro leaves a plain
// declarator: with CK_RV and C_Finalize it yields CK_RV C_Finalize, and the parameter list follows
// at the place of use.
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
// The parentheses bind the star to the name; without them the result would be a function returning
// a pointer instead of a pointer to a function.
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
// Expands like the pointer macro above but marks functions that the application supplies and the
// library calls.
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#ifndef NULL_PTR
// Defined only when the including program has no NULL_PTR of its own, which avoids a conflicting
// redefinition. A plain 0 is a null pointer constant in both C and C++.
#define NULL_PTR 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Basic types ----
typedef unsigned char CK_BYTE;
// Characters, UTF-8 text and booleans are all the same type as CK_BYTE, so the compiler does not
// notice one passed for another. They are unsigned, so a char string needs a cast before it can be
// passed as a PIN or label.
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
// One byte wide, whereas CK_TRUE and CK_FALSE are int constants. A boolean attribute needs a
// CK_BBOOL variable behind pValue and a length of 1; sizeof(CK_TRUE) gives 4 where int has four
// bytes.
typedef CK_BYTE CK_BBOOL;
// Eight bytes where long has 64 bits and four where it has 32, which moves the fields of the
// structures below. P11Rc also relies on this being a different type from uint32_t: its Ck takes
// only a CK_RV and its Layer only a uint32_t, so making the two the same would remove that
// separation.
typedef unsigned long int CK_ULONG;
typedef long int CK_LONG;
typedef CK_ULONG CK_FLAGS;

#define CK_FALSE 0
#define CK_TRUE 1
// All bits set, 0xFFFFFFFFFFFFFFFF with a 64-bit CK_ULONG. A count or length has to be compared
// with it before any arithmetic, because adding 1 wraps it to 0.
#define CK_UNAVAILABLE_INFORMATION (~0UL)
// The field decides what 0 means: in ulMaxSessionCount it says that there is no practical limit,
// in ulSessionCount that no session is open, and as a handle it names nothing.
#define CK_EFFECTIVELY_INFINITE 0UL
#define CK_INVALID_HANDLE 0UL

// A const in front of a pointer typedef applies to the pointer, not to the bytes: const
// CK_BYTE_PTR is a fixed pointer to writable bytes. Read-only data needs const CK_BYTE* instead.
typedef CK_BYTE CK_PTR CK_BYTE_PTR;
typedef CK_CHAR CK_PTR CK_CHAR_PTR;
typedef CK_UTF8CHAR CK_PTR CK_UTF8CHAR_PTR;
typedef CK_ULONG CK_PTR CK_ULONG_PTR;
typedef void CK_PTR CK_VOID_PTR;
// Lets a callee hand back an untyped pointer, as CK_CREATEMUTEX does when it stores the new mutex
// through ppMutex.
typedef CK_VOID_PTR CK_PTR CK_VOID_PTR_PTR;

// Two separate numbers, not a decimal fraction: version 2.20 is major 2 and minor 20, so a minor
// of 2 would mean 2.02. Compare major first, then minor.
typedef struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
} CK_VERSION;
typedef CK_VERSION CK_PTR CK_VERSION_PTR;

// Natural alignment leaves gaps that both sides must share. With a 64-bit CK_ULONG the version and
// the ID fill bytes 0 to 33, flags starts at 40, the description at 48 and the library version at
// 80, for a size of 88; a build with one-byte packing would expect 76.
typedef struct CK_INFO {
    CK_VERSION cryptokiVersion;
    // Fixed-width text is padded with blanks and has no terminating zero: a six-letter name is
    // followed by 26 blanks. String functions that look for a zero byte would run on into the next
    // field.
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
} CK_INFO;
typedef CK_INFO CK_PTR CK_INFO_PTR;

typedef CK_ULONG CK_NOTIFICATION;
#define CKN_SURRENDER 0UL

// An identifier to be taken from C_GetSlotList, not an index to count through, since the numbers
// need not be consecutive. It shares its type with session and object handles, so swapped
// arguments still compile.
typedef CK_ULONG CK_SLOT_ID;
typedef CK_SLOT_ID CK_PTR CK_SLOT_ID_PTR;

// The two texts take 96 bytes, so flags falls on an aligned offset without a gap. With a 64-bit
// CK_ULONG the versions sit at 104 and 106, and four bytes of tail padding bring the size to 112.
typedef struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
} CK_SLOT_INFO;
typedef CK_SLOT_INFO CK_PTR CK_SLOT_INFO_PTR;

// Slot flags.
#define CKF_TOKEN_PRESENT 0x00000001UL
// Each structure has its own flag space, and the bits overlap: 0x2 is a removable device in
// CK_SLOT_INFO, write protection in CK_TOKEN_INFO and a read/write session in CK_SESSION_INFO.
// Test a flag only against the structure it belongs to.
#define CKF_REMOVABLE_DEVICE 0x00000002UL
#define CKF_HW_SLOT 0x00000004UL

// With a 64-bit CK_ULONG the texts take 96 bytes, flags and the ten counters 88 more, the versions
// start at 184 and the time at 188, which with tail padding makes 208 bytes.
typedef struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_CHAR serialNumber[16];
    CK_FLAGS flags;
    // The session and memory counters may hold CK_UNAVAILABLE_INFORMATION when the token does not
    // report them, so the free and total figures cannot be subtracted without a check. The maximum
    // session counts may also be CK_EFFECTIVELY_INFINITE.
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    // PIN limits count bytes, so a PIN with non-ASCII characters in UTF-8 reaches the maximum with
    // fewer characters than the number suggests.
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    // Sixteen digits without a terminator: four for the year, two each for month, day, hour,
    // minute and second, and two reserved zeros. They mean something only when CKF_CLOCK_ON_TOKEN
    // is set.
    CK_CHAR utcTime[16];
} CK_TOKEN_INFO;
typedef CK_TOKEN_INFO CK_PTR CK_TOKEN_INFO_PTR;

// Token flags.
#define CKF_RNG 0x00000001UL
#define CKF_WRITE_PROTECTED 0x00000002UL
#define CKF_LOGIN_REQUIRED 0x00000004UL
#define CKF_USER_PIN_INITIALIZED 0x00000008UL
#define CKF_RESTORE_KEY_NOT_NEEDED 0x00000020UL
#define CKF_CLOCK_ON_TOKEN 0x00000040UL
#define CKF_PROTECTED_AUTHENTICATION_PATH 0x00000100UL
#define CKF_DUAL_CRYPTO_OPERATIONS 0x00000200UL
#define CKF_TOKEN_INITIALIZED 0x00000400UL
#define CKF_SECONDARY_AUTHENTICATION 0x00000800UL
// The four PIN states of the user are repeated for the security officer four bits higher:
// CKF_USER_PIN_LOCKED, 0x00040000, shifted left by 4 is CKF_SO_PIN_LOCKED, 0x00400000. Several can
// be set at once, so test them as bits.
#define CKF_USER_PIN_COUNT_LOW 0x00010000UL
#define CKF_USER_PIN_FINAL_TRY 0x00020000UL
#define CKF_USER_PIN_LOCKED 0x00040000UL
#define CKF_USER_PIN_TO_BE_CHANGED 0x00080000UL
#define CKF_SO_PIN_COUNT_LOW 0x00100000UL
#define CKF_SO_PIN_FINAL_TRY 0x00200000UL
#define CKF_SO_PIN_LOCKED 0x00400000UL
#define CKF_SO_PIN_TO_BE_CHANGED 0x00800000UL

// The same underlying type as CK_OBJECT_HANDLE, so a call such as C_DestroyObject compiles with
// its session and object arguments swapped.
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_SESSION_HANDLE CK_PTR CK_SESSION_HANDLE_PTR;

typedef CK_ULONG CK_USER_TYPE;
// The security officer is 0, so a zeroed CK_USER_TYPE selects the officer and not an ordinary
// user.
#define CKU_SO 0UL
#define CKU_USER 1UL
// Not a separate login state: it confirms the PIN again for an operation already started with a
// key whose CKA_ALWAYS_AUTHENTICATE is true.
#define CKU_CONTEXT_SPECIFIC 2UL

// Values to compare for equality, not bits to combine: CKS_RW_USER_FUNCTIONS is 3, which is also 1
// | 2. There is no read-only state for the security officer, which is why a read-only session
// stands in the way of that login.
typedef CK_ULONG CK_STATE;
#define CKS_RO_PUBLIC_SESSION 0UL
#define CKS_RO_USER_FUNCTIONS 1UL
#define CKS_RW_PUBLIC_SESSION 2UL
#define CKS_RW_USER_FUNCTIONS 3UL
#define CKS_RW_SO_FUNCTIONS 4UL

// Four CK_ULONG values with no padding, 32 bytes when each has eight. ulDeviceError carries a
// number specific to the device and is not a CK_RV.
typedef struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    CK_STATE state;
    CK_FLAGS flags;
    CK_ULONG ulDeviceError;
} CK_SESSION_INFO;
typedef CK_SESSION_INFO CK_PTR CK_SESSION_INFO_PTR;

// Session flags.
#define CKF_RW_SESSION 0x00000002UL
// The standard requires this bit in every C_OpenSession call. A read/write session therefore
// passes 0x2 | 0x4 = 0x6, and a read-only one passes 0x4 alone.
#define CKF_SERIAL_SESSION 0x00000004UL

// CK_INVALID_HANDLE, 0, is never a valid object, so it can serve as the start value of a variable
// that a create or find call fills.
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_OBJECT_HANDLE CK_PTR CK_OBJECT_HANDLE_PTR;

typedef CK_ULONG CK_OBJECT_CLASS;
typedef CK_OBJECT_CLASS CK_PTR CK_OBJECT_CLASS_PTR;
// Zero is a real class, so a zeroed CK_OBJECT_CLASS reads as a data object. Code that must tell an
// absent class from this one has to track its presence separately.
#define CKO_DATA 0x00000000UL
#define CKO_CERTIFICATE 0x00000001UL
#define CKO_PUBLIC_KEY 0x00000002UL
#define CKO_PRIVATE_KEY 0x00000003UL
#define CKO_SECRET_KEY 0x00000004UL
#define CKO_HW_FEATURE 0x00000005UL
#define CKO_DOMAIN_PARAMETERS 0x00000006UL
#define CKO_MECHANISM 0x00000007UL
#define CKO_VENDOR_DEFINED 0x80000000UL

// Meaningful only for objects of class CKO_HW_FEATURE, where CKA_HW_FEATURE_TYPE carries it.
typedef CK_ULONG CK_HW_FEATURE_TYPE;
#define CKH_MONOTONIC_COUNTER 0x00000001UL
#define CKH_CLOCK 0x00000002UL
#define CKH_USER_INTERFACE 0x00000003UL
#define CKH_VENDOR_DEFINED 0x80000000UL

typedef CK_ULONG CK_KEY_TYPE;
// Zero means RSA, not an unset key type, so a missing CKA_KEY_TYPE must not be replaced by 0
// without intent.
#define CKK_RSA 0x00000000UL
#define CKK_DSA 0x00000001UL
#define CKK_DH 0x00000002UL
#define CKK_ECDSA 0x00000003UL
// The same number as CKK_ECDSA under the more general name. A switch may list only one of the two,
// as duplicate case values do not compile.
#define CKK_EC 0x00000003UL
#define CKK_X9_42_DH 0x00000004UL
#define CKK_KEA 0x00000005UL
#define CKK_GENERIC_SECRET 0x00000010UL
#define CKK_RC2 0x00000011UL
#define CKK_RC4 0x00000012UL
#define CKK_DES 0x00000013UL
// Two-key triple DES, with 16 key bytes against 8 for CKK_DES and 24 for CKK_DES3. The three types
// thus match the lengths that HostAlgorithm tells apart in its DES class.
#define CKK_DES2 0x00000014UL
#define CKK_DES3 0x00000015UL
#define CKK_CAST 0x00000016UL
#define CKK_CAST3 0x00000017UL
#define CKK_CAST5 0x00000018UL
// A second spelling of CKK_CAST5 with the same value, so either name matches the other in a
// comparison.
#define CKK_CAST128 0x00000018UL
#define CKK_RC5 0x00000019UL
#define CKK_IDEA 0x0000001AUL
#define CKK_SKIPJACK 0x0000001BUL
#define CKK_BATON 0x0000001CUL
#define CKK_JUNIPER 0x0000001DUL
#define CKK_CDMF 0x0000001EUL
// One type for the three key sizes. The length of the value, 16, 24 or 32 bytes, decides between
// AES-128, AES-192 and AES-256, as HostAlgorithm shows.
#define CKK_AES 0x0000001FUL
#define CKK_BLOWFISH 0x00000020UL
#define CKK_TWOFISH 0x00000021UL
// The standard's start of the vendor range, yet a range test does not find every vendor type here:
// CKK_VENDOR_SYM16 is 0x80000001, but CKK_SM2 is 0x00010001 and lies below. Compare with the
// entries of the P11Vendor table instead.
#define CKK_VENDOR_DEFINED 0x80000000UL

typedef CK_ULONG CK_CERTIFICATE_TYPE;
// Again 0 is a real value, an X.509 public key certificate, and not a mark for an absent type.
#define CKC_X_509 0x00000000UL
#define CKC_X_509_ATTR_CERT 0x00000001UL
#define CKC_WTLS 0x00000002UL
#define CKC_VENDOR_DEFINED 0x80000000UL

// Attributes whose value is an array of attributes.
#define CKF_ARRAY_ATTRIBUTE 0x40000000UL

// The type alone says how the bytes behind pValue are read: CKA_CLASS holds a CK_ULONG, CKA_TOKEN
// a one-byte CK_BBOOL and CKA_LABEL text without a terminator. Nothing in CK_ATTRIBUTE repeats
// this, so the length should be checked against the type before the value is cast.
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
#define CKA_CLASS 0x00000000UL
#define CKA_TOKEN 0x00000001UL
#define CKA_PRIVATE 0x00000002UL
#define CKA_LABEL 0x00000003UL
#define CKA_APPLICATION 0x00000010UL
#define CKA_VALUE 0x00000011UL
#define CKA_OBJECT_ID 0x00000012UL
#define CKA_CERTIFICATE_TYPE 0x00000080UL
#define CKA_ISSUER 0x00000081UL
#define CKA_SERIAL_NUMBER 0x00000082UL
#define CKA_AC_ISSUER 0x00000083UL
#define CKA_OWNER 0x00000084UL
#define CKA_ATTR_TYPES 0x00000085UL
#define CKA_TRUSTED 0x00000086UL
#define CKA_CERTIFICATE_CATEGORY 0x00000087UL
#define CKA_JAVA_MIDP_SECURITY_DOMAIN 0x00000088UL
#define CKA_URL 0x00000089UL
#define CKA_HASH_OF_SUBJECT_PUBLIC_KEY 0x0000008AUL
#define CKA_HASH_OF_ISSUER_PUBLIC_KEY 0x0000008BUL
#define CKA_CHECK_VALUE 0x00000090UL
#define CKA_KEY_TYPE 0x00000100UL
#define CKA_SUBJECT 0x00000101UL
// An arbitrary byte string that the application chooses. Giving a private key, its public key and
// its certificate the same value lets a search connect them; it has nothing to do with the object
// handle.
#define CKA_ID 0x00000102UL
#define CKA_SENSITIVE 0x00000103UL
#define CKA_ENCRYPT 0x00000104UL
#define CKA_DECRYPT 0x00000105UL
#define CKA_WRAP 0x00000106UL
#define CKA_UNWRAP 0x00000107UL
#define CKA_SIGN 0x00000108UL
#define CKA_SIGN_RECOVER 0x00000109UL
#define CKA_VERIFY 0x0000010AUL
#define CKA_VERIFY_RECOVER 0x0000010BUL
#define CKA_DERIVE 0x0000010CUL
#define CKA_START_DATE 0x00000110UL
#define CKA_END_DATE 0x00000111UL
// Big integers such as this are unsigned bytes with the most significant first, whatever the
// host's byte order. CKA_MODULUS_BITS is a CK_ULONG in native order instead: 2048 there goes with
// 256 modulus bytes.
#define CKA_MODULUS 0x00000120UL
#define CKA_MODULUS_BITS 0x00000121UL
#define CKA_PUBLIC_EXPONENT 0x00000122UL
#define CKA_PRIVATE_EXPONENT 0x00000123UL
#define CKA_PRIME_1 0x00000124UL
#define CKA_PRIME_2 0x00000125UL
#define CKA_EXPONENT_1 0x00000126UL
#define CKA_EXPONENT_2 0x00000127UL
#define CKA_COEFFICIENT 0x00000128UL
#define CKA_PRIME 0x00000130UL
#define CKA_SUBPRIME 0x00000131UL
#define CKA_BASE 0x00000132UL
#define CKA_PRIME_BITS 0x00000133UL
#define CKA_SUBPRIME_BITS 0x00000134UL
// Another spelling of the attribute above it; both are 0x134, so a template holding both names
// holds a duplicate.
#define CKA_SUB_PRIME_BITS CKA_SUBPRIME_BITS
#define CKA_VALUE_BITS 0x00000160UL
// Counted in bytes, unlike CKA_MODULUS_BITS and CKA_VALUE_BITS: an AES-256 key has the value 32
// here, not 256.
#define CKA_VALUE_LEN 0x00000161UL
#define CKA_EXTRACTABLE 0x00000162UL
// This attribute, the next two and CKA_KEY_GEN_MECHANISM record how a key came about and was kept.
// The library sets them; an application reads them but does not supply them in a template.
#define CKA_LOCAL 0x00000163UL
#define CKA_NEVER_EXTRACTABLE 0x00000164UL
#define CKA_ALWAYS_SENSITIVE 0x00000165UL
#define CKA_KEY_GEN_MECHANISM 0x00000166UL
#define CKA_MODIFIABLE 0x00000170UL
#define CKA_ECDSA_PARAMS 0x00000180UL
// The current name of CKA_ECDSA_PARAMS, with the same value. It carries the DER-encoded curve
// parameters, so its length varies with how the curve is described.
#define CKA_EC_PARAMS 0x00000180UL
#define CKA_EC_POINT 0x00000181UL
#define CKA_SECONDARY_AUTH 0x00000200UL
#define CKA_AUTH_PIN_FLAGS 0x00000201UL
#define CKA_ALWAYS_AUTHENTICATE 0x00000202UL
#define CKA_WRAP_WITH_TRUSTED 0x00000210UL
// Evaluates to 0x40000211. The value is itself an array of CK_ATTRIBUTE and its length is in
// bytes, so two inner attributes of 24 bytes give 48. The parentheses matter: without them, a
// comparison with == would bind tighter than the | and give the wrong result.
#define CKA_WRAP_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000211UL)
#define CKA_UNWRAP_TEMPLATE (CKF_ARRAY_ATTRIBUTE | 0x00000212UL)
#define CKA_HW_FEATURE_TYPE 0x00000300UL
#define CKA_RESET_ON_INIT 0x00000301UL
#define CKA_HAS_RESET 0x00000302UL
#define CKA_PIXEL_X 0x00000400UL
#define CKA_PIXEL_Y 0x00000401UL
#define CKA_RESOLUTION 0x00000402UL
#define CKA_CHAR_ROWS 0x00000403UL
#define CKA_CHAR_COLUMNS 0x00000404UL
#define CKA_COLOR 0x00000405UL
#define CKA_BITS_PER_PIXEL 0x00000406UL
#define CKA_CHAR_SETS 0x00000480UL
#define CKA_ENCODING_METHODS 0x00000481UL
#define CKA_MIME_TYPES 0x00000482UL
#define CKA_MECHANISM_TYPE 0x00000500UL
#define CKA_REQUIRED_CMS_ATTRIBUTES 0x00000501UL
#define CKA_DEFAULT_CMS_ATTRIBUTES 0x00000502UL
#define CKA_SUPPORTED_CMS_ATTRIBUTES 0x00000503UL
// Evaluates to 0x40000600. It has the array bit, but its elements are CK_MECHANISM_TYPE numbers
// and not CK_ATTRIBUTE records, so code that walks nested templates by that bit must treat it
// apart. Three mechanisms take 24 bytes with a 64-bit CK_ULONG.
#define CKA_ALLOWED_MECHANISMS (CKF_ARRAY_ATTRIBUTE | 0x00000600UL)
// The SM2 attributes do not start here: CKA_VENDOR_CURVE is 0x00010001. A test for this high bit
// alone therefore does not recognise them.
#define CKA_VENDOR_DEFINED 0x80000000UL

// One entry of a template, 24 bytes with 64-bit pointers and CK_ULONG. The structure does not own
// its value: whoever builds the template keeps the memory behind pValue alive for the whole call.
typedef struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    CK_VOID_PTR pValue;
    // In bytes, for numbers and arrays too. For C_GetAttributeValue it is both input and output:
    // with a null pValue the call reports the length needed, so an application asks once for the
    // size, allocates, and asks again. An attribute that cannot be given comes back with all bits
    // set here, which must not be used as a size.
    CK_ULONG ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE CK_PTR CK_ATTRIBUTE_PTR;

// Eight digit characters, 4 + 2 + 2, without separators or a terminator. As all members are bytes
// there is no padding, so the structure can be the value of CKA_START_DATE directly, and an empty
// date is an attribute of length 0.
typedef struct CK_DATE {
    CK_CHAR year[4];
    CK_CHAR month[2];
    CK_CHAR day[2];
} CK_DATE;

typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_MECHANISM_TYPE CK_PTR CK_MECHANISM_TYPE_PTR;
// Zero is a usable mechanism, so an uninitialised mechanism field set to 0 asks for RSA key
// generation rather than for nothing.
#define CKM_RSA_PKCS_KEY_PAIR_GEN 0x00000000UL
// Applies the padding but computes no digest; the caller passes the data ready to sign. The
// padding takes at least 11 bytes, so a 2048-bit key accepts at most 256 - 11 = 245. Mechanisms
// with a digest in their name, such as CKM_SHA256_RSA_PKCS, hash a message of any length
// themselves.
#define CKM_RSA_PKCS 0x00000001UL
#define CKM_RSA_9796 0x00000002UL
// Raw RSA without padding: the input is taken as one big integer, which must be smaller than the
// modulus.
#define CKM_RSA_X_509 0x00000003UL
#define CKM_MD2_RSA_PKCS 0x00000004UL
#define CKM_MD5_RSA_PKCS 0x00000005UL
#define CKM_SHA1_RSA_PKCS 0x00000006UL
#define CKM_RIPEMD128_RSA_PKCS 0x00000007UL
#define CKM_RIPEMD160_RSA_PKCS 0x00000008UL
#define CKM_RSA_PKCS_OAEP 0x00000009UL
#define CKM_RSA_X9_31_KEY_PAIR_GEN 0x0000000AUL
#define CKM_RSA_X9_31 0x0000000BUL
#define CKM_SHA1_RSA_X9_31 0x0000000CUL
#define CKM_RSA_PKCS_PSS 0x0000000DUL
#define CKM_SHA1_RSA_PKCS_PSS 0x0000000EUL
#define CKM_DSA_KEY_PAIR_GEN 0x00000010UL
#define CKM_DSA 0x00000011UL
#define CKM_DSA_SHA1 0x00000012UL
#define CKM_DH_PKCS_KEY_PAIR_GEN 0x00000020UL
#define CKM_DH_PKCS_DERIVE 0x00000021UL
#define CKM_X9_42_DH_KEY_PAIR_GEN 0x00000030UL
#define CKM_X9_42_DH_DERIVE 0x00000031UL
#define CKM_X9_42_DH_HYBRID_DERIVE 0x00000032UL
#define CKM_X9_42_MQV_DERIVE 0x00000033UL
#define CKM_SHA256_RSA_PKCS 0x00000040UL
#define CKM_SHA384_RSA_PKCS 0x00000041UL
#define CKM_SHA512_RSA_PKCS 0x00000042UL
#define CKM_SHA256_RSA_PKCS_PSS 0x00000043UL
#define CKM_SHA384_RSA_PKCS_PSS 0x00000044UL
#define CKM_SHA512_RSA_PKCS_PSS 0x00000045UL
// SHA-224 follows SHA-512 in this group, so the numbers do not run in order of digest size and
// cannot be computed from one another.
#define CKM_SHA224_RSA_PKCS 0x00000046UL
#define CKM_SHA224_RSA_PKCS_PSS 0x00000047UL
#define CKM_RC2_KEY_GEN 0x00000100UL
#define CKM_RC2_ECB 0x00000101UL
#define CKM_RC2_CBC 0x00000102UL
#define CKM_RC2_MAC 0x00000103UL
#define CKM_RC2_MAC_GENERAL 0x00000104UL
#define CKM_RC2_CBC_PAD 0x00000105UL
#define CKM_RC4_KEY_GEN 0x00000110UL
#define CKM_RC4 0x00000111UL
#define CKM_DES_KEY_GEN 0x00000120UL
#define CKM_DES_ECB 0x00000121UL
#define CKM_DES_CBC 0x00000122UL
#define CKM_DES_MAC 0x00000123UL
#define CKM_DES_MAC_GENERAL 0x00000124UL
#define CKM_DES_CBC_PAD 0x00000125UL
// Two-key triple DES has its own key generation but no cipher mechanisms of its own. CKM_DES3_ECB
// and CKM_DES3_CBC serve both key types, and the key length, 16 or 24 bytes, selects the variant.
#define CKM_DES2_KEY_GEN 0x00000130UL
#define CKM_DES3_KEY_GEN 0x00000131UL
#define CKM_DES3_ECB 0x00000132UL
#define CKM_DES3_CBC 0x00000133UL
#define CKM_DES3_MAC 0x00000134UL
#define CKM_DES3_MAC_GENERAL 0x00000135UL
// Padding adds 1 to 8 bytes, so the output is longer than the input even when that is whole
// blocks: 8 bytes become 16, and 20 become 24. CKM_DES3_CBC keeps the length and needs a multiple
// of 8.
#define CKM_DES3_CBC_PAD 0x00000136UL
#define CKM_CDMF_KEY_GEN 0x00000140UL
#define CKM_CDMF_ECB 0x00000141UL
#define CKM_CDMF_CBC 0x00000142UL
#define CKM_CDMF_MAC 0x00000143UL
#define CKM_CDMF_MAC_GENERAL 0x00000144UL
#define CKM_CDMF_CBC_PAD 0x00000145UL
#define CKM_DES_OFB64 0x00000150UL
#define CKM_DES_OFB8 0x00000151UL
#define CKM_DES_CFB64 0x00000152UL
#define CKM_DES_CFB8 0x00000153UL
#define CKM_MD2 0x00000200UL
#define CKM_MD2_HMAC 0x00000201UL
// The GENERAL form takes a CK_MAC_GENERAL_PARAMS with the number of bytes wanted, while the plain
// form above returns the full digest length, 16 bytes for MD5 and 20 for SHA-1.
#define CKM_MD2_HMAC_GENERAL 0x00000202UL
#define CKM_MD5 0x00000210UL
#define CKM_MD5_HMAC 0x00000211UL
#define CKM_MD5_HMAC_GENERAL 0x00000212UL
#define CKM_SHA_1 0x00000220UL
#define CKM_SHA_1_HMAC 0x00000221UL
#define CKM_SHA_1_HMAC_GENERAL 0x00000222UL
#define CKM_RIPEMD128 0x00000230UL
#define CKM_RIPEMD128_HMAC 0x00000231UL
#define CKM_RIPEMD128_HMAC_GENERAL 0x00000232UL
#define CKM_RIPEMD160 0x00000240UL
#define CKM_RIPEMD160_HMAC 0x00000241UL
#define CKM_RIPEMD160_HMAC_GENERAL 0x00000242UL
#define CKM_SHA256 0x00000250UL
#define CKM_SHA256_HMAC 0x00000251UL
#define CKM_SHA256_HMAC_GENERAL 0x00000252UL
// SHA-224 shares the 0x25 prefix with SHA-256. Dropping the last hex digit to find a hash family
// would turn 0x255 into 0x250, the number of CKM_SHA256.
#define CKM_SHA224 0x00000255UL
#define CKM_SHA224_HMAC 0x00000256UL
#define CKM_SHA224_HMAC_GENERAL 0x00000257UL
#define CKM_SHA384 0x00000260UL
#define CKM_SHA384_HMAC 0x00000261UL
#define CKM_SHA384_HMAC_GENERAL 0x00000262UL
#define CKM_SHA512 0x00000270UL
#define CKM_SHA512_HMAC 0x00000271UL
#define CKM_SHA512_HMAC_GENERAL 0x00000272UL
#define CKM_CAST_KEY_GEN 0x00000300UL
#define CKM_CAST_ECB 0x00000301UL
#define CKM_CAST_CBC 0x00000302UL
#define CKM_CAST_MAC 0x00000303UL
#define CKM_CAST_MAC_GENERAL 0x00000304UL
#define CKM_CAST_CBC_PAD 0x00000305UL
#define CKM_CAST3_KEY_GEN 0x00000310UL
#define CKM_CAST3_ECB 0x00000311UL
#define CKM_CAST3_CBC 0x00000312UL
#define CKM_CAST3_MAC 0x00000313UL
#define CKM_CAST3_MAC_GENERAL 0x00000314UL
#define CKM_CAST3_CBC_PAD 0x00000315UL
// The mechanisms are defined here only under the CAST128 spelling, although the key type also has
// the name CKK_CAST5.
#define CKM_CAST128_KEY_GEN 0x00000320UL
#define CKM_CAST128_ECB 0x00000321UL
#define CKM_CAST128_CBC 0x00000322UL
#define CKM_CAST128_MAC 0x00000323UL
#define CKM_CAST128_MAC_GENERAL 0x00000324UL
#define CKM_CAST128_CBC_PAD 0x00000325UL
#define CKM_RC5_KEY_GEN 0x00000330UL
#define CKM_RC5_ECB 0x00000331UL
#define CKM_RC5_CBC 0x00000332UL
#define CKM_RC5_MAC 0x00000333UL
#define CKM_RC5_MAC_GENERAL 0x00000334UL
#define CKM_RC5_CBC_PAD 0x00000335UL
#define CKM_IDEA_KEY_GEN 0x00000340UL
#define CKM_IDEA_ECB 0x00000341UL
#define CKM_IDEA_CBC 0x00000342UL
#define CKM_IDEA_MAC 0x00000343UL
#define CKM_IDEA_MAC_GENERAL 0x00000344UL
#define CKM_IDEA_CBC_PAD 0x00000345UL
#define CKM_GENERIC_SECRET_KEY_GEN 0x00000350UL
#define CKM_CONCATENATE_BASE_AND_KEY 0x00000360UL
#define CKM_CONCATENATE_BASE_AND_DATA 0x00000362UL
#define CKM_CONCATENATE_DATA_AND_BASE 0x00000363UL
#define CKM_XOR_BASE_AND_DATA 0x00000364UL
#define CKM_EXTRACT_KEY_FROM_KEY 0x00000365UL
#define CKM_SSL3_PRE_MASTER_KEY_GEN 0x00000370UL
#define CKM_SSL3_MASTER_KEY_DERIVE 0x00000371UL
// Produces several objects at once, which is why its results come back through CK_SSL3_KEY_MAT_OUT
// and not through the single handle pointer of C_DeriveKey.
#define CKM_SSL3_KEY_AND_MAC_DERIVE 0x00000372UL
#define CKM_SSL3_MASTER_KEY_DERIVE_DH 0x00000373UL
#define CKM_TLS_PRE_MASTER_KEY_GEN 0x00000374UL
#define CKM_TLS_MASTER_KEY_DERIVE 0x00000375UL
#define CKM_TLS_KEY_AND_MAC_DERIVE 0x00000376UL
#define CKM_TLS_MASTER_KEY_DERIVE_DH 0x00000377UL
#define CKM_TLS_PRF 0x00000378UL
#define CKM_SSL3_MD5_MAC 0x00000380UL
#define CKM_SSL3_SHA1_MAC 0x00000381UL
#define CKM_MD5_KEY_DERIVATION 0x00000390UL
#define CKM_MD2_KEY_DERIVATION 0x00000391UL
#define CKM_SHA1_KEY_DERIVATION 0x00000392UL
#define CKM_SHA256_KEY_DERIVATION 0x00000393UL
#define CKM_SHA384_KEY_DERIVATION 0x00000394UL
#define CKM_SHA512_KEY_DERIVATION 0x00000395UL
#define CKM_SHA224_KEY_DERIVATION 0x00000396UL
#define CKM_PBE_MD2_DES_CBC 0x000003A0UL
#define CKM_PBE_MD5_DES_CBC 0x000003A1UL
#define CKM_PBE_MD5_CAST_CBC 0x000003A2UL
#define CKM_PBE_MD5_CAST3_CBC 0x000003A3UL
#define CKM_PBE_MD5_CAST128_CBC 0x000003A4UL
#define CKM_PBE_SHA1_CAST128_CBC 0x000003A5UL
#define CKM_PBE_SHA1_RC4_128 0x000003A6UL
#define CKM_PBE_SHA1_RC4_40 0x000003A7UL
#define CKM_PBE_SHA1_DES3_EDE_CBC 0x000003A8UL
#define CKM_PBE_SHA1_DES2_EDE_CBC 0x000003A9UL
#define CKM_PBE_SHA1_RC2_128_CBC 0x000003AAUL
#define CKM_PBE_SHA1_RC2_40_CBC 0x000003ABUL
#define CKM_PKCS5_PBKD2 0x000003B0UL
#define CKM_PBA_SHA1_WITH_SHA1_HMAC 0x000003C0UL
#define CKM_KEY_WRAP_LYNKS 0x00000400UL
#define CKM_KEY_WRAP_SET_OAEP 0x00000401UL
#define CKM_CMS_SIG 0x00000500UL
#define CKM_EC_KEY_PAIR_GEN 0x00001040UL
#define CKM_ECDSA_KEY_PAIR_GEN 0x00001040UL
// Signs a digest that the caller has already computed; CKM_ECDSA_SHA1 hashes the message first.
// The signature is r followed by s in equal halves, not a DER sequence: 64 bytes on a 256-bit
// curve.
#define CKM_ECDSA 0x00001041UL
#define CKM_ECDSA_SHA1 0x00001042UL
#define CKM_ECDH1_DERIVE 0x00001050UL
#define CKM_ECDH1_COFACTOR_DERIVE 0x00001051UL
#define CKM_ECMQV_DERIVE 0x00001052UL
#define CKM_FASTHASH 0x00001070UL
#define CKM_AES_KEY_GEN 0x00001080UL
#define CKM_AES_ECB 0x00001081UL
// The mechanism parameter is the 16-byte IV. The data must be whole blocks, and the output has the
// length of the input, which fits Cipher, where the room asked for equals the input length.
#define CKM_AES_CBC 0x00001082UL
#define CKM_AES_MAC 0x00001083UL
// The plain MAC returns half a cipher block, 8 bytes for AES. CKM_AES_MAC_GENERAL takes the wanted
// length as its parameter.
#define CKM_AES_MAC_GENERAL 0x00001084UL
// Adds 1 to 16 bytes, so 16 bytes of input give 32 and 20 give 32 as well. An output buffer of the
// input's size is too small for encryption.
#define CKM_AES_CBC_PAD 0x00001085UL
#define CKM_BLOWFISH_KEY_GEN 0x00001090UL
#define CKM_BLOWFISH_CBC 0x00001091UL
#define CKM_TWOFISH_KEY_GEN 0x00001092UL
#define CKM_TWOFISH_CBC 0x00001093UL
// This group derives keys and does not serve C_Encrypt: data from the parameter is encrypted under
// the base key, and the result becomes the value of the new key.
#define CKM_DES_ECB_ENCRYPT_DATA 0x00001100UL
#define CKM_DES_CBC_ENCRYPT_DATA 0x00001101UL
#define CKM_DES3_ECB_ENCRYPT_DATA 0x00001102UL
#define CKM_DES3_CBC_ENCRYPT_DATA 0x00001103UL
#define CKM_AES_ECB_ENCRYPT_DATA 0x00001104UL
#define CKM_AES_CBC_ENCRYPT_DATA 0x00001105UL
#define CKM_DSA_PARAMETER_GEN 0x00002000UL
#define CKM_DH_PKCS_PARAMETER_GEN 0x00002001UL
#define CKM_X9_42_DH_PARAMETER_GEN 0x00002002UL
// Only some vendor mechanisms lie above this value. CKM_VENDOR_SYM16_KEY_GEN equals it exactly,
// while CKM_SM3 is 0x00010005, below it.
#define CKM_VENDOR_DEFINED 0x80000000UL

// The mechanism number decides what pParameter points to: nothing for ECB, IV bytes for CBC, or
// one of the parameter structures below for OAEP and PSS. The length is in bytes and is the only
// check available on the kind of structure passed.
typedef struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    CK_VOID_PTR pParameter;
    CK_ULONG ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM CK_PTR CK_MECHANISM_PTR;

typedef struct CK_MECHANISM_INFO {
    // The unit depends on the mechanism: RSA sizes are in bits, AES sizes in bytes. The same
    // AES-256 key is thus 32 here, and a 2048-bit RSA key is 2048.
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
} CK_MECHANISM_INFO;
typedef CK_MECHANISM_INFO CK_PTR CK_MECHANISM_INFO_PTR;

// Mechanism flags.
#define CKF_HW 0x00000001UL
// From here to CKF_DERIVE, each bit names a kind of call that the mechanism can be used in, and
// they combine: a cipher for both directions reports 0x100 | 0x200 = 0x300.
#define CKF_ENCRYPT 0x00000100UL
#define CKF_DECRYPT 0x00000200UL
#define CKF_DIGEST 0x00000400UL
#define CKF_SIGN 0x00000800UL
#define CKF_SIGN_RECOVER 0x00001000UL
#define CKF_VERIFY 0x00002000UL
#define CKF_VERIFY_RECOVER 0x00004000UL
#define CKF_GENERATE 0x00008000UL
#define CKF_GENERATE_KEY_PAIR 0x00010000UL
#define CKF_WRAP 0x00020000UL
#define CKF_UNWRAP 0x00040000UL
#define CKF_DERIVE 0x00080000UL
// The elliptic curve bits describe which fields, parameter forms and point encodings are
// supported. They say nothing about the operations, which the bits above cover.
#define CKF_EC_F_P 0x00100000UL
#define CKF_EC_F_2M 0x00200000UL
#define CKF_EC_ECPARAMETERS 0x00400000UL
#define CKF_EC_NAMEDCURVE 0x00800000UL
#define CKF_EC_UNCOMPRESS 0x01000000UL
#define CKF_EC_COMPRESS 0x02000000UL
#define CKF_EXTENSION 0x80000000UL

// Unsigned, so a test for a negative result never succeeds; compare with CKR_OK. Because P11Rc
// keeps such a value apart from layer codes, a result has to enter through Ck to count as one of
// these numbers.
typedef CK_ULONG CK_RV;
#define CKR_OK 0x00000000UL
#define CKR_CANCEL 0x00000001UL
#define CKR_HOST_MEMORY 0x00000002UL
#define CKR_SLOT_ID_INVALID 0x00000003UL
#define CKR_GENERAL_ERROR 0x00000005UL
#define CKR_FUNCTION_FAILED 0x00000006UL
#define CKR_ARGUMENTS_BAD 0x00000007UL
#define CKR_NO_EVENT 0x00000008UL
#define CKR_NEED_TO_CREATE_THREADS 0x00000009UL
#define CKR_CANT_LOCK 0x0000000AUL
#define CKR_ATTRIBUTE_READ_ONLY 0x00000010UL
#define CKR_ATTRIBUTE_SENSITIVE 0x00000011UL
#define CKR_ATTRIBUTE_TYPE_INVALID 0x00000012UL
// Says that the attribute is known but its value is not acceptable, while
// CKR_ATTRIBUTE_TYPE_INVALID says that the attribute itself does not belong to the object.
#define CKR_ATTRIBUTE_VALUE_INVALID 0x00000013UL
#define CKR_DATA_INVALID 0x00000020UL
#define CKR_DATA_LEN_RANGE 0x00000021UL
#define CKR_DEVICE_ERROR 0x00000030UL
#define CKR_DEVICE_MEMORY 0x00000031UL
#define CKR_DEVICE_REMOVED 0x00000032UL
#define CKR_ENCRYPTED_DATA_INVALID 0x00000040UL
#define CKR_ENCRYPTED_DATA_LEN_RANGE 0x00000041UL
#define CKR_FUNCTION_CANCELED 0x00000050UL
#define CKR_FUNCTION_NOT_PARALLEL 0x00000051UL
#define CKR_FUNCTION_NOT_SUPPORTED 0x00000054UL
#define CKR_KEY_HANDLE_INVALID 0x00000060UL
#define CKR_KEY_SIZE_RANGE 0x00000062UL
#define CKR_KEY_TYPE_INCONSISTENT 0x00000063UL
#define CKR_KEY_NOT_NEEDED 0x00000064UL
#define CKR_KEY_CHANGED 0x00000065UL
#define CKR_KEY_NEEDED 0x00000066UL
#define CKR_KEY_INDIGESTIBLE 0x00000067UL
#define CKR_KEY_FUNCTION_NOT_PERMITTED 0x00000068UL
#define CKR_KEY_NOT_WRAPPABLE 0x00000069UL
#define CKR_KEY_UNEXTRACTABLE 0x0000006AUL
#define CKR_MECHANISM_INVALID 0x00000070UL
// TokenCipher answers this for an IV longer than its parameter block can hold.
#define CKR_MECHANISM_PARAM_INVALID 0x00000071UL
#define CKR_OBJECT_HANDLE_INVALID 0x00000082UL
#define CKR_OPERATION_ACTIVE 0x00000090UL
#define CKR_OPERATION_NOT_INITIALIZED 0x00000091UL
#define CKR_PIN_INCORRECT 0x000000A0UL
#define CKR_PIN_INVALID 0x000000A1UL
#define CKR_PIN_LEN_RANGE 0x000000A2UL
#define CKR_PIN_EXPIRED 0x000000A3UL
#define CKR_PIN_LOCKED 0x000000A4UL
#define CKR_SESSION_CLOSED 0x000000B0UL
#define CKR_SESSION_COUNT 0x000000B1UL
#define CKR_SESSION_HANDLE_INVALID 0x000000B3UL
#define CKR_SESSION_PARALLEL_NOT_SUPPORTED 0x000000B4UL
#define CKR_SESSION_READ_ONLY 0x000000B5UL
#define CKR_SESSION_EXISTS 0x000000B6UL
// These two describe one conflict from both ends: an officer login is refused while a read-only
// session exists, and a read-only session is refused while the officer is logged in.
#define CKR_SESSION_READ_ONLY_EXISTS 0x000000B7UL
#define CKR_SESSION_READ_WRITE_SO_EXISTS 0x000000B8UL
#define CKR_SIGNATURE_INVALID 0x000000C0UL
// For a signature of the wrong length, whereas CKR_SIGNATURE_INVALID means that the length was
// right and verification failed. With a scheme of 64-byte signatures, 63 bytes belong here.
#define CKR_SIGNATURE_LEN_RANGE 0x000000C1UL
#define CKR_TEMPLATE_INCOMPLETE 0x000000D0UL
#define CKR_TEMPLATE_INCONSISTENT 0x000000D1UL
#define CKR_TOKEN_NOT_PRESENT 0x000000E0UL
#define CKR_TOKEN_NOT_RECOGNIZED 0x000000E1UL
#define CKR_TOKEN_WRITE_PROTECTED 0x000000E2UL
#define CKR_UNWRAPPING_KEY_HANDLE_INVALID 0x000000F0UL
#define CKR_UNWRAPPING_KEY_SIZE_RANGE 0x000000F1UL
#define CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT 0x000000F2UL
#define CKR_USER_ALREADY_LOGGED_IN 0x00000100UL
#define CKR_USER_NOT_LOGGED_IN 0x00000101UL
#define CKR_USER_PIN_NOT_INITIALIZED 0x00000102UL
#define CKR_USER_TYPE_INVALID 0x00000103UL
#define CKR_USER_ANOTHER_ALREADY_LOGGED_IN 0x00000104UL
#define CKR_USER_TOO_MANY_TYPES 0x00000105UL
#define CKR_WRAPPED_KEY_INVALID 0x00000110UL
#define CKR_WRAPPED_KEY_LEN_RANGE 0x00000112UL
#define CKR_WRAPPING_KEY_HANDLE_INVALID 0x00000113UL
#define CKR_WRAPPING_KEY_SIZE_RANGE 0x00000114UL
#define CKR_WRAPPING_KEY_TYPE_INCONSISTENT 0x00000115UL
#define CKR_RANDOM_SEED_NOT_SUPPORTED 0x00000120UL
#define CKR_RANDOM_NO_RNG 0x00000121UL
#define CKR_DOMAIN_PARAMS_INVALID 0x00000130UL
// By the standard this does not end the active operation, so an application can repeat the call
// with a larger buffer. Cipher also uses it for an input whose length does not fit in 32 bits.
#define CKR_BUFFER_TOO_SMALL 0x00000150UL
#define CKR_SAVED_STATE_INVALID 0x00000160UL
#define CKR_INFORMATION_SENSITIVE 0x00000170UL
#define CKR_STATE_UNSAVEABLE 0x00000180UL
#define CKR_CRYPTOKI_NOT_INITIALIZED 0x00000190UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x00000191UL
#define CKR_MUTEX_BAD 0x000001A0UL
#define CKR_MUTEX_NOT_LOCKED 0x000001A1UL
#define CKR_FUNCTION_REJECTED 0x00000200UL
// Marks where a library's own return codes begin. Inside the provider, layer codes are told apart
// by the family in P11Rc and not by this bit.
#define CKR_VENDOR_DEFINED 0x80000000UL

// The application passes this callback and pApplication to C_OpenSession, and gets the same
// pointer back unchanged to find its own state. For CKN_SURRENDER, returning CKR_CANCEL asks the
// library to give up the running function, and CKR_OK lets it go on.
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_NOTIFY)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                                               CK_VOID_PTR pApplication);

// ---- Initialisation arguments and the application's mutex callbacks ----
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
// Takes the pointer that CK_CREATEMUTEX stored, as lock and unlock do. It is opaque to the
// library, so only the callbacks of the same set may interpret it.
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

// The four callbacks belong together: either all are set or all are null. A null pInitArgs to
// C_Initialize means that the application will not call the library from several threads at once.
typedef struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    // Must be null under this version of the standard.
    CK_VOID_PTR pReserved;
} CK_C_INITIALIZE_ARGS;
typedef CK_C_INITIALIZE_ARGS CK_PTR CK_C_INITIALIZE_ARGS_PTR;

#define CKF_LIBRARY_CANT_CREATE_OS_THREADS 0x00000001UL
// With this flag and no callbacks the library uses the system's own locks; with callbacks as well
// it may choose either kind. With callbacks but without the flag it has to use the callbacks.
#define CKF_OS_LOCKING_OK 0x00000002UL

// C_WaitForSlotEvent.
#define CKF_DONT_BLOCK 1UL

// ---- Mechanism parameters the provider reads ----
typedef CK_ULONG CK_MAC_GENERAL_PARAMS;
typedef CK_MAC_GENERAL_PARAMS CK_PTR CK_MAC_GENERAL_PARAMS_PTR;

typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;
// The digest sets how much data fits: for a 2048-bit key and SHA-1 the limit is 256 - 2 * 20 - 2 =
// 214 bytes, and with SHA-256 it is 190. Both sides must use the same digest, mask function and
// label, or decryption fails.
typedef struct CK_RSA_PKCS_OAEP_PARAMS {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
    // The optional OAEP label. A null pointer with length 0 stands for an empty label, still under
    // the source type CKZ_DATA_SPECIFIED.
    CK_VOID_PTR pSourceData;
    CK_ULONG ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;
typedef CK_RSA_PKCS_OAEP_PARAMS CK_PTR CK_RSA_PKCS_OAEP_PARAMS_PTR;

typedef struct CK_RSA_PKCS_PSS_PARAMS {
    // A plain digest such as CKM_SHA256. With a mechanism that hashes by itself, for example
    // CKM_SHA256_RSA_PKCS_PSS, it has to name the same digest.
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    // Salt length in bytes, commonly the digest length. With a 2048-bit key and SHA-256 it can be
    // at most 256 - 32 - 2 = 222.
    CK_ULONG sLen;
} CK_RSA_PKCS_PSS_PARAMS;
typedef CK_RSA_PKCS_PSS_PARAMS CK_PTR CK_RSA_PKCS_PSS_PARAMS_PTR;

#define CKG_MGF1_SHA1 0x00000001UL
#define CKG_MGF1_SHA256 0x00000002UL
#define CKG_MGF1_SHA384 0x00000003UL
#define CKG_MGF1_SHA512 0x00000004UL
// SHA-224 comes last, so a mask function has to be looked up for each digest and cannot be derived
// from the digest's order or its CKM number.
#define CKG_MGF1_SHA224 0x00000005UL
#define CKZ_DATA_SPECIFIED 0x00000001UL

// Borrowed pointers to the two handshake randoms. They must stay valid until the derive call
// returns, and client and server must not be swapped, as their order enters the derivation.
typedef struct CK_SSL3_RANDOM_DATA {
    CK_BYTE_PTR pClientRandom;
    CK_ULONG ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG ulServerRandomLen;
} CK_SSL3_RANDOM_DATA;

typedef struct CK_SSL3_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    // An output: the call stores here the protocol version found in the pre-master secret, so the
    // caller can compare it with the version the client offered and detect a rollback.
    CK_VERSION_PTR pVersion;
} CK_SSL3_MASTER_KEY_DERIVE_PARAMS;
typedef CK_SSL3_MASTER_KEY_DERIVE_PARAMS CK_PTR CK_SSL3_MASTER_KEY_DERIVE_PARAMS_PTR;

// Filled by the library, apart from the two IV pointers, which the caller aims at buffers of its
// own. Each must hold ulIVSizeInBits / 8 bytes, so 16 for an IV of 128 bits.
typedef struct CK_SSL3_KEY_MAT_OUT {
    CK_OBJECT_HANDLE hClientMacSecret;
    CK_OBJECT_HANDLE hServerMacSecret;
    CK_OBJECT_HANDLE hClientKey;
    CK_OBJECT_HANDLE hServerKey;
    CK_BYTE_PTR pIVClient;
    CK_BYTE_PTR pIVServer;
} CK_SSL3_KEY_MAT_OUT;
typedef CK_SSL3_KEY_MAT_OUT CK_PTR CK_SSL3_KEY_MAT_OUT_PTR;

// Sizes are in bits here, unlike CKA_VALUE_LEN. A 160-bit MAC secret, a 128-bit key and a 128-bit
// IV for both directions need 2 * (20 + 16 + 16) = 104 bytes of key material.
typedef struct CK_SSL3_KEY_MAT_PARAMS {
    CK_ULONG ulMacSizeInBits;
    CK_ULONG ulKeySizeInBits;
    CK_ULONG ulIVSizeInBits;
    // A single byte before pointer-aligned data: with 64-bit types it sits at offset 24, and seven
    // bytes of padding follow before RandomInfo at 32.
    CK_BBOOL bIsExport;
    CK_SSL3_RANDOM_DATA RandomInfo;
    CK_SSL3_KEY_MAT_OUT_PTR pReturnedKeyMaterial;
} CK_SSL3_KEY_MAT_PARAMS;
typedef CK_SSL3_KEY_MAT_PARAMS CK_PTR CK_SSL3_KEY_MAT_PARAMS_PTR;

// A counted byte string for derivations that mix data into a base key, such as
// CKM_CONCATENATE_BASE_AND_DATA. It may contain zero bytes, so ulLen alone marks its end.
typedef struct CK_KEY_DERIVATION_STRING_DATA {
    CK_BYTE_PTR pData;
    CK_ULONG ulLen;
} CK_KEY_DERIVATION_STRING_DATA;
typedef CK_KEY_DERIVATION_STRING_DATA CK_PTR CK_KEY_DERIVATION_STRING_DATA_PTR;

// ---- The function list ----
typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
// Usable while the structure is still incomplete, which the table needs: its C_GetFunctionList row
// takes a pointer to this pointer, and the structure's body can only follow once the table has
// produced the pointer types.
typedef CK_FUNCTION_LIST CK_PTR CK_FUNCTION_LIST_PTR;
typedef CK_FUNCTION_LIST_PTR CK_PTR CK_FUNCTION_LIST_PTR_PTR;

// The 68 functions of CK_FUNCTION_LIST in the standard's order, as rows X(name, (parameters)).
#define KVVELTO_PKCS11_FUNCTIONS(X)                                                                \
    X(C_Initialize, (CK_VOID_PTR pInitArgs))                                                       \
    X(C_Finalize, (CK_VOID_PTR pReserved))                                                         \
    X(C_GetInfo, (CK_INFO_PTR pInfo))                                                              \
    X(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList))                                \
    X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount))     \
    X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo))                                  \
    X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo))                                \
    X(C_GetMechanismList,                                                                          \
      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount))            \
    X(C_GetMechanismInfo,                                                                          \
      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo))                    \
    X(C_InitToken,                                                                                 \
      (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel))        \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen))            \
    X(C_SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,           \
                 CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen))                                      \
    X(C_OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,                 \
                      CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession))                          \
    X(C_CloseSession, (CK_SESSION_HANDLE hSession))                                                \
    X(C_CloseAllSessions, (CK_SLOT_ID slotID))                                                     \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo))                   \
    X(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,               \
                            CK_ULONG_PTR pulOperationStateLen))                                    \
    X(C_SetOperationState,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,      \
       CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey))                      \
    X(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,           \
                CK_ULONG ulPinLen))                                                                \
    X(C_Logout, (CK_SESSION_HANDLE hSession))                                                      \
    X(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,   \
                       CK_OBJECT_HANDLE_PTR phObject))                                             \
    X(C_CopyObject,                                                                                \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
       CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject))                                        \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject))                     \
    X(C_GetObjectSize,                                                                             \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize))                \
    X(C_GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                  \
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                         \
    X(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                  \
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                         \
    X(C_FindObjectsInit,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                  \
    X(C_FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,                   \
                      CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount))                     \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession))                                            \
    X(C_EncryptInit,                                                                               \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,               \
                  CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen))                   \
    X(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,         \
                        CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))             \
    X(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                 \
                       CK_ULONG_PTR pulLastEncryptedPartLen))                                      \
    X(C_DecryptInit,                                                                               \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,                          \
                  CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))        \
    X(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                    \
                        CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))  \
    X(C_DecryptFinal,                                                                              \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen))            \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism))                     \
    X(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                \
                 CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen))                                  \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))         \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey))                            \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)) \
    X(C_SignInit,                                                                                  \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                  \
               CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                              \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))           \
    X(C_SignFinal,                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))          \
    X(C_SignRecoverInit,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,           \
                      CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                       \
    X(C_VerifyInit,                                                                                \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                \
                 CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                                 \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))         \
    X(C_VerifyFinal,                                                                               \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))               \
    X(C_VerifyRecoverInit,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,                        \
                        CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))      \
    X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,   \
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))       \
    X(C_DecryptDigestUpdate,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                                \
    X(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,     \
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))         \
    X(C_DecryptVerifyUpdate,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                                \
    X(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                     \
                      CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey))   \
    X(C_GenerateKeyPair,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                                    \
       CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,                    \
       CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,                  \
       CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey))                       \
    X(C_WrapKey,                                                                                   \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,     \
       CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))             \
    X(C_UnwrapKey,                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,   \
       CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,              \
       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))                                     \
    X(C_DeriveKey,                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,         \
       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))         \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen))           \
    X(C_GenerateRandom,                                                                            \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen))                  \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession))                                           \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession))                                              \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved))

// The functions themselves, and their pointer types CK_<function name> (CK_C_Initialize, ...).
#define KVVELTO_PKCS11_DECLARE(name, args) CK_DECLARE_FUNCTION(CK_RV, name) args;
// Builds the type name by pasting, so the row C_Login yields CK_C_Login. The prefix keeps the type
// apart from the function itself, which already has the bare name.
#define KVVELTO_PKCS11_POINTER(name, args) \
    typedef CK_DECLARE_FUNCTION_POINTER(CK_RV, CK_##name) args;
// Type and member name come from the same row, giving CK_C_Login C_Login, so the parameters are
// not needed here a second time.
#define KVVELTO_PKCS11_MEMBER(name, args) CK_##name name;
// Each expansion ends its own declarations with semicolons, so none follows the call. The pointer
// types have to be produced before the structure below, whose members use them.
KVVELTO_PKCS11_FUNCTIONS(KVVELTO_PKCS11_DECLARE)
KVVELTO_PKCS11_FUNCTIONS(KVVELTO_PKCS11_POINTER)

struct CK_FUNCTION_LIST {
    // Stays first so that an application can read the version before it relies on any entry. With
    // 64-bit pointers it is followed by six bytes of padding, which puts C_Initialize at offset 8
    // and C_Finalize at 16.
    CK_VERSION version;
    // The row order of the table becomes the memory layout. Moving, inserting or removing a row
    // shifts the later entries, and an application that is already compiled would then call the
    // wrong function, with the wrong arguments.
    KVVELTO_PKCS11_FUNCTIONS(KVVELTO_PKCS11_MEMBER)
};
#undef KVVELTO_PKCS11_DECLARE
#undef KVVELTO_PKCS11_POINTER
#undef KVVELTO_PKCS11_MEMBER

#ifdef __cplusplus
}
#endif
