/*
 * Builds, parses, edits, prints and stores XML documents through the KvXml calls and checks the
 * resulting text, counts and return codes. The helpers turn a document into a string and back, so
 * many checks compare whole printed texts. Nodes found or added along the way are handles into
 * their document and are released with it. The white space mode outlives a single document, so the
 * test that changes it puts the old value back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/xml/KvXml.h"

namespace {

// Prints in two passes, first for the size and then into a buffer of that size. The reported
// length includes the terminating NUL, which is cut off again so that the result compares equal to
// plain text.
std::string Print(KvXmlNode* doc) {
    uint32_t length = 0;
    EXPECT_EQ(KV_OK, KvXmlPrint(doc, nullptr, &length));
    std::string text(length, '\0');
    EXPECT_EQ(KV_OK, KvXmlPrint(doc, &text[0], &length));
    EXPECT_EQ(text.size(), length);
    text.resize(length - 1);
    return text;
}

// The size passed excludes the string's terminator. The caller frees the returned document, which
// stays null if parsing fails.
KvXmlNode* ParseText(const std::string& text) {
    KvXmlNode* doc = nullptr;
    EXPECT_EQ(KV_OK, KvXmlParse(reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()), &doc));
    return doc;
}

// Builds <root id="7" kind="x"><a>first</a><b/></root> in a new document.
KvXmlNode* BuildSample(uint32_t encoding) {
    KvXmlNode* doc = nullptr;
    EXPECT_EQ(KV_OK, KvXmlNewDocument(encoding, &doc));
    KvXmlNode* root = nullptr;
    // A null text creates an element without content. The last argument receives the new node and
    // may be null when it is not needed, as for a and b below.
    EXPECT_EQ(KV_OK, KvXmlAddChild(doc, "root", nullptr, &root));
    EXPECT_EQ(KV_OK, KvXmlSetAttribute(root, "id", "7"));
    EXPECT_EQ(KV_OK, KvXmlSetAttribute(root, "kind", "x"));
    EXPECT_EQ(KV_OK, KvXmlAddChild(root, "a", "first", nullptr));
    EXPECT_EQ(KV_OK, KvXmlAddChild(root, "b", nullptr, nullptr));
    return doc;
}

TEST(Xml, BuildPrintParseRoundTrip) {
    KvXmlNode* doc = BuildSample(0);
    const std::string printed = Print(doc);
    // Encoding 0 is written as utf-8. Nested elements are indented by four spaces, an element
    // holding only text stays on one line, and one without content is closed in its own tag.
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<root id=\"7\" kind=\"x\">\n"
        "    <a>first</a>\n"
        "    <b />\n"
        "</root>\n",
        printed);

    KvXmlNode* parsed = ParseText(printed);
    ASSERT_NE(nullptr, parsed);
    // The line breaks and indents between elements do not come back as text; otherwise the second
    // printout would differ.
    EXPECT_EQ(printed, Print(parsed));

    KvXmlNode* root = nullptr;
    ASSERT_EQ(KV_OK, KvXmlFindChildOrFail(parsed, "root", &root));
    KvXmlAttr attrs[2];
    // Holds the array's capacity on entry and the number of entries on return. When the array is
    // too small it keeps the caller's value.
    uint32_t count = 2;
    ASSERT_EQ(KV_OK, KvXmlGetAttributes(root, attrs, &count));
    ASSERT_EQ(2u, count);
    EXPECT_STREQ("id", attrs[0].name);
    EXPECT_STREQ("7", attrs[0].value);
    EXPECT_STREQ("kind", attrs[1].name);
    count = 1;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvXmlGetAttributes(root, attrs, &count));
    EXPECT_EQ(1u, count);

    KvXmlNode* children[2];
    count = 2;
    ASSERT_EQ(KV_OK, KvXmlGetChildren(root, children, &count));
    ASSERT_EQ(2u, count);
    const char* text = nullptr;
    ASSERT_EQ(KV_OK, KvXmlGetText(children[0], &text));
    EXPECT_STREQ("first", text);
    ASSERT_EQ(KV_OK, KvXmlGetText(children[1], &text));
    // An element without text is no error: the call succeeds and stores a null pointer, not an
    // empty string.
    EXPECT_EQ(nullptr, text);
    const char* name = nullptr;
    ASSERT_EQ(KV_OK, KvXmlGetName(children[1], &name));
    EXPECT_STREQ("b", name);

    // Freeing through an inner node deletes the whole document.
    EXPECT_EQ(KV_OK, KvXmlFree(children[0]));
    EXPECT_EQ(KV_OK, KvXmlFree(doc));
}

TEST(Xml, MalformedTextIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t size;
    };
    // The sizes count the bytes to parse. In the unterminated attribute the closing quote is
    // missing, so the value swallows the rest of the 12 bytes, end tag included.
    const Case cases[] = {
        {"a letter without terminator", "x", 1}, {"empty text", std::string(1, '\0'), 1},
        {"empty NUL-terminated text", "", 0},    {"unclosed element", "<a>", 3},
        {"mismatched end tag", "<a></b>", 7},    {"unterminated attribute", "<a x=\"1></a>", 12},
        {"only white space", "  \n ", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker must survive, since a failed parse may not touch the output.
        KvXmlNode* doc = reinterpret_cast<KvXmlNode*>(0x1);
        EXPECT_EQ(KV_ERR_XML_PARSE,
                  KvXmlParse(reinterpret_cast<const uint8_t*>(c.text.c_str()), c.size, &doc));
        EXPECT_EQ(reinterpret_cast<KvXmlNode*>(0x1), doc);
    }
    // Null arguments give a parameter error, which is kept apart from a parse error.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvXmlParse(nullptr, 3, nullptr));
}

TEST(Xml, ParseTakesExactlyTheGivenBytes) {
    // Bytes after the size are not read; a NUL as the last byte means the text ends there.
    const char text[] = "<r/>trailing";
    KvXmlNode* doc = nullptr;
    // Four bytes cover just the r element, so the text behind it cannot spoil the parse.
    ASSERT_EQ(KV_OK, KvXmlParse(reinterpret_cast<const uint8_t*>(text), 4, &doc));
    KvXmlNode* r = nullptr;
    ASSERT_EQ(KV_OK, KvXmlFindChild(doc, "r", &r));
    EXPECT_NE(nullptr, r);
    // Names are matched by case. KvXmlFindChild reports a miss as success with a null node, while
    // KvXmlFindChildOrFail returns an error.
    EXPECT_EQ(KV_OK, KvXmlFindChild(doc, "R", &r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(KV_ERR_XML_NOT_FOUND, KvXmlFindChildOrFail(doc, "R", &r));
    KvXmlFree(doc);

    const char terminated[] = "<s/>";
    ASSERT_EQ(KV_OK,
              KvXmlParse(reinterpret_cast<const uint8_t*>(terminated), sizeof terminated, &doc));
    ASSERT_EQ(KV_OK, KvXmlFindChildOrFail(doc, "s", &r));
    KvXmlFree(doc);
}

TEST(Xml, Encodings) {
    struct Case {
        uint32_t code;
        uint32_t rc;
        int32_t readBack;
    };
    // An unknown code such as 7 is accepted when the document is created and fails only when the
    // encoding is read back. The 99 shows that the output is then left alone.
    const Case cases[] = {
        {0, KV_OK, KV_XML_ENC_UTF8},   {1, KV_OK, KV_XML_ENC_GBK},   {2, KV_OK, KV_XML_ENC_GB18030},
        {3, KV_OK, KV_XML_ENC_GB2312}, {7, KV_ERR_INVALID_DATA, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        KvXmlNode* doc = nullptr;
        ASSERT_EQ(KV_OK, KvXmlNewDocument(c.code, &doc));
        int32_t code = 99;
        EXPECT_EQ(c.rc, KvXmlGetEncoding(doc, &code));
        EXPECT_EQ(c.readBack, code);
        KvXmlFree(doc);
    }

    // The name is recognised in upper case too, although documents are printed with utf-8.
    KvXmlNode* doc = ParseText("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
    int32_t code = 99;
    ASSERT_EQ(KV_OK, KvXmlGetEncoding(doc, &code));
    EXPECT_EQ(KV_XML_ENC_UTF8, code);
    KvXmlFree(doc);
    // A declared but unknown encoding is a valid answer, whereas a document without a declaration
    // gives an error.
    doc = ParseText("<?xml version=\"1.0\" encoding=\"latin1\"?><a/>");
    ASSERT_EQ(KV_OK, KvXmlGetEncoding(doc, &code));
    EXPECT_EQ(KV_XML_ENC_OTHER, code);
    KvXmlFree(doc);
    doc = ParseText("<a/>");
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvXmlGetEncoding(doc, &code));
    KvXmlFree(doc);
}

TEST(Xml, PrintLengthFollowsTheOutputConvention) {
    KvXmlNode* doc = ParseText("<abc>0123456789012345678901234</abc>");
    const std::string printed = Print(doc);
    // The tags take 5 + 6 characters, the text 25, and a line break follows the element.
    ASSERT_EQ(37u, printed.size());
    std::vector<char> buffer(40, 'z');
    // One byte short, because the terminator needs a 38th. The call reports that size and writes
    // nothing, which the untouched fill character proves.
    uint32_t length = 37;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvXmlPrint(doc, buffer.data(), &length));
    EXPECT_EQ(38u, length);
    EXPECT_EQ('z', buffer[0]);
    KvXmlFree(doc);
}

TEST(Xml, ChildrenSkipOtherNodes) {
    KvXmlNode* doc = ParseText("<r><!-- note -->text<a/><b/></r>");
    KvXmlNode* r = nullptr;
    ASSERT_EQ(KV_OK, KvXmlFindChildOrFail(doc, "r", &r));
    uint32_t count = 0;
    ASSERT_EQ(KV_OK, KvXmlGetChildren(r, nullptr, &count));
    // Four nodes lie below r, but the comment and the text are not elements and are not counted.
    EXPECT_EQ(2u, count);
    KvXmlNode* one[1];
    count = 1;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvXmlGetChildren(r, one, &count));
    EXPECT_EQ(1u, count);

    // The first child is a comment: its text is no element text, and setting the text
    // replaces that first child's value.
    const char* text = "unchanged";
    ASSERT_EQ(KV_OK, KvXmlGetText(r, &text));
    EXPECT_EQ(nullptr, text);
    ASSERT_EQ(KV_OK, KvXmlSetText(r, " changed "));
    // The spaces inside the comment marks come from the new text itself, which is stored as given.
    EXPECT_NE(std::string::npos, Print(doc).find("<!-- changed -->"));
    KvXmlFree(doc);
}

TEST(Xml, TextAndAttributeAccess) {
    KvXmlNode* doc = BuildSample(0);
    KvXmlNode* root = nullptr;
    ASSERT_EQ(KV_OK, KvXmlFindChildOrFail(doc, "root", &root));
    KvXmlNode* b = nullptr;
    ASSERT_EQ(KV_OK, KvXmlAddChild(root, "c", nullptr, &b));
    // On an element without content this adds a text node; the second call below replaces that
    // text instead of adding to it.
    ASSERT_EQ(KV_OK, KvXmlSetText(b, "added"));
    const char* text = nullptr;
    ASSERT_EQ(KV_OK, KvXmlGetText(b, &text));
    EXPECT_STREQ("added", text);
    ASSERT_EQ(KV_OK, KvXmlSetText(b, "replaced"));
    ASSERT_EQ(KV_OK, KvXmlGetText(b, &text));
    EXPECT_STREQ("replaced", text);

    const char* value = nullptr;
    // A missing attribute is reported as invalid data, while asking a node that is not an element
    // is a parameter error, as the declaration shows further down.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvXmlGetAttribute(root, "missing", &value));
    // Setting a name that already exists overwrites its value.
    ASSERT_EQ(KV_OK, KvXmlSetAttribute(root, "id", "8"));
    ASSERT_EQ(KV_OK, KvXmlGetAttribute(root, "id", &value));
    EXPECT_STREQ("8", value);

    // The declaration and the document are not elements.
    const char* name = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvXmlGetName(doc, &name));
    KvXmlNode* decl = nullptr;  // the declaration's value is empty
    ASSERT_EQ(KV_OK, KvXmlFindChild(doc, "", &decl));
    ASSERT_NE(nullptr, decl);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvXmlGetAttribute(decl, "version", &value));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvXmlAddChild(decl, "x", nullptr, nullptr));
    KvXmlFree(doc);
}

TEST(Xml, WhiteSpaceMode) {
    // The mode is shared by every parse in the process, so it is saved here and restored at the
    // end for the tests that follow.
    uint32_t saved = 0;
    ASSERT_EQ(KV_OK, KvXmlGetWhiteSpaceMode(&saved));
    const std::string spaced = "<a>  x   y  </a>";

    KvXmlSetWhiteSpaceMode(0);
    // Starts at a value that is neither mode, so a read that stores nothing would be noticed.
    uint32_t mode = 9;
    KvXmlGetWhiteSpaceMode(&mode);
    EXPECT_EQ(0u, mode);
    KvXmlNode* doc = ParseText(spaced);
    KvXmlNode* a = nullptr;
    ASSERT_EQ(KV_OK, KvXmlFindChildOrFail(doc, "a", &a));
    const char* text = nullptr;
    ASSERT_EQ(KV_OK, KvXmlGetText(a, &text));
    EXPECT_STREQ("  x   y  ", text);
    KvXmlFree(doc);

    // Set before parsing again. Mode 1 drops the white space at both ends and shrinks each inner
    // run to one space.
    KvXmlSetWhiteSpaceMode(1);
    doc = ParseText(spaced);
    ASSERT_EQ(KV_OK, KvXmlFindChildOrFail(doc, "a", &a));
    ASSERT_EQ(KV_OK, KvXmlGetText(a, &text));
    EXPECT_STREQ("x y", text);
    KvXmlFree(doc);

    KvXmlSetWhiteSpaceMode(saved);
}

TEST(Xml, SaveAndLoadFile) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kvxml-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/doc.xml";

    KvXmlNode* doc = BuildSample(1);
    ASSERT_EQ(KV_OK, KvXmlSaveFile(doc, path.c_str()));
    KvXmlNode* loaded = nullptr;
    ASSERT_EQ(KV_OK, KvXmlLoadFile(path.c_str(), &loaded));
    EXPECT_EQ(Print(doc), Print(loaded));
    KvXmlFree(loaded);

    const std::string missing = std::string(dir) + "/missing.xml";
    // A file that cannot be opened gives the same code as one that cannot be parsed.
    EXPECT_EQ(KV_ERR_XML_PARSE, KvXmlLoadFile(missing.c_str(), &loaded));
    const std::string unwritable = std::string(dir) + "/no-such-dir/doc.xml";
    EXPECT_EQ(KV_ERR_XML_SAVE, KvXmlSaveFile(doc, unwritable.c_str()));
    KvXmlFree(doc);

    // The file goes first because rmdir removes only empty directories.
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
