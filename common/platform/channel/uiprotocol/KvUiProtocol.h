#pragma once
// What the token library and the UI service program exchange: the session-control message of
// the UI program's main channel, the 4,096-byte request record of a session channel, the
// request codes, the reply statuses and where each request keeps its data in the record.
//
// Both programs include this header, so the layout below is the wire format: integers are
// little-endian (the machine's order) and every offset is fixed. Offsets of request data are
// counted from the start of the record; the payload (312 to 3415) is the only part that is
// encrypted on the channel (KvUiRecord.h).
//
// Channels: the main channel is named by the edition's product id in upper-case hex followed
// by "_Korvanite", "@" and the display the program shows on (KvUiDisplay.h), at
// most KV_UI_MAIN_CHANNEL_MAX characters, which the program takes as its first argument; each
// session has a channel of its own named by a fresh identifier. Both carry at most 4,096
// bytes, and every reply carries the channel signal COMM_SIGNAL_UI.

#include <cstddef>
#include <cstdint>

constexpr uint32_t KV_UI_CHANNEL_SIZE = 4096;
constexpr char KV_UI_MAIN_CHANNEL_SUFFIX[] = "_Korvanite";
constexpr uint32_t KV_UI_MAIN_CHANNEL_MAX = 127;
constexpr const char* KV_UI_PROGRAM_NAME = "KvVELTOExtUI";

// ---------------------------------------------------------------------------------------------
// Session control (main channel)

enum EnUiSessionCtrlType : uint32_t {
    UI_SESSION_START = 1,
    UI_SESSION_FINISH = 2,
};

// `result` of a reply.
constexpr uint32_t UI_SESSION_RESULT_NONE = 0;    // unknown type
constexpr uint32_t UI_SESSION_RESULT_FAILED = 1;  // no session could be made
constexpr uint32_t UI_SESSION_RESULT_OK = 2;

constexpr uint32_t KV_UI_SESSION_NAME_MAX = 255;  // longest session channel name

struct BlkUiSessionCtrlTag {
    uint32_t type;           // EnUiSessionCtrlType; the reply repeats it
    uint32_t result;         // 0 in requests
    uint32_t sessionId;      // the requesting thread; the reply repeats it
    char channelName[1024];  // reply to an accepted start: the session channel, NUL-terminated
    uint32_t serverPid;      // reply: the UI program's process
    uint32_t clientPid;      // start request: the requesting process
};
static_assert(sizeof(BlkUiSessionCtrlTag) == 1044, "session-control message layout");
static_assert(offsetof(BlkUiSessionCtrlTag, serverPid) == 1036, "session-control layout");

// ---------------------------------------------------------------------------------------------
// The request record (session channel)

enum EnUiRequestCode : uint32_t {
    UI_REQ_UPDATE = 1,      // hand new data to the session's running dialog
    UI_REQ_TERMINATE = 2,   // close and delete the running dialog
    UI_REQ_GET_STATUS = 3,  // the running dialog's answer so far
    UI_REQ_VERIFY_PIN = 0x10001,
    UI_REQ_GET_PIN_CONFIRM = 0x10002,
    UI_REQ_MESSAGE = 0x10003,
    UI_REQ_CONFIRM = 0x10004,
    UI_REQ_CHANGE_PIN = 0x10005,
    UI_REQ_FORCE_CHANGE_PIN = 0x10006,
    UI_REQ_UNBLOCK_PIN = 0x10007,
    UI_REQ_CHANGE_LABEL = 0x10008,
    UI_REQ_SELECT_TOKEN = 0x10009,
    UI_REQ_SET_LANGUAGE = 0x1000A,
    UI_REQ_KEYGEN_NOTICE = 0x1000B,
    UI_REQ_REMOTE_UNBLOCK = 0x1000C,
};

enum EnUiReplyStatus : uint32_t {
    UI_STATUS_NONE = 0,        // requests; replies that handled nothing
    UI_STATUS_FAILED = 1,      // an asynchronous dialog did not start; no session on the client
    UI_STATUS_OK = 2,          // confirmed (OK or Yes); control request done
    UI_STATUS_PREPARED = 3,    // client: session ready, asynchronous request not yet sent
    UI_STATUS_RUNNING = 4,     // asynchronous dialog started or still open
    UI_STATUS_CANCELLED = 5,   // cancelled, closed by the user, or stopped
    UI_STATUS_NO_SESSION = 7,  // client: the polled record has no session
    UI_STATUS_REFUSED = 8,     // final answer of a refused request
};

constexpr uint32_t KV_UI_SEED_SIZE = 16;
constexpr uint32_t KV_UI_AUTH_SIZE = 256;
constexpr uint32_t KV_UI_PAYLOAD_OFFSET = 312;
constexpr uint32_t KV_UI_PAYLOAD_SIZE = 3104;
constexpr uint32_t KV_UI_TOKEN_NAME_MAX = 512;

struct tagBlkUiParam {
    uint32_t status;      // EnUiReplyStatus; 0 in requests
    uint32_t code;        // EnUiRequestCode
    uint32_t async;       // 1: the request returns at once and the requester polls
    uint32_t sessionId;   // the session (requesting thread) the record belongs to
    uint32_t sessionId2;  // the same again
    uint32_t pinEntry;    // set by the token library for PIN requests; not read by the UI program
    uint8_t keySeed[KV_UI_SEED_SIZE];    // seed of the payload key; all zero: none chosen yet
    uint8_t authBlock[KV_UI_AUTH_SIZE];  // authentication of seed and ciphertext, zero after it
    uint32_t encrypted;                  // 1 while the payload is encrypted
    uint8_t reserved0[12];
    uint8_t payload[KV_UI_PAYLOAD_SIZE];
    uint8_t reserved1[166];
    uint16_t nameLength;  // of tokenName, at most 512
    char tokenName[KV_UI_TOKEN_NAME_MAX];
};
static_assert(sizeof(tagBlkUiParam) == KV_UI_CHANNEL_SIZE, "request record layout");
static_assert(offsetof(tagBlkUiParam, keySeed) == 24, "request record layout");
static_assert(offsetof(tagBlkUiParam, encrypted) == 296, "request record layout");
static_assert(offsetof(tagBlkUiParam, payload) == KV_UI_PAYLOAD_OFFSET, "request record layout");
static_assert(offsetof(tagBlkUiParam, nameLength) == 3582, "request record layout");

// A PIN field: 33 bytes of NUL-terminated text, then its u32 length. A label field: 65 bytes
// of text, then its u32 length.
constexpr uint32_t KV_UI_PIN_TEXT_SIZE = 33;
constexpr uint32_t KV_UI_PIN_FIELD_SIZE = KV_UI_PIN_TEXT_SIZE + 4;
constexpr uint32_t KV_UI_LABEL_TEXT_SIZE = 65;
constexpr uint32_t KV_UI_LABEL_FIELD_SIZE = KV_UI_LABEL_TEXT_SIZE + 4;

// Where each request keeps its data (record offsets; "in" written by the token library, "out"
// by the UI program).
namespace UiOff {
// UI_REQ_VERIFY_PIN
constexpr uint32_t kVerifyMin = 312, kVerifyMax = 316;        // in
constexpr uint32_t kVerifyValue = 357, kVerifyPinType = 361;  // in, not read by the UI program
constexpr uint32_t kVerifyPin = 320;                          // out: PIN field
// UI_REQ_GET_PIN_CONFIRM
constexpr uint32_t kNewPinMin = 312, kNewPinMax = 316, kNewPinMode = 361;  // in
constexpr uint32_t kNewPin = 320;                                          // out: PIN field
// UI_REQ_MESSAGE
constexpr uint32_t kMsgCode = 312, kMsgValue = 316;            // in
constexpr uint32_t kMsgParams = 320, kMsgParamsLength = 1344;  // in, not read by the UI program
constexpr uint32_t kMsgParamsSize = 1024;
constexpr uint32_t kMsgAnswer = 1348;      // in 0, out: the answer word
constexpr uint32_t kMsgCallerSize = 1040;  // what the token library sends
// UI_REQ_CONFIRM
constexpr uint32_t kConfirmKind = 312, kConfirmClosable = 316, kConfirmDeadline = 320;
constexpr uint32_t kConfirmValue = 324, kConfirmCount = 328, kConfirmCountdown = 3412;
// UI_REQ_CHANGE_PIN, UI_REQ_FORCE_CHANGE_PIN
constexpr uint32_t kChangePinType = 312, kChangeMin = 316, kChangeMax = 320;  // in
constexpr uint32_t kChangeOldPin = 324, kChangeNewPin = 361;                  // out: PIN fields
// UI_REQ_UNBLOCK_PIN
constexpr uint32_t kUnblockMin = 312, kUnblockMax = 316;            // in (user limits)
constexpr uint32_t kUnblockAdminMin = 394, kUnblockAdminMax = 398;  // in, not read
constexpr uint32_t kUnblockAdminPin = 320, kUnblockUserPin = 357;   // out: PIN fields
// UI_REQ_CHANGE_LABEL
constexpr uint32_t kLabelPinMin = 312, kLabelPinMax = 316;  // in; both 0: no PIN is asked
constexpr uint32_t kLabelMin = 320, kLabelMax = 324;        // in
constexpr uint32_t kLabelText = 328, kLabelPin = 397;       // out: label field, PIN field
// UI_REQ_SELECT_TOKEN
constexpr uint32_t kSelectList = 312, kSelectListSize = 2048;
constexpr uint32_t kSelectChosen = 2360, kSelectChosenSize = 260;
// UI_REQ_SET_LANGUAGE, UI_REQ_KEYGEN_NOTICE
constexpr uint32_t kLanguage = 312, kNoticeValue = 312;
// UI_REQ_REMOTE_UNBLOCK
constexpr uint32_t kRemoteMin = 316, kRemoteMax = 320;           // in
constexpr uint32_t kRemoteData = 324, kRemoteDataSize = 2048;    // out
constexpr uint32_t kRemoteDataLength = 2372, kRemotePin = 2376;  // out
}  // namespace UiOff
