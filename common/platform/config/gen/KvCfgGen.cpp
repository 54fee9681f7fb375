// Build-time generator of the built-in configuration tables.
//
// Usage: KvCfgGen <program> <source> <output.cpp>
// Reads the table source (format described at its top), keeps the records shared by every
// program plus those qualified for <program>, checks them and writes a C++ file that defines
// g_pu1ConfigProjVELTO: a big-endian u32 length, then the records in the binary table format.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// These values sit in bits 16-19 of an id and have to match EnCfgValueType, because Check compares
// them with the id and BuildTable writes the id unchanged for the reader.
enum ValueType : uint32_t { kBytes = 0, kText = 1, kU1 = 2, kU2 = 3, kU4 = 4 };

// Text columns: English, Simplified Chinese, Traditional Chinese. Each text is stored in the
// order Simplified Chinese, English, Traditional Chinese.
const char* const kLangNames[] = {"en", "zh", "tw"};
// The entries are indexes into kLangNames, and BuildTable writes them as the column bytes, so they
// must equal the EnCfgLang values. Reordering them moves bytes in the table but not the column
// numbers.
const int kStoreOrder[] = {1, 0, 2};

// A text record fills only texts, which BuildTable encodes later; the other kinds fill value at
// once with the bytes to store.
struct Record {
    int line = 0;
    uint32_t id = 0;
    std::string program;  // empty: every program
    uint32_t type = 0;
    std::string value;     // bytes and numbers
    std::string texts[3];  // text columns
    // Tells a column given as "" from one left out, which Check refuses.
    bool hasText[3] = {false, false, false};
};

[[noreturn]] void Fail(const std::string& where, const std::string& message) {
    std::cerr << where << ": error: " << message << "\n";
    std::exit(1);
}

std::string Trim(const std::string& s) {
    // A carriage return counts as blank, so a source with CRLF line ends reads the same as one
    // with LF.
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A double-quoted string with the escapes \" \\ \r \n; nothing may follow it on the line.
std::string ParseQuoted(const std::string& s, const std::string& where) {
    if (s.size() < 2 || s.front() != '"') {
        Fail(where, "expected a quoted string");
    }
    std::string out;
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A backslash at the very end leaves i at s.size(), so the test after the loop reports the
        // string as unclosed.
        if (++i == s.size()) {
            break;
        }
        switch (s[i]) {
            case '"':
            case '\\':
                out += s[i];
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            default:
                Fail(where, std::string("unknown escape \\") + s[i]);
        }
    }
    // The loop stops on the closing quote, which must be the last character: "a" has size 3 and
    // stops at 2, while "a" x also stops at 2 but has size 5 and is refused.
    if (i >= s.size() || i + 1 != s.size()) {
        Fail(where, "a quoted string must close at the end of the line");
    }
    if (out.find('\0') != std::string::npos) {
        Fail(where, "a text may not hold a NUL");
    }
    return out;
}

uint32_t ParseNumber(const std::string& s, const std::string& where) {
    // strtoull sets errno on overflow but never clears it, so an older error would otherwise be
    // taken for a bad number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: 0x10 reads as 16 and 010 as 8. The wider result type
    // lets a value above UINT32_MAX be refused instead of cut.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end != '\0' || errno != 0 || v > UINT32_MAX) {
        Fail(where, "bad number '" + s + "'");
    }
    return static_cast<uint32_t>(v);
}

// Appends the low byte first, so 0x1234 with width 2 becomes 34 12. Bytes above the width are
// dropped, which is why ParseValue checks the range beforehand.
void PutLe(std::string* out, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) {
        *out += static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

// The value of a non-text record from its kind and the rest of the header line.
void ParseValue(Record* r, const std::string& kind, const std::string& rest,
                const std::string& where) {
    static const std::map<std::string, std::pair<uint32_t, int>> kNumbers = {
        {"u8", {kU1, 1}}, {"u16", {kU2, 2}}, {"u32", {kU4, 4}}};
    if (kind == "bytes") {
        r->type = kBytes;
        r->value = ParseQuoted(rest, where);
    } else if (kind == "hex") {
        r->type = kBytes;
        std::istringstream in(rest);
        std::string byte;
        while (in >> byte) {
            if (byte.size() != 2) {
                Fail(where, "hex bytes are two digits each");
            }
            r->value += static_cast<char>(ParseNumber("0x" + byte, where));
        }
    } else if (kNumbers.count(kind) != 0) {
        const auto [type, width] = kNumbers.at(kind);
        r->type = type;
        // Quoted letters are stored in the order typed: u16 "AB" stores 41 42, which reads back as
        // 0x4241, whereas u16 0x4142 stores 42 41.
        if (!rest.empty() && rest.front() == '"') {
            r->value = ParseQuoted(rest, where);  // the stored bytes, as letters
            if (r->value.size() != static_cast<size_t>(width)) {
                Fail(where, kind + " given as text needs exactly " + std::to_string(width) +
                                " characters");
            }
            return;
        }
        const uint32_t v = ParseNumber(rest, where);
        // The width test comes first because shifting a 32-bit value by 32 is undefined;
        // ParseNumber has already bounded u32. For u8, 256 >> 8 is 1 and is refused.
        if (width < 4 && v >> (8 * width) != 0) {
            Fail(where, "number too large for " + kind);
        }
        PutLe(&r->value, v, width);
    } else {
        Fail(where, "unknown kind '" + kind + "'");
    }
}

struct Source {
    std::vector<std::string> programs;
    std::vector<Record> records;
};

// An indented line adds a column to the text record above it; an unindented one starts a record or
// lists programs. Rules that span several records are left to Check and BuildTable.
Source ReadSource(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        Fail(path, "cannot open");
    }
    Source src;
    std::string line;
    int lineNo = 0;
    Record* current = nullptr;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string where = path + ":" + std::to_string(lineNo);
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') {
            continue;
        }
        std::istringstream words(t);
        std::string first;
        std::string kind;
        words >> first;
        // The raw line is tested because t has lost its indentation. It cannot be empty here, and
        // since blank and # lines were skipped earlier, they do not end a text record.
        if (line[0] == ' ' || line[0] == '\t') {
            // A text column of the current record: <lang> "<text>".
            int lang = -1;
            for (int i = 0; i < 3; ++i) {
                if (first == kLangNames[i]) {
                    lang = i;
                }
            }
            if (current == nullptr || current->type != kText || lang < 0) {
                Fail(where, "expected a record, or en/zh/tw inside a text record");
            }
            if (current->hasText[lang]) {
                Fail(where, std::string("column ") + kLangNames[lang] + " given twice");
            }
            current->texts[lang] = ParseQuoted(Trim(t.substr(first.size())), where);
            current->hasText[lang] = true;
            continue;
        }
        if (first == "programs") {
            std::string p;
            while (words >> p) {
                src.programs.push_back(p);
            }
            current = nullptr;
            continue;
        }
        Record r;
        r.line = lineNo;
        // A word such as 0x00220005@demo gives the program demo and the id before it. The suffix
        // is cut off before ParseNumber, which refuses trailing characters.
        const size_t at = first.find('@');
        if (at != std::string::npos) {
            r.program = first.substr(at + 1);
            first.resize(at);
        }
        r.id = ParseNumber(first, where);
        words >> kind;
        std::string rest;
        std::getline(words, rest);
        rest = Trim(rest);
        if (kind == "text") {
            r.type = kText;
            if (!rest.empty()) {
                Fail(where, "a text's columns follow on their own lines");
            }
        } else {
            ParseValue(&r, kind, rest, where);
        }
        src.records.push_back(r);
        // push_back may move the stored records, so the pointer is taken anew after every
        // insertion.
        current = &src.records.back();
    }
    return src;
}

// Looks at the records of all programs, so a mistake in another program's record stops this build
// too. It must run before BuildTable, which encodes the three columns without testing hasText.
void Check(const Source& src, const std::string& path) {
    const std::set<std::string> programs(src.programs.begin(), src.programs.end());
    if (programs.empty()) {
        Fail(path, "no 'programs' line");
    }
    std::map<uint32_t, std::set<std::string>> qualified;  // id -> programs that give it
    for (const Record& r : src.records) {
        const std::string where = path + ":" + std::to_string(r.line);
        if ((r.id >> 16 & 0xF) != r.type) {
            Fail(where, "the id's type bits do not match the record's kind");
        }
        if ((r.id & 0xFF00F000) != 0 || (r.id >> 20 & 0xF) >= 8) {
            Fail(where, "id outside groups 0-7 or with unused bits set");
        }
        if (r.type == kText) {
            for (int i = 0; i < 3; ++i) {
                if (!r.hasText[i]) {
                    Fail(where, std::string("text without its ") + kLangNames[i] + " column");
                }
            }
        }
        if (!r.program.empty()) {
            if (programs.count(r.program) == 0) {
                Fail(where, "unknown program '" + r.program + "'");
            }
            if (!qualified[r.id].insert(r.program).second) {
                Fail(where, "id given twice for program " + r.program);
            }
        }
    }
    // A second pass is needed because a shared record may stand before a qualified one with the
    // same id. Comparing sizes is enough, since only listed programs got into the map.
    for (const Record& r : src.records) {
        const auto q = qualified.find(r.id);
        if (q == qualified.end()) {
            continue;
        }
        if (r.program.empty() || q->second.size() != programs.size()) {
            Fail(path + ":" + std::to_string(r.line),
                 "an id given per program must be given once for every program");
        }
    }
}

std::string BuildTable(const Source& src, const std::string& program, const std::string& path) {
    std::string records;
    std::set<uint32_t> cells;  // group and index
    for (const Record& r : src.records) {
        if (!r.program.empty() && r.program != program) {
            continue;
        }
        // The type bits are masked out because the reader finds a cell by group and index alone:
        // 0x00220005 and 0x00240005 both give 0x200005 and collide. This also catches a shared id
        // given twice.
        if (!cells.insert(r.id & 0xF00FFF).second) {
            Fail(path + ":" + std::to_string(r.line),
                 "the group and index of this id are already used");
        }
        std::string value = r.value;
        if (r.type == kText) {
            // The length counts the NUL: the text OK takes 1 + 4 + 3 = 8 bytes, and three such
            // columns make a value of 24.
            for (int lang : kStoreOrder) {
                value += static_cast<char>(lang);
                PutLe(&value, static_cast<uint32_t>(r.texts[lang].size() + 1), 4);
                value += r.texts[lang];
                value += '\0';
            }
        }
        PutLe(&records, r.id, 4);
        PutLe(&records, static_cast<uint32_t>(value.size()), 4);
        records += value;
    }
    std::string table;
    // The leading length is big-endian, unlike the records, as KvCfgInitTable expects, and leaves
    // out its own four bytes: 32 bytes of records give 00 00 00 20.
    for (int shift = 24; shift >= 0; shift -= 8) {
        table += static_cast<char>(records.size() >> shift & 0xFF);
    }
    return table + records;
}

void WriteCpp(const std::string& table, const std::string& program, const std::string& source,
              const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    out << "// Generated by KvCfgGen from " << source << " for the program '" << program
        << "'.\n// Edit the source, not this file.\n\n#include \"platform/config/KvCfgTable.h\"\n\n"
        << "const uint8_t g_pu1ConfigProjVELTO[] = {";
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < table.size(); ++i) {
        // Plain char may be signed; without the cast a byte from 0x80 up could index kHex with a
        // negative number.
        const auto b = static_cast<unsigned char>(table[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << "0x" << kHex[b >> 4] << kHex[b & 15] << ",";
    }
    out << "\n};\n";
    if (!out) {
        Fail(path, "cannot write");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: KvCfgGen <program> <source> <output.cpp>\n";
        return 2;
    }
    const std::string program = argv[1];
    const Source src = ReadSource(argv[2]);
    Check(src, argv[2]);
    bool known = false;
    for (const std::string& p : src.programs) {
        known = known || p == program;
    }
    // Without this test a misspelled program name would quietly yield a table of the shared
    // records only.
    if (!known) {
        Fail(argv[2], "program '" + program + "' is not listed on the 'programs' line");
    }
    const std::string source = argv[2];
    // Only the file name goes into the generated comment, so the output does not depend on the
    // source's directory. Without a slash find_last_of returns npos, and npos + 1 is 0, which
    // keeps the whole name.
    WriteCpp(BuildTable(src, program, source), program, source.substr(source.find_last_of('/') + 1),
             argv[3]);
    return 0;
}
