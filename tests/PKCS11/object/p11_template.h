/*
 * Collects attributes in values_ and turns them into a CK_ATTRIBUTE array on request. The setters
 * pass through Raw, which copies the caller's bytes, so arguments may be temporaries.
 */
#pragma once
// Builds CK_ATTRIBUTE templates for tests. Copies are independent: data() points into the
// builder it is called on.

#include <string>
#include <utility>
#include <vector>

#include "p11/types/KvP11Types.h"

class Tmpl {
public:
    Tmpl& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v) { return Raw(type, &v, sizeof v); }
    Tmpl& Bool(CK_ATTRIBUTE_TYPE type, bool v) {
        const CK_BBOOL b = v ? CK_TRUE : CK_FALSE;
        return Raw(type, &b, 1);
    }
    Tmpl& Bytes(CK_ATTRIBUTE_TYPE type, const std::vector<uint8_t>& v) {
        return Raw(type, v.data(), v.size());
    }
    Tmpl& Text(CK_ATTRIBUTE_TYPE type, const std::string& v) {
        return Raw(type, v.data(), v.size());
    }
    Tmpl& Raw(CK_ATTRIBUTE_TYPE type, const void* v, size_t n) {
        const auto* p = static_cast<const uint8_t*>(v);
        values_.emplace_back(type, std::vector<uint8_t>(p, p + n));
        return *this;
    }
    // Rebuilds the array on each call, so fetch it again after adding attributes: earlier pointers
    // may be stale. An empty value becomes a null pointer with length 0.
    CK_ATTRIBUTE* data() {
        attrs_.clear();
        for (auto& v : values_) {
            attrs_.push_back(
                {v.first, v.second.empty() ? nullptr : v.second.data(), v.second.size()});
        }
        return attrs_.data();
    }
    // Counts values_, not attrs_, so it is right even when evaluated before data() in the same
    // call.
    CK_ULONG size() const { return values_.size(); }

private:
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::vector<uint8_t>>> values_;
    std::vector<CK_ATTRIBUTE> attrs_;
};

inline std::vector<uint8_t> Filled(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}
