#pragma once
// Every result code of the common and token libraries (0xE060xxxx, 0xE061xxxx) and the UI
// program; 0 is success. Each value is spelt as a number once, here: where one value carries
// several meanings (the layers grew their own names for it), each meaning has its own name, an
// alias of the first. test.sh rejects such a number anywhere else in the product's code.

#include <cstdint>

constexpr uint32_t KV_OK = 0;

// The common library (0xE0600xxx).
constexpr uint32_t KV_ERR_LIST_NO_ID = 0xE0600000;   // no free handle id was found in a list
constexpr uint32_t KV_ERR_WAIT_FAILED = 0xE0600001;  // a lock wait failed, not by time-out
constexpr uint32_t KV_ERR_NO_MEMORY = 0xE0600002;    // also: offset/length beyond a shared object
// Malformed input, bad padding, missing source.
constexpr uint32_t KV_ERR_INVALID_DATA = 0xE0600003;
// Target too small, request longer than a channel.
constexpr uint32_t KV_ERR_INVALID_LENGTH = 0xE0600004;
constexpr uint32_t KV_ERR_BUFFER_TOO_SMALL = 0xE0600005;  // the needed size has been written
constexpr uint32_t KV_ERR_VERIFY_FAILED = 0xE0600006;     // a signature did not verify
constexpr uint32_t KV_ERR_INVALID_PARAM = 0xE0600007;     // null pointer, zero length, unknown kind
constexpr uint32_t KV_ERR_NOT_FOUND = 0xE0600008;
constexpr uint32_t KV_ERR_TIMEOUT = 0xE060000B;
constexpr uint32_t KV_ERR_PEER_GONE = 0xE060000C;   // channel peer gone or channel handle unknown
constexpr uint32_t KV_ERR_LIST_END = 0xE060000D;    // no list item after the given one
constexpr uint32_t KV_ERR_NOT_SET_UP = 0xE060000F;  // information an operation needs is missing
constexpr uint32_t KV_ERR_NO_TOKEN = 0xE0600010;    // no token in the slot
constexpr uint32_t KV_ERR_NOT_SUPPORTED = 0xE0600013;
constexpr uint32_t KV_ERR_NOT_OWNER = 0xE0600014;      // mutex released by a thread not owning it
constexpr uint32_t KV_ERR_OPEN_FAILED = 0xE0600015;    // named object or file not opened/created
constexpr uint32_t KV_ERR_UNLOCK_FAILED = 0xE0600016;  // releasing a cross-process file lock failed
constexpr uint32_t KV_ERR_NOT_EXIST = 0xE0600017;      // the named object does not exist
constexpr uint32_t KV_ERR_RANDOM = 0xE0600018;         // the random pool failed
constexpr uint32_t KV_ERR_WRITE_FAILED = 0xE060001A;   // a write or semaphore update failed
constexpr uint32_t KV_ERR_BAD_HANDLE = 0xE060001C;     // handle magic word does not match
constexpr uint32_t KV_ERR_RESOURCE = 0xE060001D;       // process-wide resource / curve not set up
constexpr uint32_t KV_ERR_XML_PARSE = 0xE0609000;      // the text or file is not XML
constexpr uint32_t KV_ERR_XML_NOT_FOUND = 0xE0609001;  // an expected XML element is missing

// The catch-all failure 0xE0FFFFFF.
constexpr uint32_t KV_ERR_THREAD_START = 0xE0FFFFFF;  // a thread could not be started
// A lock or handle found in a state that its own operations never leave it in.
constexpr uint32_t KV_ERR_IPC_STATE = KV_ERR_THREAD_START;
constexpr uint32_t KV_ERR_KEYGEN_FAILED = KV_ERR_THREAD_START;  // key generation failed
constexpr uint32_t KV_ERR_XML_SAVE = KV_ERR_THREAD_START;       // an XML document was not written

// Aliases of 0xE0600003 (bad data or failure).
constexpr uint32_t KV_ERR_NO_HOOK =
    KV_ERR_INVALID_DATA;  // the edition hook a caller needs is empty

// RC4 has no IV; asking a cipher call for one gives this result (outside the 0xE060 family).
constexpr uint32_t KV_SYMM_ERR_RC4_IV = 0xFFFFFFFF;

// Families of the token library layers; a token status word is added to KV_ERR_CARD_BASE.
// (rc & KV_ERR_KNOWN_MASK) == KV_ERR_COMMON_BASE holds for the common and token families.
constexpr uint32_t KV_ERR_COMMON_BASE = KV_ERR_LIST_NO_ID;
constexpr uint32_t KV_ERR_KNOWN_MASK = 0xFFFE0000;
constexpr uint32_t KV_ERR_DEVICE_BASE = 0xE0601000;
constexpr uint32_t KV_ERR_DEVICE_MASK = 0xFFFFFF00;  // the device layer's 0xE06010xx
constexpr uint32_t KV_ERR_COMMAND_BASE = 0xE0602000;
constexpr uint32_t KV_ERR_TOKEN_BASE = 0xE0603000;
constexpr uint32_t KV_ERR_UI_BASE = 0xE0606000;
constexpr uint32_t KV_ERR_CARD_BASE = 0xE0610000;
constexpr uint32_t KV_ERR_CARD_MASK = 0xFFFF0000;  // KV_ERR_CARD_BASE and any status word

// The device layer and its USB transports.
constexpr uint32_t KV_ERR_DEV_NOT_READY = KV_ERR_DEVICE_BASE;  // no manager, no transport, empty
constexpr uint32_t KV_ERR_DEV_NO_DEVICE = 0xE0601001;          // no device, no handle, device gone
constexpr uint32_t KV_ERR_DEV_BAD_SLOT = 0xE0601002;           // slot number outside 1 to 32
constexpr uint32_t KV_ERR_DEV_NO_MEMORY = 0xE0601003;          // no memory for an attribute blob
constexpr uint32_t KV_ERR_DEV_BAD_ARG = 0xE0601004;
constexpr uint32_t KV_ERR_DEV_REJECTED = 0xE0601005;  // refused by the allow and deny lists
constexpr uint32_t KV_ERR_DEV_BAD_READER = 0xE0601006;
constexpr uint32_t KV_ERR_DEV_PROTOCOL = 0xE0601007;  // a transport protocol not supported
constexpr uint32_t KV_ERR_DEV_PIPE = 0xE0601008;      // stall, or a malformed status wrapper
constexpr uint32_t KV_ERR_DEV_GAVE_UP = 0xE0601009;   // a mass-storage command set gave up
constexpr uint32_t KV_ERR_DEV_OPEN = 0xE060100A;      // open or interface claim failed
constexpr uint32_t KV_ERR_DEV_WRITE = 0xE060100B;
constexpr uint32_t KV_ERR_DEV_READ = 0xE060100C;
constexpr uint32_t KV_ERR_DEV_TIMEOUT = 0xE060100D;
// The token's interface stayed claimed by another program (another user's process, root, a
// sandbox) beyond the wait: the token is there, in use elsewhere.
constexpr uint32_t KV_ERR_DEV_BUSY = 0xE060100E;
// Status words the device layer acts on, as results (KV_ERR_CARD_BASE | SW).
constexpr uint32_t KV_ERR_SW_DEVICE_GONE = 0xE0616FF2;      // the token gave the slot up
constexpr uint32_t KV_ERR_SW_SESSION_BAD = 0xE0616FFB;      // session or protected answer broken
constexpr uint32_t KV_ERR_SW_SESSION_EXPIRED = 0xE0616FFF;  // the token dropped the session
constexpr uint32_t KV_ERR_SW_MORE_DATA = 0xE0616AA6;        // fetch the rest with 00 A6
// Link-level failures reported by (or about) the token's framing.
constexpr uint32_t KV_ERR_LINK_BUSY_TIMEOUT = 0xE06190F0;  // the token stayed busy too long
constexpr uint32_t KV_ERR_LINK_CODE_BASE = 0xE0619000;     // + the token's link error code
constexpr uint32_t KV_ERR_LINK_MALFORMED = 0xE0619FFB;     // a frame breaking the framing
constexpr uint32_t KV_ERR_LINK_UNKNOWN_FRAME = KV_ERR_SW_SESSION_BAD;  // a sized frame, unknown
// The secure channel.
constexpr uint32_t KV_ERR_SC_NEGOTIATION = 0xE061FFFF;  // a secure-channel negotiation failed
constexpr uint32_t KV_ERR_SC_BAD_LENGTH = 0xE061FFFE;   // protected answer of bad length
// Other token answers the layers above act on or map.
constexpr uint32_t KV_ERR_SW_AUTH_FAILED = 0xE0616300;    // 6300: verification failed
constexpr uint32_t KV_ERR_SW_WRONG_LENGTH = 0xE0616700;   // 6700
constexpr uint32_t KV_ERR_SW_NOT_LOGGED_IN = 0xE0616982;  // 6982: security status not satisfied
constexpr uint32_t KV_ERR_SW_WRONG_DATA = 0xE0616A80;     // 6A80
constexpr uint32_t KV_ERR_SW_NOT_FOUND = 0xE0616A82;      // 6A82: no such file or container
constexpr uint32_t KV_ERR_SW_NO_SPACE = 0xE0616A84;       // 6A84: not enough memory on the token
constexpr uint32_t KV_ERR_SW_NO_APP = 0xE0616A88;         // 6A88: no such application open
constexpr uint32_t KV_ERR_SW_FILE_EXISTS = 0xE0616A89;    // 6A89
constexpr uint32_t KV_ERR_SW_WRONG_KEY = 0xE0616FFE;      // a wrong key pressed on the token
// Token answers about PINs: 63Cn wrong PIN with n tries left (63C0 blocked), 6983 blocked.
constexpr uint32_t KV_ERR_PIN_WRONG_BASE = 0xE06163C0;
constexpr uint32_t KV_ERR_PIN_WRONG_RETRY = 0xE06163CF;  // wrong, retry (the tries in the value)
constexpr uint32_t KV_ERR_PIN_BLOCKED = 0xE0616983;

// Token command builders (0xE0602xxx).
constexpr uint32_t KV_ERR_APDU_BAD_ARG = KV_ERR_COMMAND_BASE;  // argument refused before sending
constexpr uint32_t KV_ERR_APDU_MALFORMED = 0xE0602001;  // answer of wrong length or missing tag
constexpr uint32_t KV_ERR_APDU_TOO_LONG = 0xE0602002;   // answer longer than the caller's array

// The token driver's own results (0xE0603xxx: token context, shared cache, driver table and
// entries).
constexpr uint32_t KV_ERR_TOK_NOT_SUPPORTED = 0xE0603001;   // an entry this driver does not offer
constexpr uint32_t KV_ERR_TOK_NO_CACHE = 0xE0603002;        // the context has no shared cache
constexpr uint32_t KV_ERR_TOK_CACHE_DEVICE = 0xE0603003;    // cache built for another device
constexpr uint32_t KV_ERR_TOK_BAD_ARG = 0xE0603004;         // type, class, length or null pointer
constexpr uint32_t KV_ERR_TOK_BAD_SESSION = 0xE0603005;     // session index above 255
constexpr uint32_t KV_ERR_TOK_CANCELLED = 0xE0603007;       // the user cancelled a dialog
constexpr uint32_t KV_ERR_TOK_DEVICE_TIMEOUT = 0xE0603008;  // a device-side wait ran out
constexpr uint32_t KV_ERR_TOK_FORMAT_FAILED = 0xE0603009;   // the token was not formatted
constexpr uint32_t KV_ERR_TOK_NO_DIALOG = 0xE060300A;       // a dialog could not be shown
constexpr uint32_t KV_ERR_TOK_ARRAY_SMALL = 0xE060300C;     // the caller's array is too small
constexpr uint32_t KV_ERR_TOK_BAD_STORE = 0xE060300D;       // PIN cache store number unknown
constexpr uint32_t KV_ERR_TOK_PIN_LOCKED = 0xE060300F;
constexpr uint32_t KV_ERR_TOK_UNBLOCK_REFUSED = 0xE0603015;  // unblock refused (status 6986)
constexpr uint32_t KV_ERR_TOK_NOT_INITIALISED = 0xE0603100;  // the token is not initialised
constexpr uint32_t KV_ERR_TOK_SHORT_READ = 0xE0603102;       // a file read gave fewer bytes
constexpr uint32_t KV_ERR_TOK_FAT = 0xE0603103;              // the token's file table is broken
constexpr uint32_t KV_ERR_TOK_NO_CONTAINER = 0xE0603104;
constexpr uint32_t KV_ERR_TOK_BAD_CONTAINER_INDEX = 0xE0603105;
constexpr uint32_t KV_ERR_TOK_NO_CERT = 0xE0603106;         // no certificate on that side
constexpr uint32_t KV_ERR_TOK_NOT_FOUND = 0xE0603107;       // session, container or item not found
constexpr uint32_t KV_ERR_TOK_NO_FREE = 0xE0603108;         // no free session, record or identifier
constexpr uint32_t KV_ERR_TOK_APP_EXISTS = 0xE0603109;      // application already open here
constexpr uint32_t KV_ERR_TOK_NO_KEY = 0xE060310A;          // key or object missing
constexpr uint32_t KV_ERR_TOK_NO_LIST_MEMORY = 0xE060310B;  // no memory for an object listing
constexpr uint32_t KV_ERR_TOK_FILE_EXISTS = 0xE060310C;
constexpr uint32_t KV_ERR_TOK_KEY_ALG_MIXED = 0xE060310D;  // container's pairs differ in algorithm
// A signature the token made does not verify with the public key the user's token cache holds
// for its key: the key pair was replaced on the token where this cache does not see it.
constexpr uint32_t KV_ERR_TOK_KEY_CHANGED = 0xE060310E;
constexpr uint32_t KV_ERR_TOK_KEY_REGISTERED = 0xE0600012;  // session key id already registered
constexpr uint32_t KV_ERR_TOK_SM2_PARTIAL = 0xE0600019;  // SM2 output not of the whole-message size
// Other meanings of the same values.
constexpr uint32_t KV_ERR_TOK_CACHE_STATE = KV_ERR_TOK_NOT_SUPPORTED;   // cache header not built
constexpr uint32_t KV_ERR_TOK_BAD_KEY_PART = KV_ERR_TOK_NOT_SUPPORTED;  // neither cert nor pair
constexpr uint32_t KV_ERR_TOK_ENVELOPE_SHORT = KV_ERR_TOK_BAD_ARG;  // RSA-4096 private part short
// A PIN longer than its application-creation field (a cut PIN would lock its owner out).
constexpr uint32_t KV_ERR_TOK_PIN_TOO_LONG = KV_ERR_TOK_BAD_ARG;
constexpr uint32_t KV_ERR_TOK_SIG_RECORD_SMALL = KV_ERR_TOK_ARRAY_SMALL;  // signature record
constexpr uint32_t KV_ERR_TOK_FP_CACHE_REFUSED = KV_ERR_TOK_BAD_STORE;    // cached fingerprint
// A cached PIN not presented again: it could have cost a try (a PIN set elsewhere).
constexpr uint32_t KV_ERR_TOK_PIN_KEPT_BACK = KV_ERR_TOK_BAD_STORE;
constexpr uint32_t KV_ERR_TOK_KEY_OBJ_SHORT = KV_ERR_TOK_SHORT_READ;  // key object without length
// The fingerprint check's answer to a wrong finger (the PIN's retry answer).
constexpr uint32_t KV_FP_WRONG_FINGER = KV_ERR_PIN_WRONG_RETRY;

// The slot layer (0xE0603xxx, sharing the token driver's family) as the SKF and PKCS#11 faces
// read its results: the slot's names for the token driver's values.
constexpr uint32_t KV_ERR_SLOT_NO_DEVICE = KV_ERR_TOKEN_BASE;  // slot outside 1..32, none open
constexpr uint32_t KV_ERR_SLOT_NOT_SUPPORTED = KV_ERR_TOK_NOT_SUPPORTED;  // driver lacks the entry
constexpr uint32_t KV_ERR_SLOT_NO_MEMORY = KV_ERR_TOK_NO_CACHE;
constexpr uint32_t KV_ERR_SLOT_BAD_ARG = KV_ERR_TOK_BAD_ARG;         // bad or missing argument
constexpr uint32_t KV_ERR_SLOT_BAD_HANDLE = KV_ERR_TOK_BAD_SESSION;  // unknown hash, key, agreement
constexpr uint32_t KV_ERR_SLOT_NO_KEY_PAIR = 0xE0603006;  // the container side holds none
constexpr uint32_t KV_ERR_SLOT_UI_TIMEOUT = KV_ERR_TOK_DEVICE_TIMEOUT;
constexpr uint32_t KV_ERR_SLOT_UI_FAILED = KV_ERR_TOK_NO_DIALOG;  // a notice could not be opened
constexpr uint32_t KV_ERR_SLOT_HASH_FINISHED = 0xE060300B;        // data fed after the final part
constexpr uint32_t KV_ERR_SLOT_SMALL_BUFFER = KV_ERR_TOK_ARRAY_SMALL;       // size written back
constexpr uint32_t KV_ERR_SLOT_CERT_BUFFER_SMALL = KV_ERR_TOK_ARRAY_SMALL;  // length written
constexpr uint32_t KV_ERR_SLOT_NO_CACHED_PIN = KV_ERR_TOK_BAD_STORE;        // no usable cached PIN
constexpr uint32_t KV_ERR_SLOT_HASH_OPEN = 0xE060300E;     // not finished, or bad data type
constexpr uint32_t KV_SLOT_PROMPT_WRONG_PIN = 0xE0603010;  // the wrong-PIN prompt's request code
constexpr uint32_t KV_ERR_SLOT_UI_REFUSED = 0xE0603014;    // the dialog answered "refused"
constexpr uint32_t KV_ERR_SLOT_NO_CERT = KV_ERR_TOK_NO_CERT;
constexpr uint32_t KV_ERR_SLOT_FP_ENROLLED = KV_ERR_TOK_APP_EXISTS;     // finger already enrolled
constexpr uint32_t KV_ERR_SLOT_DEC_MEMORY = KV_ERR_TOK_NO_LIST_MEMORY;  // no memory to decrypt
constexpr uint32_t KV_ERR_SLOT_NOT_LOGGED_IN = KV_ERR_SW_NOT_LOGGED_IN;
constexpr uint32_t KV_ERR_SLOT_NOT_LOADED = KV_ERR_RESOURCE;    // no SlotClientInit, or after Final
constexpr uint32_t KV_ERR_SLOT_NO_ENTRY = 0xE0603FFF;           // the slot table's entry is null
constexpr uint32_t KV_ERR_SLOT_NO_MATCH = KV_ERR_THREAD_START;  // a chosen text names no token
// A token answer of status 6984 under the PIN operations, as the edition reports it.
constexpr uint32_t KV_ED_PIN_REFUSED = KV_ERR_SW_AUTH_FAILED;
// The PKCS#11 provider: a public key's identifier digest could not be made.
constexpr uint32_t KV_ERR_P11_HASH_FAILED = KV_ERR_TOK_SM2_PARTIAL;

// The UI client (token/uiclient) and the UI program.
constexpr uint32_t UI_ERR_OFF = KV_ERR_THREAD_START;  // the UI is switched off
constexpr uint32_t UI_ERR_NO_MEMORY = KV_ERR_NO_MEMORY;
constexpr uint32_t UI_ERR_NAME_LENGTH = KV_ERR_INVALID_LENGTH;  // token name or reply too long
constexpr uint32_t UI_ERR_BUFFER_SMALL = KV_ERR_BUFFER_TOO_SMALL;
constexpr uint32_t UI_ERR_BAD_ARGUMENT = KV_ERR_SLOT_BAD_ARG;
constexpr uint32_t UI_ERR_BAD_HANDLE = KV_ERR_SLOT_BAD_HANDLE;
constexpr uint32_t UI_ERR_CANCELLED = KV_ERR_TOK_CANCELLED;
constexpr uint32_t UI_ERR_FAILED = KV_ERR_TOK_NO_DIALOG;
constexpr uint32_t UI_ERR_REFUSED = KV_ERR_SLOT_UI_REFUSED;
constexpr uint32_t UI_ERR_HELP_DOCUMENT = KV_ERR_UI_BASE;  // the help document did not open
