// Text that becomes DER: dotted object identifiers and distinguished names. What parses must
// read back to text that parses to the very same DER.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding/KvDer.h"
#include "platform/base/KvResult.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The call with a null buffer reports the size, and the second fills a vector of exactly that
// size. A failure of either one aborts.
std::vector<uint8_t> Flat(const BlkBerTreeTag* tree) {
    uint32_t len = 0;
    Check(KvBerTreeFlat(tree, nullptr, &len) == KV_OK);
    std::vector<uint8_t> out(len);
    Check(KvBerTreeFlat(tree, out.data(), &len) == KV_OK);
    return out;
}

void Oid(const std::string& text) {
    uint8_t der[KV_DER_OID_ELEMENT_MAX];
    uint32_t len = 0;
    if (KvDerOidStr2Hex(text.c_str(), der, &len) != KV_OK) {
        return;
    }
    // A tag byte, one length byte and at least one content byte make 3. For 1.2.840.113549 the DER
    // is 06 06 2A 86 48 86 F7 0D, so len is 8 and der[1] is 6. The next call gets no length, so
    // der[1] has to be right before it.
    Check(len >= 3 && len <= sizeof der && der[1] == len - 2);
    char back[KV_DER_OID_TEXT_SIZE];
    Check(KvDerOidHex2Str(der, back, sizeof back) == KV_OK);
    uint8_t again[KV_DER_OID_ELEMENT_MAX];
    uint32_t againLen = 0;
    Check(KvDerOidStr2Hex(back, again, &againLen) == KV_OK);
    Check(againLen == len && std::memcmp(again, der, len) == 0);
}

void Name(const std::string& text) {
    BlkBerTreeTag* name = nullptr;
    // The size is passed along, so zero bytes inside the text reach this parser, while c_str() in
    // Oid ends the text at the first one.
    if (KvDerTreeNewSubjectSequence(text.data(), static_cast<int32_t>(text.size()), &name) !=
        KV_OK) {
        return;
    }
    const std::vector<uint8_t> der = Flat(name);
    uint32_t len = 0;
    if (KvDerTreeGetDnFromSubject(name, nullptr, &len) == KV_OK) {
        std::string dn(len, '\0');
        Check(KvDerTreeGetDnFromSubject(name, &dn[0], &len) == KV_OK);
        BlkBerTreeTag* again = nullptr;
        // len counts the terminating zero: a name text of 4 characters reports 5 and is parsed as
        // 4.
        Check(KvDerTreeNewSubjectSequence(dn.c_str(), static_cast<int32_t>(len - 1), &again) ==
              KV_OK);
        Check(Flat(again) == der);
        KvDerTreeFree(&again);
    }
    KvDerTreeFree(&name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    Oid(text);
    Name(text);
    return 0;
}
