// The published examples of GM/T 0003.5 on the recommended curve (hexadecimal), for the tests:
// one key pair serves the signature and the encryption example, both with the published k.
#pragma once

namespace ptx_test::gmt {

inline constexpr const char* kPrivateKey =
    "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8";
inline constexpr const char* kPublicKey =
    "04"
    "09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
    "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13";
inline constexpr const char* kUserId = "1234567812345678";
inline constexpr const char* kK =
    "59276e27d506861a16680f3ad9c02dccef3cc1fa3cdbe4ce6d54b80deac1bc21";

// Signature of "message digest".
inline constexpr const char* kSignedMessage = "message digest";
inline constexpr const char* kZ =
    "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3";
inline constexpr const char* kE =
    "f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640";
inline constexpr const char* kR =
    "f5a03b0648d2c4630eeac513e1bb81a15944da3827d5b74143ac7eaceee720b3";
inline constexpr const char* kS =
    "b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa";

// Encryption of "encryption standard".
inline constexpr const char* kPlaintext = "encryption standard";
inline constexpr const char* kC1 =
    "04"
    "04ebfc718e8d1798620432268e77feb6415e2ede0e073c0f4f640ecd2e149a73"
    "e858f9d81e5430a57b36daab8f950a3c64e6ee6a63094d99283aff767e124df0";
inline constexpr const char* kC3 =
    "59983c18f809e262923c53aec295d30383b54e39d609d160afcb1908d0bd8766";
inline constexpr const char* kC2 = "21886ca989ca9c7d58087307ca93092d651efa";

}  // namespace ptx_test::gmt
