/*
 * Builds the XML text from seal parts already in memory. drav_c_sealXml first parses every record,
 * then takes the base information from the first seal and appends one block for each seal through
 * l_sealInfo. Values enter the text through l_element, which escapes them. The helpers append as
 * they go and may stop halfway, so the work is done on a local string that reaches the caller only
 * once it is complete.
 */
#include "seal/xml/seal_xml_text.h"

#include <openssl/x509.h>

#include <climits>

#include "base/drav_c_owners.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/kind/velto_seal_record.h"
#include "util/drav_c_charset.h"

namespace {

// The first organizationalUnitName of the certificate's subject, in UTF-8 whatever string type
// the certificate holds it in (the certificate items give the raw bytes, which for a BMPString
// are UTF-16).
bool l_unit(const std::vector<unsigned char>& der, std::string* unit) {
    const unsigned char* p = der.data();
    // d2i_X509 takes its length as a long, hence the range test, and moves the pointer it is
    // given, hence the separate p.
    const DravX509 cert(
        der.size() <= LONG_MAX ? d2i_X509(nullptr, &p, static_cast<long>(der.size())) : nullptr);
    if (!cert) {
        return false;
    }
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // Starting from -1 makes the search begin at the first entry. A negative result means the
    // subject has no unit, and then length becomes -1 without any conversion.
    const int at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    unsigned char* utf8 = nullptr;
    const int length =
        at >= 0
            ? ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)))
            : -1;
    if (length < 0) {
        return false;
    }
    // ASN1_STRING_to_UTF8 allocates its output, so the bytes are copied and the buffer is freed
    // here.
    unit->assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return true;
}

bool l_element(const char* tag, const std::string& value, std::string* xml) {
    std::string escaped;
    if (!drav_c_xmlEscape(value, &escaped)) {
        return false;
    }
    *xml += std::string("<") + tag + ">" + escaped + "</" + tag + ">";
    return true;
}

bool l_sealInfo(const DravSealXmlParts& seal, const DravSealRecord& record, std::string* xml) {
    std::string name;
    std::string picture;
    if (!drav_c_convertText("GBK", "UTF-8", record.sealName, &name) ||
        !drav_c_sealBase64(seal.picture.data(), seal.picture.size(), &picture)) {
        return false;
    }
    *xml += "<sealinfo>";
    if (!l_element("sealname", name, xml) ||
        !l_element("sealtime", drav_c_sealDateText(record.validEnd), xml) ||
        !l_element("sealdata", picture, xml)) {
        return false;
    }
    *xml += "</sealinfo>";
    return true;
}

}  // namespace

bool drav_c_xmlEscape(const std::string& value, std::string* escaped) {
    escaped->clear();
    for (const char c : value) {
        switch (c) {
            case '&':
                *escaped += "&amp;";
                break;
            case '<':
                *escaped += "&lt;";
                break;
            case '>':
                *escaped += "&gt;";
                break;
            case '"':
                *escaped += "&quot;";
                break;
            case '\'':
                *escaped += "&apos;";
                break;
            default:
                // The cast matters where char is signed: the UTF-8 byte 0xE4 would be -28 there,
                // fall below 0x20 and be refused. Tab, line feed and carriage return pass
                // unchanged.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    return false;
                }
                *escaped += c;
        }
    }
    return true;
}

bool drav_c_sealXml(const std::vector<DravSealXmlParts>& seals, std::string* xml) {
    // records[i] belongs to seals[i]. Parsing them all first means that one bad record ends the
    // call before any text is built.
    std::vector<DravSealRecord> records(seals.size());
    for (size_t i = 0; i < seals.size(); ++i) {
        if (!drav_c_sealRecordRead(seals[i].record.data(), seals[i].record.size(), &records[i])) {
            return false;
        }
    }
    std::string user;
    std::string unit;
    // The empty test has to come first, since the conditions after it read element 0.
    if (seals.empty() || !drav_c_convertText("GBK", "UTF-8", records[0].userName, &user) ||
        !l_unit(seals[0].cert, &unit)) {
        return false;
    }
    std::string text = "<sealinfos><sealbaseinfo>";
    if (!l_element("username", user, &text) || !l_element("projectname", unit, &text)) {
        return false;
    }
    text += "</sealbaseinfo>";
    for (size_t i = 0; i < seals.size(); ++i) {
        if (!l_sealInfo(seals[i], records[i], &text)) {
            return false;
        }
    }
    *xml = text + "</sealinfos>";
    return true;
}
