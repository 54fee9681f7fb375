#pragma once
// The seal area of the first plugged token as the seal-data reader sees it: its file names, and
// the parts of a vendor seal stored there.

#include <cstdint>
#include <string>
#include <vector>

#include "device/vlto_gm_skf.h"
#include "seal/xml/seal_xml_text.h"

// The names of the files of the application ctx has open (SKF_EnumFiles of its library); false
// when the library lacks the function or the listing fails.
bool drav_c_sealXmlFiles(GM_SKF_CTX* ctx, std::vector<std::string>* names);

// A vendor seal's parts: seal 1 from "Cert", "Picture" and "CertChain", seal n from its text
// form. 0, a read's code, DRAV_E_BASE64_DECODE, or -1 for a missing or empty file or a seal of
// another kind.
int drav_c_sealXmlReadFirst(GM_SKF_CTX* ctx, DravSealXmlParts* parts);
int drav_c_sealXmlReadNumbered(GM_SKF_CTX* ctx, uint32_t number, DravSealXmlParts* parts);
