// A stand-in for the UI service program, serving the real protocol without dialogs: every
// dialog request is answered at once with made-up answer fields, asynchronous ones after one
// poll (a confirm dialog runs until it is terminated). Modes: "answer"; "vanish" (ends without
// answering when a dialog request comes); "forge" (answers with a reply whose authentication does
// not hold).
//
// Usage: fake_ui_server <main channel> <mode>.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/ipc/KvCommon.h"
#include "platform/channel/KvCommunication.h"
#include "crypto/rand/KvRandom.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace {

std::string g_mode;

// A value word of 99 (message value, verify value) makes the user cancel.
constexpr uint32_t kCancelValue = 99;

void Answer(tagBlkUiParam* r, const std::string& channel) {
    const uint32_t code = r->code;
    r->status = UI_STATUS_OK;
    if ((code == UI_REQ_MESSAGE && UiGetU32(r, UiOff::kMsgValue) == kCancelValue) ||
        (code == UI_REQ_VERIFY_PIN && UiGetU32(r, UiOff::kVerifyValue) == kCancelValue)) {
        r->status = UI_STATUS_CANCELLED;
        return;
    }
    switch (code) {
        case UI_REQ_VERIFY_PIN:
        case UI_REQ_GET_PIN_CONFIRM:
            UiPutPinField(r, UiOff::kVerifyPin, "pin-1");
            break;
        case UI_REQ_MESSAGE:
            UiSetU32(r, UiOff::kMsgAnswer, UiGetU32(r, UiOff::kMsgValue) + 1);
            break;
        case UI_REQ_CHANGE_PIN:
        case UI_REQ_FORCE_CHANGE_PIN:
            UiPutPinField(r, UiOff::kChangeOldPin, "old-5");
            UiPutPinField(r, UiOff::kChangeNewPin, "new-5");
            break;
        case UI_REQ_UNBLOCK_PIN:
            UiPutPinField(r, UiOff::kUnblockAdminPin, "admin-7");
            UiPutPinField(r, UiOff::kUnblockUserPin, "user-7");
            break;
        case UI_REQ_CHANGE_LABEL:
            UiPutLabelField(r, UiOff::kLabelText, "label-8");
            UiPutPinField(r, UiOff::kLabelPin, "pin-8");
            break;
        case UI_REQ_SELECT_TOKEN:
            std::strcpy(reinterpret_cast<char*>(r) + UiOff::kSelectChosen, "token-9");
            break;
        case UI_REQ_REMOTE_UNBLOCK:
            std::memset(reinterpret_cast<uint8_t*>(r) + UiOff::kRemoteData, 0xC5, 20);
            UiSetU32(r, UiOff::kRemoteDataLength, 20);
            UiPutPinField(r, UiOff::kRemotePin, "pin-C");
            break;
        case UI_REQ_CONFIRM:
            r->status = UI_STATUS_RUNNING;  // ends only when it is terminated
            break;
        case UI_REQ_KEYGEN_NOTICE:
        case UI_REQ_SET_LANGUAGE:
            r->status = UI_STATUS_CANCELLED;
            break;
        default:
            r->status = UI_STATUS_NONE;
            break;
    }
    // The session's channel travels back in the part nobody encrypts.
    std::snprintf(r->tokenName, sizeof r->tokenName, "%s", channel.c_str());
}

void ServeSession(KvCommHandle handle, std::string channel) {
    tagBlkUiParam request;
    tagBlkUiParam reply;
    tagBlkUiParam dialog;  // the asynchronous dialog's record
    bool running = false;
    uint32_t polls = 0;
    for (;;) {
        uint32_t length = sizeof request;
        if (KvCommListen(handle, &request, &length) != KV_OK) {
            continue;
        }
        std::memset(&reply, 0, sizeof reply);
        if (request.encrypted == 1 && UiParamDec(&request) == KV_OK) {
            std::memcpy(&reply, &request, sizeof reply);
            if (request.code >= UI_REQ_VERIFY_PIN && g_mode == "vanish") {
                _exit(0);
            }
            if (request.code == UI_REQ_GET_STATUS) {
                if (running) {
                    std::memcpy(&reply, &dialog, sizeof reply);
                    reply.status = ++polls < 2 ? UI_STATUS_RUNNING : dialog.status;
                } else {
                    reply.status = UI_STATUS_NONE;
                }
            } else if (request.code == UI_REQ_TERMINATE || request.code == UI_REQ_UPDATE) {
                running = running && request.code == UI_REQ_UPDATE;
                reply.status = UI_STATUS_OK;
            } else if (request.async == 1) {
                std::memcpy(&dialog, &request, sizeof dialog);
                Answer(&dialog, channel);
                running = true;
                polls = 0;
                reply.status = UI_STATUS_RUNNING;
            } else {
                Answer(&reply, channel);
            }
            if (reply.status != UI_STATUS_NONE || request.code >= UI_REQ_VERIFY_PIN) {
                reply.encrypted = 0;
                UiParamEnc(&reply);
                if (g_mode == "forge") {
                    reply.payload[7] ^= 1;
                }
            }
        }
        const BlkCommNotifyDataTag answer{COMM_SIGNAL_UI, &reply, sizeof reply};
        KvCommNotify(handle, &answer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    g_mode = argv[2];
    KvCommonLibInit();
    BlkCommInitParamTag param;
    KvCommHandle main = nullptr;
    if (!UiChannelParam(argv[1], &param) || KvCommConnectAsServer(&param, &main) != KV_OK) {
        return 1;
    }
    for (;;) {
        BlkUiSessionCtrlTag message;
        uint32_t length = sizeof message;
        if (KvCommListen(main, &message, &length) != KV_OK) {
            continue;
        }
        message.result = UI_SESSION_RESULT_NONE;
        message.serverPid = static_cast<uint32_t>(getpid());
        if (message.type == UI_SESSION_START) {
            char name[64];
            KvGenUuid(name, sizeof name);
            BlkCommInitParamTag sessionParam;
            KvCommHandle session = nullptr;
            if (UiChannelParam(name, &sessionParam) &&
                KvCommConnectAsServer(&sessionParam, &session) == KV_OK) {
                std::thread(ServeSession, session, std::string(name)).detach();
                std::snprintf(message.channelName, sizeof message.channelName, "%s", name);
                message.result = UI_SESSION_RESULT_OK;
            }
        }
        const BlkCommNotifyDataTag answer{COMM_SIGNAL_UI, &message, sizeof message};
        KvCommNotify(main, &answer);
    }
}
