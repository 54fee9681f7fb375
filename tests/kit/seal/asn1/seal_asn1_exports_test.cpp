// Both builds of libdrav export the codec set of every seal structure, and the exported codecs
// work on their own.

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "seal_asn1_test_util.h"

namespace {

// Splitting stops when the stream has nothing left, so "a:b" and "a:b:" both give two parts and
// empty text gives none. An empty part between two colons is kept.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ':');) {
        parts.push_back(part);
    }
    return parts;
}

// Gathers the symbol names of all listed files into one list, in file order and without dropping
// duplicates. A file that cannot be opened is reported but does not stop the others, so the count
// check in the test fails as well.
std::vector<std::string> ExportedNames() {
    std::vector<std::string> names;
    for (const std::string& file : Split(SEAL_EXPORT_FILES)) {
        std::ifstream in(file);
        EXPECT_TRUE(in.good()) << file;
        for (std::string line; std::getline(in, line);) {
            // Blank lines and lines starting with # must not reach the list, because each entry is
            // counted and looked up as a symbol.
            if (!line.empty() && line[0] != '#') {
                names.push_back(line);
            }
        }
    }
    return names;
}

// Owns one loaded library for its lifetime. RTLD_NOW makes unresolved symbols fail at loading
// rather than at the first call, and RTLD_LOCAL keeps the symbols of one build from serving
// another. Pass it by reference, since the destructor closes the handle.
struct Library {
    explicit Library(const std::string& path)
        : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    // F is a function type, not a pointer type. A missing symbol comes back as null, so check the
    // result before calling it.
    template <typename F>
    F* Get(const std::string& name) const {
        return reinterpret_cast<F*>(dlsym(handle, name.c_str()));
    }
    void* handle;
};

// Decodes and re-encodes a fixture through the library's own d2i_T, i2d_T and T_free, and makes
// and releases an empty record with T_new.
void ExpectExportedRoundTrip(const Library& lib, const std::string& type,
                             const std::string& fixture) {
    SCOPED_TRACE(type);
    using D2i = void*(void**, const unsigned char**, long);
    using I2d = int(const void*, unsigned char**);
    using New = void*();
    using Free = void(void*);
    auto* d2i = lib.Get<D2i>("d2i_" + type);
    auto* i2d = lib.Get<I2d>("i2d_" + type);
    auto* make = lib.Get<New>(type + "_new");
    // This local hides the C library's free, so both calls below release records through the
    // library under test.
    auto* free = lib.Get<Free>(type + "_free");
    ASSERT_TRUE(d2i != nullptr && i2d != nullptr && make != nullptr && free != nullptr);
    void* empty = make();
    EXPECT_TRUE(empty != nullptr);
    free(empty);

    const Bytes der = Fixture(fixture);
    // d2i moves the pointer it is given past what it read, hence a copy rather than the buffer's
    // own start.
    const unsigned char* p = der.data();
    void* record = d2i(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_TRUE(record != nullptr);
    // A null output pointer makes i2d allocate the buffer itself, which is why it is released with
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int len = i2d(record, &out);
    ASSERT_GT(len, 0);
    EXPECT_EQ(ToHex(Bytes(out, out + len)), ToHex(der));
    OPENSSL_free(out);
    free(record);
}

// Every record type of both standards with a fixture of it.
const std::pair<const char*, const char*> kTypes[] = {
    {"SES_Header_structure", "gm_header"},
    {"SES_ESPropertyInfo_structure", "gm_prop"},
    {"SES_ESPictrueInfo_structure", "gm_pic"},
    {"VELTO_ExtData_structure", "gm_ext"},
    {"SES_SealInfo_structure", "gm_seal_info_ext"},
    {"SES_SignInfo_structure", "gm_sign_info"},
    {"SESeal", "gm_seal"},
    {"TBS_Sign", "gm_tbs"},
    {"SES_Signature", "gm_signature"},
    {"GBSES_Header_structure", "gb_header"},
    {"GB_CertDigestList_structure", "gb_digest"},
    {"GBSES_CerList_structure", "gb_certs"},
    {"GBSES_ESPropertyInfo_structure", "gb_prop"},
    {"GBSES_ESPictrueInfo_structure", "gb_pic"},
    {"GBVELTO_ExtData_structure", "gb_ext"},
    {"GBSES_SealInfo_structure", "gb_seal_info_ext"},
    {"GBSESeal", "gb_seal"},
    {"GBTBS_Sign", "gb_tbs_ext"},
    {"GBSES_Signature", "gb_signature_ts"},
};

TEST(SealAsn1Exports, BothBuildsExportEveryCodec) {
    const std::vector<std::string> names = ExportedNames();
    // Each type needs its d2i, i2d, new and free functions: 19 types give 76 names. A new record
    // type therefore needs both a row in kTypes and four names in the export files.
    ASSERT_EQ(names.size(), 4 * std::size(kTypes));
    for (const std::string& path : Split(DRAV_LIBRARIES)) {
        SCOPED_TRACE(path);
        Library lib(path);
        ASSERT_TRUE(lib.handle != nullptr) << dlerror();
        for (const std::string& name : names) {
            EXPECT_TRUE(dlsym(lib.handle, name.c_str()) != nullptr) << name;
        }
        for (const auto& [type, fixture] : kTypes) {
            ExpectExportedRoundTrip(lib, type, fixture);
        }
    }
}

}  // namespace
