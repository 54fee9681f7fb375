#pragma once
// The shared secrets of the UI payload protection: the label hashed into every payload key and
// the marker word of the authentication parameter. The token library and the UI service
// program must hold the same values, so both take them from here (through the common library
// they both link). A build may set its own with -DKV_UI_PAYLOAD_LABEL='"..."' (13 ASCII
// characters) and -DKV_UI_AUTH_MARKER='"..."' (7 ASCII letters), for every program alike.
// They are key material: never log or show them.

#ifndef KV_UI_PAYLOAD_LABEL
#define KV_UI_PAYLOAD_LABEL "VeltoUiPayKey"
#endif
#ifndef KV_UI_AUTH_MARKER
#define KV_UI_AUTH_MARKER "UiGuard"
#endif

constexpr char KV_SAFE_COMM_LABEL[] = KV_UI_PAYLOAD_LABEL;
constexpr char KV_SAFE_COMM_MARKER[] = KV_UI_AUTH_MARKER;
static_assert(sizeof KV_SAFE_COMM_LABEL == 14, "the label has 13 characters");
static_assert(sizeof KV_SAFE_COMM_MARKER == 8, "the marker word has 7 letters and a NUL");
