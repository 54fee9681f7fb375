/*
 * Connects to the main channel on construction and swaps session control messages there.
 * OpenSession sends a start message, connects to the channel its reply names and stores the
 * session id; Exchange then stamps that id on the record, encrypts it unless told not to, commits
 * it and decrypts the answer in the same buffer. A connect that fails leaves its handle null and
 * the calls that need the handle return false, so OpenSession has to succeed before Exchange can.
 */
#include "ui_test_client.h"

#include <unistd.h>

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/channel/uiprotocol/KvUiRecord.h"

namespace uitest {

std::unique_ptr<tagBlkUiParam> NewRecord(uint32_t code, uint32_t async) {
    auto record = std::make_unique<tagBlkUiParam>();
    std::memset(record.get(), 0, sizeof *record);
    record->code = code;
    record->async = async;
    return record;
}

TestClient::TestClient(const std::string& mainChannel) {
    BlkCommInitParamTag param;
    if (UiChannelParam(mainChannel.c_str(), &param) &&
        KvCommConnect(&param, 2000, &main_) != KV_OK) {
        main_ = nullptr;
    }
}

TestClient::~TestClient() {
    if (session_ != nullptr) {
        KvCommDisconnect(session_);
    }
    if (main_ != nullptr) {
        KvCommDisconnect(main_);
    }
}

bool TestClient::Control(uint32_t type, uint32_t sessionId, BlkUiSessionCtrlTag* reply) {
    std::memset(reply, 0, sizeof *reply);
    reply->type = type;
    reply->sessionId = sessionId;
    reply->clientPid = static_cast<uint32_t>(getpid());
    if (main_ == nullptr ||
        KvCommCommit(main_, reply, sizeof *reply, reply, sizeof *reply) != KV_OK) {
        return false;
    }
    // Kept from any reply that arrived, even one whose result refuses the request.
    serverPid_ = reply->serverPid;
    return true;
}

bool TestClient::RawControl(const void* message, uint32_t size, BlkUiSessionCtrlTag* reply) {
    return main_ != nullptr && KvCommCommit(main_, message, size, reply, sizeof *reply) == KV_OK;
}

bool TestClient::OpenSession(uint32_t sessionId) {
    BlkUiSessionCtrlTag reply;
    if (!Control(UI_SESSION_START, sessionId, &reply) || reply.result != UI_SESSION_RESULT_OK) {
        return false;
    }
    // Ends the name inside its array before it is read as a C string, whatever the server put
    // there.
    reply.channelName[KV_UI_SESSION_NAME_MAX] = '\0';
    BlkCommInitParamTag param;
    if (!UiChannelParam(reply.channelName, &param) ||
        KvCommConnect(&param, 500, &session_) != KV_OK) {
        session_ = nullptr;
        return false;
    }
    sessionId_ = sessionId;
    sessionChannel_ = reply.channelName;
    return true;
}

bool TestClient::Exchange(tagBlkUiParam* record, uint32_t limitMs, bool protect) {
    record->sessionId = sessionId_;
    record->sessionId2 = sessionId_;
    // With protect false the record goes out as given, apart from the two session ids, yet the
    // reply still passes through UiParamDec.
    if (protect && (UiEnsureSeed(record) != KV_OK || UiParamEnc(record) != KV_OK)) {
        return false;
    }
    if (session_ == nullptr || KvCommCommitEx(session_, record, sizeof *record, record,
                                              sizeof *record, limitMs) != KV_OK) {
        return false;
    }
    return UiParamDec(record) == KV_OK;
}

}  // namespace uitest
