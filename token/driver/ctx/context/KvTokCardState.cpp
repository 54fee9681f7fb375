// This process's proofs on its application sessions, the marks that tell other processes of the
// user about them, and logging an application out on the card where no proof stands behind its
// verified state.

#include "driver/ctx/context/KvTokCardState.h"

#include <cstddef>

#include "driver/device/KvApduPin.h"

namespace {

BlkTokenAppSessTag* SessionOf(BlkTokenCtxTag* ctx, uint32_t session) {
    return session < KV_TOK_PSEUDO_APP && ctx->apps[session].openCount != 0 ? &ctx->apps[session]
                                                                            : nullptr;
}

// The shared record's position, its mark; KV_TOK_PSEUDO_APP for none.
uint32_t MarkOf(const BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* record) {
    if (record == nullptr) {
        return KV_TOK_PSEUDO_APP;
    }
    const ptrdiff_t at = record - ctx->cache->apps;
    return at >= 0 && at < static_cast<ptrdiff_t>(KV_TOK_PSEUDO_APP) ? static_cast<uint32_t>(at)
                                                                     : KV_TOK_PSEUDO_APP;
}

// Takes the record's mark for a session that now holds a proof.
void HoldMark(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record) {
    const uint32_t mark = MarkOf(ctx, record);
    if (mark != KV_TOK_PSEUDO_APP && UnixShmMarkHold(ctx->shm, mark, true) == 0) {
        record->proven = 1;
    }
}

// Lets go of the record's mark for a session whose proofs went: true when no other process of the
// user holds it, so that no proof stands behind a verified state of the application any more.
bool LetGoMark(BlkTokenCtxTag* ctx, BlkTokenAppRecTag* record) {
    const uint32_t mark = MarkOf(ctx, record);
    if (mark == KV_TOK_PSEUDO_APP) {
        return false;
    }
    (void)UnixShmMarkHold(ctx->shm, mark, false);
    if (UnixShmMarkHeldByOther(ctx->shm, mark)) {
        return false;
    }
    record->proven = 0;
    return true;
}

bool OpenOnCard(const BlkTokenAppRecTag& record) {
    return record.name[0] != '\0' && record.openCount != 0 &&
           (record.state & KV_TOK_APP_CLOSED) == 0;
}

}  // namespace

void KvTokNoteProof(BlkTokenCtxTag* ctx, uint32_t session, uint32_t rights, uint32_t rc) {
    BlkTokenAppSessTag* s = SessionOf(ctx, session);
    if (s == nullptr || rights == 0) {
        return;
    }
    const uint32_t before = s->proofs;
    s->proofs = rc == 0 ? before | rights : before & ~rights;
    if (before == 0 && s->proofs != 0) {
        HoldMark(ctx, KvTokAppRecFind(ctx, s->name));
    } else if (before != 0 && s->proofs == 0) {
        (void)LetGoMark(ctx, KvTokAppRecFind(ctx, s->name));
    }
}

uint32_t KvTokLogoutApp(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app) {
    // The card forgets every PIN of the application, this process's too.
    KvTokNoteProof(ctx, session, KV_TOK_RIGHTS_ANYONE, 1);
    return KvApduLogout(ctx->deviceId, app->appId);
}

uint32_t KvTokGuardRights(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app,
                          uint32_t rights) {
    // The device-level session names no application to log out.
    const BlkTokenAppSessTag* s = SessionOf(ctx, session);
    if (rights == KV_TOK_RIGHTS_ANYONE || s == nullptr || (s->proofs & rights) != 0) {
        return 0;
    }
    return KvTokLogoutApp(ctx, session, app);
}

uint32_t KvTokGuardCreate(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app) {
    // The first word of the application's open answer.
    return KvTokGuardRights(ctx, session, app, app->openFirstWord);
}

void KvTokProofsClose(BlkTokenCtxTag* ctx, BlkTokenAppSessTag* session, BlkTokenAppRecTag* record,
                      bool stillOpen) {
    if (session->proofs == 0 || record == nullptr) {
        return;
    }
    session->proofs = 0;
    if (LetGoMark(ctx, record) && stillOpen) {
        (void)KvApduLogout(ctx->deviceId, record->appId);
    }
}

void KvTokProofsSweep(BlkTokenCtxTag* ctx) {
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        BlkTokenAppRecTag& record = ctx->cache->apps[i];
        if (record.proven == 0) {
            continue;
        }
        const BlkTokenAppSessTag* own = KvTokAppSessFind(ctx, record.name);
        if ((own != nullptr && own->proofs != 0) || UnixShmMarkHeldByOther(ctx->shm, i)) {
            continue;
        }
        if (!OpenOnCard(record) || KvApduLogout(ctx->deviceId, record.appId) == 0) {
            record.proven = 0;
        }
    }
}
