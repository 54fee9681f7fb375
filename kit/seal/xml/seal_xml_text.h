#pragma once
// The "<sealinfos>" text of vendor seals: values gathered from each seal's parts, escaped and
// joined.

#include <cstddef>
#include <string>
#include <vector>

struct DravSealXmlParts {
    std::vector<unsigned char> record;
    std::vector<unsigned char> picture;
    std::vector<unsigned char> cert;
};

// The text of the seals (the base information from the first); false, with nothing made, when
// there is no seal or any value cannot be made.
bool drav_c_sealXml(const std::vector<DravSealXmlParts>& seals, std::string* xml);

// A value escaped for element text; false for a character XML 1.0 cannot carry.
bool drav_c_xmlEscape(const std::string& value, std::string* escaped);
