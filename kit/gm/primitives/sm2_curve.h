#pragma once
// The SM2 recommended 256-bit curve of GM/T 0003.5 as its published hexadecimal parameters:
// y^2 = x^3 + ax + b over GF(p), base point G of order n, cofactor 1; and the sizes of the
// kit's SM2 value types on it: PtxScalar, a 32-byte big-endian number below n, and PtxPoint, an
// uncompressed point 0x04 || X || Y of 65 bytes.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr const char* SM2_CURVE_P =
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
constexpr const char* SM2_CURVE_A =
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
constexpr const char* SM2_CURVE_B =
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr const char* SM2_CURVE_N =
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
constexpr const char* SM2_CURVE_GX =
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr const char* SM2_CURVE_GY =
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

namespace gm::sm2 {

constexpr size_t kScalarSize = 32;
constexpr size_t kPointSize = 65;
constexpr size_t kCoordinateSize = 32;

using Bytes32 = std::array<uint8_t, kCoordinateSize>;

// A 64-digit hexadecimal text as 32 bytes, at compile time.
constexpr Bytes32 HexBytes32(const char* hex) {
    Bytes32 out{};
    for (size_t i = 0; i < out.size(); ++i) {
        auto nibble = [](char c) {
            return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        };
        out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return out;
}

// The curve constants that the user-information digest Z hashes.
constexpr Bytes32 kCurveA = HexBytes32(SM2_CURVE_A);
constexpr Bytes32 kCurveB = HexBytes32(SM2_CURVE_B);
constexpr Bytes32 kCurveGx = HexBytes32(SM2_CURVE_GX);
constexpr Bytes32 kCurveGy = HexBytes32(SM2_CURVE_GY);

// The base point G as a PtxPoint.
constexpr std::array<uint8_t, kPointSize> kGenerator = [] {
    std::array<uint8_t, kPointSize> g{};
    g[0] = 0x04;
    for (size_t i = 0; i < kCoordinateSize; ++i) {
        g[1 + i] = kCurveGx[i];
        g[1 + kCoordinateSize + i] = kCurveGy[i];
    }
    return g;
}();

}  // namespace gm::sm2
