#pragma once
// A slot function's result as its clients get it from a SlotCall_ stub. It is its own type so
// that a slot result cannot leave an SKF export or a PKCS#11 function, or be taken for one of
// their codes, without passing the face's mapping: nothing converts it to an integer or a bool.
// It compares with the slot layer's u32 codes (and a literal 0), not with a CK_RV.

#include <cstdint>
#include <iosfwd>
#include <type_traits>

class KvSlotRc {
    // uint32_t, or int for a literal; CK_RV (unsigned long) and other widths do not compare.
    template <typename T>
    using IfSlotCode =
        std::enable_if_t<std::is_same<T, uint32_t>::value || std::is_same<T, int>::value, bool>;

public:
    constexpr explicit KvSlotRc(uint32_t code) : code_(code) {}

    constexpr uint32_t code() const { return code_; }

    friend constexpr bool operator==(KvSlotRc a, KvSlotRc b) { return a.code_ == b.code_; }
    friend constexpr bool operator!=(KvSlotRc a, KvSlotRc b) { return a.code_ != b.code_; }
    template <typename T>
    friend constexpr IfSlotCode<T> operator==(KvSlotRc a, T b) {
        return a.code_ == static_cast<uint32_t>(b);
    }
    template <typename T>
    friend constexpr IfSlotCode<T> operator==(T a, KvSlotRc b) {
        return b == a;
    }
    template <typename T>
    friend constexpr IfSlotCode<T> operator!=(KvSlotRc a, T b) {
        return !(a == b);
    }
    template <typename T>
    friend constexpr IfSlotCode<T> operator!=(T a, KvSlotRc b) {
        return !(b == a);
    }

    // Hex, as the codes are written.
    friend std::ostream& operator<<(std::ostream& out, KvSlotRc rc);

private:
    uint32_t code_;
};
