// What the UI client takes from the UI program: a session-control reply and a request-record
// reply of any content. Only a reply that names a channel within its field is taken as a
// session, and only a verified (or plain failure) reply is accepted, decrypted.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/channel/uiprotocol/KvUiRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BlkUiSessionCtrlTag ctrl;
    std::memset(&ctrl, 0, sizeof ctrl);
    std::memcpy(&ctrl, data, size < sizeof ctrl ? size : sizeof ctrl);
    char name[KV_UI_SESSION_NAME_MAX + 1];
    if (UiCtrlReplyChannel(&ctrl, name)) {
        const size_t length = std::strlen(name);
        if (ctrl.result != UI_SESSION_RESULT_OK || length == 0 || length > KV_UI_SESSION_NAME_MAX ||
            std::memcmp(name, ctrl.channelName, length) != 0) {
            std::abort();
        }
    }

    tagBlkUiParam record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    const uint32_t wasEncrypted = record.encrypted;
    if (UiAcceptReply(&record)) {
        if (record.status == UI_STATUS_NONE || record.encrypted != 0 ||
            (wasEncrypted == 0 && record.status != UI_STATUS_FAILED)) {
            std::abort();
        }
    }
    return 0;
}
