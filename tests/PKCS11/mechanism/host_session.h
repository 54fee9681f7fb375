#pragma once
// A session without a token, as the operation layer sees it: session objects only, the seven
// operation contexts, and keys created from templates as C_CreateObject would.

#include <gtest/gtest.h>

#include "p11/object/P11Object.h"
#include "p11/mechanism/P11OpDispatch.h"
#include "p11_template.h"

struct HostSession {
    P11SessionObjects objects;
    P11ObjectScope scope;
    P11OpSession op;
    P11OpContexts ops;

    HostSession() {
        scope.state = CKS_RW_USER_FUNCTIONS;
        scope.session = &objects;
        scope.slotSessions = {&objects};
        op.objects = &scope;
    }
    CK_OBJECT_HANDLE Create(Tmpl tmpl) {
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(P11Rc::Ok(), P11ObjectCreate(scope, tmpl.data(), tmpl.size(), &handle));
        return handle;
    }
    // A secret key of `type` with `value`, allowed every use unless told otherwise.
    CK_OBJECT_HANDLE SecretKey(CK_KEY_TYPE type, const std::vector<uint8_t>& value,
                               bool uses = true) {
        return Create(Tmpl()
                          .Ulong(CKA_CLASS, CKO_SECRET_KEY)
                          .Ulong(CKA_KEY_TYPE, type)
                          .Bytes(CKA_VALUE, value)
                          .Bool(CKA_ENCRYPT, uses)
                          .Bool(CKA_DECRYPT, uses)
                          .Bool(CKA_WRAP, uses)
                          .Bool(CKA_UNWRAP, uses)
                          .Bool(CKA_EXTRACTABLE, true));
    }
};
