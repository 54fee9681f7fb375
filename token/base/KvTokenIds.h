#pragma once
// The small numbers that run deep through the token library's internals, each its own type so
// that a container handle passed where a slot id belongs, or a key pair number where a handle
// belongs, does not compile. The exported tables keep plain u32: their entries make the typed
// value once on the way in (KvSlotId{slot}) and hand KvRaw(value) to the tables below.
//
// No conversion is implicit, either way. Values are not checked here: a slot id may still be
// outside 1..32 and a key spec unknown; the functions that take them say what they refuse.

#include <cstdint>
#include <type_traits>

// A slot, 1..32.
enum class KvSlotId : uint32_t {};
// An application of a slot: slot | application << 8.
enum class KvAppHandle : uint32_t {};
// A container of an application: slot | application << 8 | container << 16.
enum class KvCntHandle : uint32_t {};
// Which key pair of a container: 1 exchange, 2 signing.
enum class KvKeySpec : uint32_t {};

template <typename T>
struct KvIsTokenId : std::false_type {};
template <>
struct KvIsTokenId<KvSlotId> : std::true_type {};
template <>
struct KvIsTokenId<KvAppHandle> : std::true_type {};
template <>
struct KvIsTokenId<KvCntHandle> : std::true_type {};
template <>
struct KvIsTokenId<KvKeySpec> : std::true_type {};

// The u32 a table takes.
template <typename T, typename = std::enable_if_t<KvIsTokenId<T>::value>>
constexpr uint32_t KvRaw(T value) {
    return static_cast<uint32_t>(value);
}

// The slot of an application or container handle as a table hands it in (bits 0-7).
constexpr KvSlotId KvSlotOfHandle(uint32_t handle) {
    return KvSlotId{handle & 0xFF};
}
constexpr KvSlotId KvSlotOf(KvAppHandle app) {
    return KvSlotOfHandle(KvRaw(app));
}
constexpr KvSlotId KvSlotOf(KvCntHandle cnt) {
    return KvSlotOfHandle(KvRaw(cnt));
}
// The application a container belongs to (bits 0-15).
constexpr KvAppHandle KvAppOf(KvCntHandle cnt) {
    return KvAppHandle{KvRaw(cnt) & 0xFFFF};
}

// The parts the token driver's table takes: the application's number in its slot (bits 8-15)
// and the container's number in its application (bits 16-31).
constexpr uint32_t KvAppPartOf(KvAppHandle app) {
    return KvRaw(app) >> 8 & 0xFF;
}
constexpr uint32_t KvAppPartOf(KvCntHandle cnt) {
    return KvAppPartOf(KvAppOf(cnt));
}
constexpr uint32_t KvCntPartOf(KvCntHandle cnt) {
    return KvRaw(cnt) >> 16;
}
// The handles made from those parts.
constexpr KvAppHandle KvAppHandleOf(KvSlotId slot, uint32_t app) {
    return KvAppHandle{(app << 8 | KvRaw(slot)) & 0xFFFF};
}
constexpr KvCntHandle KvCntHandleOf(KvAppHandle app, uint32_t cnt) {
    return KvCntHandle{cnt << 16 | (KvRaw(app) & 0xFFFF)};
}
