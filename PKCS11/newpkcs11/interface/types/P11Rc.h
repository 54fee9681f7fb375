#pragma once
// A back-end result that keeps its family: a CK_RV the provider decided itself, or a code of
// the common, slot or token layers (a slot call's result, an edition hook's answer, the
// provider's own "no hook"). Only the entry turns it into what an application gets
// (P11MapReturnCode), by its family; nothing converts it to or from an integer, so a layer's
// code cannot pass for a CK_RV, nor a CK_RV for a layer's code, on the way there.
//
// It sits with the provider's types so that the object model, which names no slot layer, can
// carry the token store's results; a slot result enters only where the slot layer is linked.

#include <cstdint>
#include <type_traits>

#include "p11/types/KvP11Types.h"

class KvSlotRc;

class P11Rc {
    // Each family from its own type only: a CK_RV is unsigned long, a layer's code uint32_t.
    template <typename T>
    using IfCkRv = std::enable_if_t<std::is_same<T, CK_RV>::value, int>;
    template <typename T>
    using IfLayerCode = std::enable_if_t<std::is_same<T, uint32_t>::value, int>;
    template <typename T>
    using IfSlotRc = std::enable_if_t<std::is_same<T, KvSlotRc>::value, int>;

public:
    enum class Family { kCk, kLayer };

    static constexpr P11Rc Ok() { return P11Rc(Family::kCk, CKR_OK); }
    template <typename T, IfCkRv<T> = 0>
    static constexpr P11Rc Ck(T rv) {
        return P11Rc(Family::kCk, rv);
    }
    template <typename T, IfSlotRc<T> = 0>
    static constexpr P11Rc Slot(T rc) {
        return rc == 0 ? Ok() : P11Rc(Family::kLayer, rc.code());
    }
    // An edition hook's answer or a layer's KV_ERR_* condition; 0 is success.
    template <typename T, IfLayerCode<T> = 0>
    static constexpr P11Rc Layer(T code) {
        return code == 0 ? Ok() : P11Rc(Family::kLayer, code);
    }

    constexpr bool IsOk() const { return family_ == Family::kCk && value_ == CKR_OK; }
    constexpr Family family() const { return family_; }
    constexpr CK_RV value() const { return value_; }
    // The result as an edition hook answers through its C table, where one integer holds either
    // family; whoever calls the hook takes the answer back with Layer().
    constexpr uint32_t HookAnswer() const { return static_cast<uint32_t>(value_); }

    friend constexpr bool operator==(P11Rc a, P11Rc b) {
        return a.family_ == b.family_ && a.value_ == b.value_;
    }
    friend constexpr bool operator!=(P11Rc a, P11Rc b) { return !(a == b); }

private:
    constexpr P11Rc(Family family, CK_RV value) : family_(family), value_(value) {}

    Family family_;
    CK_RV value_;
};
