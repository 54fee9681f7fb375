// README.md's table "The two builds" says how the builds differ; each row is checked here against
// the facts of the build the test is compiled for (its row of drav_build_profile.h) or against the
// names that build exports, so that the table and the builds cannot drift apart. A row the test
// does not know fails too: a new difference belongs in the profile and here. And the build's
// library answers by the facts that shared modules read at run time.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KitLibdrav.h"
#include "drav_build_profile.h"

namespace {

using Row = std::vector<std::string>;  // label, first build's cell, second build's cell

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The rows of the table below "### The two builds", by label.
std::map<std::string, Row> ReadmeRows() {
    std::ifstream in(KIT_README);
    std::map<std::string, Row> rows;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            inSection = line == "### The two builds";
            continue;
        }
        if (!inSection || line.rfind("| ", 0) != 0 || line.rfind("| |", 0) == 0) {
            continue;
        }
        Row row;
        std::stringstream cells(line.substr(1));
        std::string cell;
        while (std::getline(cells, cell, '|')) {
            row.push_back(Trim(cell));
        }
        if (row.size() == 3) {
            rows[row[0]] = row;
        }
    }
    return rows;
}

std::set<std::string> ExportedNames() {
    std::ifstream in(KIT_EXPORTS);
    std::set<std::string> names;
    std::string name;
    while (in >> name) {
        names.insert(name);
    }
    return names;
}

// The full names in backquotes of a cell (a `_suffix` abbreviation is skipped).
std::set<std::string> NamesIn(const std::string& cell) {
    std::set<std::string> names;
    for (size_t open = cell.find('`'); open != std::string::npos;) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) {
            break;
        }
        const std::string quoted = cell.substr(open + 1, close - open - 1);
        if (!quoted.empty() && std::isalpha(static_cast<unsigned char>(quoted[0]))) {
            names.insert(quoted);
        }
        open = cell.find('`', close + 1);
    }
    return names;
}

std::map<int, std::string> BuildCommands() {
    std::map<int, std::string> commands;
#define DRAV_PROFILE_TEST_COMMAND(code, handler) commands[code] = #handler;
    DRAV_PROFILE_COMMANDS(DRAV_PROFILE_TEST_COMMAND, DRAV_PROFILE_TEST_COMMAND)
#undef DRAV_PROFILE_TEST_COMMAND
    return commands;
}

// The wording of each fact's row for this build's value.
std::map<std::string, std::string> ExpectedCells() {
    const DravBuildProfile::Facts& f = DravBuildProfile::kThis;
    const auto commands = BuildCommands();
    const bool verifyAnd501 = commands.count(904) != 0 && commands.count(907) != 0;
    return {
        {"MD5's digest code", std::to_string(f.md5Code)},
        {"digest OIDs (`getHashAlgOID`)",
         f.everyDigestOid ? "every digest code's, and 32 for SHA-224" : "SM3's (code 1) only"},
        {"request member \"nocrl\"", f.readsNocrl ? "read (902, 907)" : "not read"},
        {"command 902",
         commands.at(902) == "l_ci4SM2SignForP7_301"
             ? "SM2 signed data with 1.2.156.10197.1.301.1 (`DRAV_C_DoSm2SignToPKCS7_301`), "
               "\"nocrl\" choosing CRL and chain"
             : "SM2 signed data with 1.2.156.10197.1.501 (`DRAV_C_DoSm2SignToPKCS7`), always "
               "with the CRL and the chain; \"signDataType\", \"asymid\" and \"usage\" must be 0 "
               "or 1"},
        {"commands 904, 907",
         verifyAnd501 ? "verify SM2 signed data; SM2 signed data with 1.2.156.10197.1.501"
                      : "not there (unknown commands)"},
        {"command 305 and `DRAV_C_DoRsaSignToPKCS7Attr`",
         f.pkcs7CallerDigest ? "the caller's digest code (SHA-1 by default)" : "SHA-1 always"},
        {"`DRAV_C_DoRsaSignToPKCS7`",
         f.pkcs7CallerDigest
             ? "(…, hash code, attach flag)"
             : "(…, unused word): SHA-1, the content never attached, the attributes signed"},
        {"command 203", f.seal203FirstToken
                            ? "the first token when \"keySN\" is empty; \"idx\" chooses the seal"
                            : "seal 1 of the token \"keySN\" names"},
        {"`_getSealInfoByVelto` without a handle",
         f.vendorSealText ? "reads the vendor seal's text form"
                          : "0x8208005B (vendor seals from the token only)"},
    };
}

// Rows about exported names: this build's cell names what it exports, and a name only the other
// build's cell holds is not exported here.
const std::set<std::string> kExportRows = {"SM2 signed-data exports", "seal details exports"};

TEST(KitProfile, ReadmeTableMatchesThisBuild) {
    const auto rows = ReadmeRows();
    ASSERT_FALSE(rows.empty()) << "no table below \"### The two builds\" in " << KIT_README;
    const auto expected = ExpectedCells();
    const auto exported = ExportedNames();
    ASSERT_FALSE(exported.empty()) << KIT_EXPORTS;
    const size_t mine = DravBuildProfile::kThis.build;
    const size_t other = 3 - mine;
    for (const auto& [label, row] : rows) {
        SCOPED_TRACE(label);
        if (kExportRows.count(label) != 0) {
            const auto names = NamesIn(row[mine]);
            for (const auto& name : names) {
                EXPECT_EQ(exported.count(name), 1u) << name << " is not exported";
            }
            for (const auto& name : NamesIn(row[other])) {
                if (names.count(name) == 0) {
                    EXPECT_EQ(exported.count(name), 0u) << name << " is exported";
                }
            }
            continue;
        }
        const auto fact = expected.find(label);
        ASSERT_NE(fact, expected.end()) << "a row no fact of the build profile checks";
        EXPECT_EQ(row[mine], fact->second);
    }
    for (const auto& [label, cell] : expected) {
        EXPECT_EQ(rows.count(label), 1u) << "no README row for " << label;
    }
}

// Modules shared by both builds read some facts at run time (facts/drav_c_build_facts.h): the
// build's library answers by its own profile, not by the other build's facts linked in with it.
TEST(KitProfile, LibraryAnswersByThisBuildsFacts) {
    const DravBuildProfile::Facts& f = DravBuildProfile::kThis;
    KitTest::CKitLibdrav lib(f.build == 2 ? KIT_LIBDRAV2 : KIT_LIBDRAV1);
    ASSERT_TRUE(lib.Ready()) << lib.Error();
    using HashFn = long (*)(uint32_t, const unsigned char*, uint32_t, unsigned char*, uint32_t*);
    using OidFn = const char* (*)(int32_t);
    const auto hash = lib.Fn<HashFn>("DRAV_C_HashDataWithAlgID");
    const auto oid = lib.Fn<OidFn>("getHashAlgOID");
    ASSERT_NE(hash, nullptr);
    ASSERT_NE(oid, nullptr);

    const unsigned char data[] = {'a', 'b', 'c'};
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int md5Length = 0;
    ASSERT_EQ(EVP_Digest(data, sizeof data, md5, &md5Length, EVP_md5(), nullptr), 1);
    unsigned char digest[64];
    uint32_t length = sizeof digest;
    ASSERT_EQ(hash(f.md5Code, data, sizeof data, digest, &length), 0);
    EXPECT_EQ(std::string(digest, digest + length), std::string(md5, md5 + md5Length));
    const uint32_t otherMd5Code = f.md5Code == 128 ? 32 : 128;
    length = sizeof digest;
    EXPECT_NE(hash(otherMd5Code, data, sizeof data, digest, &length), 0);

    const struct {
        int32_t code;
        const char* expected;  // null: no OID
    } oids[] = {
        {1, "1.2.156.10197.1.401"},
        {4, f.everyDigestOid ? "2.16.840.1.101.3.4.2.1" : nullptr},
        {static_cast<int32_t>(f.md5Code), f.everyDigestOid ? "1.2.840.113549.2.5" : nullptr},
        {32, f.everyDigestOid ? "2.16.840.1.101.3.4.2.4" : nullptr},
    };
    for (const auto& c : oids) {
        SCOPED_TRACE(c.code);
        const char* found = oid(c.code);
        EXPECT_EQ(found == nullptr ? "(none)" : std::string(found),
                  c.expected == nullptr ? "(none)" : std::string(c.expected));
    }
}

}  // namespace
