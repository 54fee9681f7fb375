/*
 * Builds the table of inputs and expected outputs that the self-tests compare with. The literals
 * are turned from hexadecimal or plain text into byte vectors once, at the first request, and
 * later requests get a reference to the same constant object.
 */
#include "gm/selftest/known_answers.h"

#include <openssl/crypto.h>

#include <cstring>

namespace gm::selftest {
namespace {

// Two digits make one byte, so "c7" gives 12 << 4 | 7 = 0xc7. A last digit without a partner is
// dropped, and the digits are not validated, so the literals must be clean hexadecimal of even
// length.
Bytes Hex(const char* hex) {
    Bytes out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        out.push_back(static_cast<uint8_t>(OPENSSL_hexchar2int(hex[i]) << 4 |
                                           OPENSSL_hexchar2int(hex[i + 1])));
    }
    return out;
}

// The terminating zero is left out, since it is not part of the message being hashed or encrypted.
Bytes Text(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

KnownAnswers Build() {
    KnownAnswers a;
    a.sm3 = {
        {Text("abc"), Hex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0")},
        {Text("abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd"),
         Hex("debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732")},
    };
    a.sm2PublicKey =
        Hex("04"
            "09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
            "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13");
    a.sm2UserId = "1234567812345678";
    a.sm2SignedMessage = Text("message digest");
    a.sm2E = Hex("f0b43e94ba45accaace692ed534382eb17e6ab5a19ce7b31f4486fdfc0d28640");
    // Both integers have their top bit set and so carry a leading 00: 2 * (2 + 33) = 70 = 0x46
    // bytes of content, 72 with the header.
    a.sm2Signature =
        Hex("3046"
            "022100f5a03b0648d2c4630eeac513e1bb81a15944da3827d5b74143ac7eaceee720b3"
            "022100b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa");
    a.sm2EncryptedMessage = Text("encryption standard");
    a.sm2K = Hex("59276e27d506861a16680f3ad9c02dccef3cc1fa3cdbe4ce6d54b80deac1bc21");
    // The content is 34 + 35 + 34 + 21 = 124 = 0x7c bytes; the last string has the 19 bytes of the
    // message.
    a.sm2Ciphertext =
        Hex("307c"
            "022004ebfc718e8d1798620432268e77feb6415e2ede0e073c0f4f640ecd2e149a73"
            "022100e858f9d81e5430a57b36daab8f950a3c64e6ee6a63094d99283aff767e124df0"
            "042059983c18f809e262923c53aec295d30383b54e39d609d160afcb1908d0bd8766"
            "041321886ca989ca9c7d58087307ca93092d651efa");
    a.sm4Key = Hex("0123456789abcdeffedcba9876543210");
    a.sm4Plaintext = a.sm4Key;
    a.sm4Ciphertext = Hex("681edf34d206965e86b3e94f536e4246");
    a.sm4MillionCiphertext = Hex("595298c7c6fd271f0402f804c33d3f66");
    a.sm4EcbPadded = Hex("681edf34d206965e86b3e94f536e4246002a8a4efa863ccad024ac0300bb40d2");
    a.sm4CbcKey = Hex("fedcba98765432100123456789abcdef");
    a.sm4CbcIv = Hex("000102030405060708090a0b0c0d0e0f");
    // Exactly two blocks long, so padding adds a whole third block and the ciphertext has 48
    // bytes.
    a.sm4CbcPlaintext = Text("SM4-CBC self-test: 32 bytes ok.!");
    a.sm4CbcCiphertext =
        Hex("86b0d7d953180727926aa667d3407e1581257a8040270d8f057cb9e12876af77"
            "3a9bebe92098e12c65760c2a5c541a6e");
    return a;
}

}  // namespace

const KnownAnswers& BuiltInAnswers() {
    // Initialization of a local static is thread-safe, and the reference stays valid until the
    // program's static objects are destroyed.
    static const KnownAnswers answers = Build();
    return answers;
}

}  // namespace gm::selftest
