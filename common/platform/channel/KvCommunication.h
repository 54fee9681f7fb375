#pragma once
// Named request/response channels between the user's processes, over shared memory.
//
// A server serves a channel by its name; a client connects to the name, writes a request and
// waits for the reply. The server proves that it is alive by a heartbeat (the connected event,
// set every 10 ms): a client that misses it for 500 ms reports the server gone. A channel
// carries one request at a time (the channel mutex), whatever the number of clients; the
// bytes are opaque to it.
//
// Objects of a channel named N: shared memory N (a 256-byte header, then the data area), the
// mutex N + "_Mutex_Communication", and the events N + "_Event_Request", "_Event_Response" and
// "_Event_Connected", each followed by "." and the channel's salt in hexadecimal. They belong
// to the user who runs the processes (see KvEvent.h, KvShareMem.h), and they last while any
// process holds the channel open, so a server that restarts under the same name serves its old
// clients' handles again. The salt is drawn by the server that finds the memory new and is kept
// in the user's own memory: the events' keys, which any user can read from the system's list of
// semaphore sets while they exist, say nothing of the keys of the channel's next life, so no
// one can hold sets ready under them.
//
// Each request carries a number that its reply repeats, so a reply that a client gave up on
// (it timed out or died) is never taken for the next client's.
//
// The functions never let a C++ exception out: an unexpected one gives 0xE0FFFFFF, lack of
// memory KV_ERR_NO_MEMORY. After fork() a child starts with no channel open.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/base/KvTypes.h"

using KvCommHandle = void*;

// The signal word of a reply.
enum EN_COMMUNICATION_SIGNAL : uint32_t {
    COMM_SIGNAL_NONE = 0,
    COMM_SIGNAL_DEFAULT = 2,  // an empty default reply
    COMM_SIGNAL_UI = 3,       // the UI service program's replies
};

constexpr uint32_t KV_COMM_MODE_PLAIN = 1;
constexpr uint32_t KV_COMM_MODE_SECURITY = 2;  // the security flag goes to every object made

constexpr uint32_t KV_COMM_NAME_SIZE = 260;  // name buffer, NUL included
constexpr uint32_t KV_COMM_HEADER_SIZE = 256;
constexpr uint32_t KV_COMM_HEARTBEAT_MS = 10;
constexpr uint32_t KV_COMM_PROBE_MS = 500;           // longest wait for one heartbeat
constexpr uint32_t KV_COMM_LISTEN_MS = 20;           // one KvCommListen wait
constexpr uint32_t KV_COMM_DEFAULT_LIMIT_MS = 5000;  // KvCommCommit's overall limit

constexpr uint32_t KV_COMM_SALT_SIZE = 16;

constexpr uint32_t KV_COMM_DIRECTION_REQUEST = 0;
constexpr uint32_t KV_COMM_DIRECTION_REPLY = 1;
constexpr uint32_t KV_COMM_KIND_REQUEST = 2;

// At offset 0 of the channel's shared memory; u32 fields in the machine's (little-endian)
// order, everything not named zero.
struct BlkShmCommHeaderTag {
    uint32_t direction;  // KV_COMM_DIRECTION_*
    uint32_t signal;     // reply: the server's signal
    uint32_t kind;       // request: KV_COMM_KIND_REQUEST; reply: 0
    uint32_t reserved0;
    uint32_t length;    // data bytes (reply: 0 when it had none or did not fit)
    uint32_t offset;    // KV_COMM_HEADER_SIZE, or 0 without data
    uint32_t sequence;  // request number, repeated by its reply; never 0
    uint32_t reserved[53];
    uint8_t eventSalt[KV_COMM_SALT_SIZE];  // never 0 once a server made the channel's events
};
static_assert(sizeof(BlkShmCommHeaderTag) == KV_COMM_HEADER_SIZE, "header layout");

struct BlkCommShmInitParamTag {
    uint8_t unused[264];
    char name[KV_COMM_NAME_SIZE];  // NUL-terminated, at most 259 bytes
    uint32_t dataSize;             // the data area; the shared memory is 256 bytes more
};

// Zero-filled by the caller, then mode, name and data size set.
struct BlkCommInitParamTag {
    uint32_t mode;  // KV_COMM_MODE_*
    BlkCommShmInitParamTag shm;
    uint32_t securityFlag;  // mode 2 only; any value but 0 is refused
    char securityText[256];
};
static_assert(sizeof(BlkCommInitParamTag) == 792, "parameter layout");

struct BlkCommNotifyDataTag {
    uint32_t signal;
    const void* data;
    uint32_t length;
};

// Serves the channel: makes its objects and starts the heartbeat. A name this process
// already has open gives its handle.
uint32_t KvCommConnectAsServer(const BlkCommInitParamTag* param, KvCommHandle* handle);
// Connects as a client and waits up to `milliseconds` for the heartbeat. A name nobody holds
// open: KV_ERR_NOT_EXIST at once; no heartbeat: the wait's KV_ERR_TIMEOUT, nothing kept. A
// name this process already has open uses that record (kept on a time-out).
uint32_t KvCommConnect(const BlkCommInitParamTag* param, uint32_t milliseconds,
                       KvCommHandle* handle);
// Closes this process's side (a server first stops its heartbeat) and forgets the handle.
uint32_t KvCommDisconnect(KvCommHandle handle);

// Sends `length` bytes and waits for the reply, at most KV_COMM_DEFAULT_LIMIT_MS in all.
// The reply goes to `reply` (may be the request's buffer; null: not read); its length is
// agreed between the two sides. Results: KV_ERR_INVALID_LENGTH for a request longer than
// the channel; KV_ERR_PEER_GONE when the heartbeat stops (within about a second) or for a
// handle this process does not hold; KV_ERR_TIMEOUT when the limit ran out;
// KV_ERR_BUFFER_TOO_SMALL for a reply longer than the capacity (nothing copied). A request
// given up on (time-out, server gone) is wiped from the channel unless the server has
// already replaced it.
uint32_t KvCommCommit(KvCommHandle handle, const void* data, uint32_t length, void* reply,
                      uint32_t capacity);
// The same with the caller's overall limit in milliseconds (above 0).
uint32_t KvCommCommitEx(KvCommHandle handle, const void* data, uint32_t length, void* reply,
                        uint32_t capacity, uint32_t limitMs);

// Server: waits up to 20 ms for a request and copies it out; *length is the capacity on
// input and the request's length on output. No request: KV_ERR_TIMEOUT (call again); a
// request longer than the capacity: KV_ERR_BUFFER_TOO_SMALL, its length in *length, nothing
// copied and its data cleared from the channel; it is still to be answered by KvCommNotify.
uint32_t KvCommListen(KvCommHandle handle, void* buffer, uint32_t* length);
// Server: answers the request last listened to. A reply that does not fit the channel goes
// without data. KV_ERR_PEER_GONE when that request's client gave up meanwhile (the reply is
// dropped, the channel is left to the next request).
uint32_t KvCommNotify(KvCommHandle handle, const BlkCommNotifyDataTag* reply);

// Resets the connected event and waits up to 500 ms for a heartbeat; *connected is 1 when
// one came. The result is the wait's.
uint32_t KvCommIsConnected(KvCommHandle handle, EnBool* connected);

// Waits up to `limitMs` for a reply without sending a request: takes whatever reply is in
// place (for instance one whose client gave up), copies it to `buffer` (null: not read) and
// reports its signal. No reply in time: KV_ERR_TIMEOUT; a reply longer than the capacity:
// KV_ERR_BUFFER_TOO_SMALL (nothing copied).
uint32_t KvCommWaitForSignal(KvCommHandle handle, uint32_t* signal, uint32_t limitMs, void* buffer,
                             uint32_t capacity);
