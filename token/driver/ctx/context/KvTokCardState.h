#pragma once
// The card's verified state and the sessions that verified it. The card keeps one security state
// per open application for every program that reaches it: a PIN that one process verified lets
// any other process's commands through, whoever runs it (another user, root, a sandbox), for as
// long as the card keeps the application open. So:
// - each process notes which PINs it verified itself on an application (its session's proofs);
// - before a command that only a verified PIN lets through, a process without such a proof of its
//   own logs the application out on the card (80 1C): the command then meets the card's state as
//   this process left it. Other users, root and sandboxes run this library too and share none of
//   the user's cache, so nothing here depends on it;
// - a process with a proof holds the shared cache's mark of the application's record (the
//   record's position; UnixShmMarkHold) and the record says so (`proven`): when the last process
//   of the user holding it closes the application, or is found gone (its mark free, at any
//   process's next acquisition), the application is logged out on the card.
// A process with a proof whose state another process cleared presents its cached PIN again (the
// slot layer's retry).
//
// Used under the device's lock, on the process's token context.

#include <cstdint>

#include "driver/ctx/context/KvTokCtx.h"

// Rights words of applications and files: the PINs whose verification opens a command.
constexpr uint32_t KV_TOK_RIGHTS_ADMIN = 0x01;
constexpr uint32_t KV_TOK_RIGHTS_USER = 0x10;
constexpr uint32_t KV_TOK_RIGHTS_ANYONE = 0xFF;

// Notes the result of this process's verification on a session's application: rc 0 proves the
// PIN of `rights` (KV_TOK_RIGHTS_USER or KV_TOK_RIGHTS_ADMIN), anything else leaves the card's
// state for that PIN unknown to this process, so its proof goes.
void KvTokNoteProof(BlkTokenCtxTag* ctx, uint32_t session, uint32_t rights, uint32_t rc);
// Logs the session's application out on the card (80 1C); this process's proofs on it go.
uint32_t KvTokLogoutApp(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app);
// Before a command that the card lets through for `rights`: when they are not everyone's and this
// process proved none of their PINs, the application is logged out on the card first, so that no
// other session's verified PIN serves the command. A failed logout is returned (the command must
// not go).
uint32_t KvTokGuardRights(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app,
                          uint32_t rights);
// The same before a file is created, under the application's rights to create files.
uint32_t KvTokGuardCreate(BlkTokenCtxTag* ctx, uint32_t session, const BlkTokenAppRecTag* app);
// A session closing: its proofs go, and when it held one and no other process of the user holds
// one, the application is logged out on the card if it stays open there (stillOpen).
void KvTokProofsClose(BlkTokenCtxTag* ctx, BlkTokenAppSessTag* session, BlkTokenAppRecTag* record,
                      bool stillOpen);
// At an acquisition: every application whose processes with a proof are all gone is logged out on
// the card. A failed logout is kept for the next acquisition.
void KvTokProofsSweep(BlkTokenCtxTag* ctx);
