#pragma once
// A slot as the object operations see it: sessions with their object lists and the slot's
// token storage.

#include <memory>
#include <vector>

#include "p11/object/P11Object.h"
#include "mem_token_store.h"

struct FakeSlot {
    explicit FakeSlot(size_t sessionCount = 1) {
        for (size_t i = 0; i < sessionCount; ++i) {
            sessions.push_back(std::make_unique<P11SessionObjects>());
        }
    }
    P11ObjectScope Scope(size_t session = 0, CK_STATE state = CKS_RW_USER_FUNCTIONS) {
        P11ObjectScope s;
        s.state = state;
        s.session = sessions.at(session).get();
        for (auto& o : sessions) {
            s.slotSessions.push_back(o.get());
        }
        s.token = &token;
        return s;
    }

    std::vector<std::unique_ptr<P11SessionObjects>> sessions;
    MemTokenStore token;
};
