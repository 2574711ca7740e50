// The subject and issuer filters: parsing of a filter text and the case-blind substring test of
// its elements against the certificate's X.500 name string.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "certs/cert_filter.h"
#include "certs/cert_query.h"
#include "pal/hive_fold.h"
#include "trace/trace.h"

namespace {

constexpr std::size_t kMaxFilterElement = 255;

// StrStrIW: whether needle occurs in haystack, compared without regard to case (the simple
// case mapping of Latin, Greek and Cyrillic letters; other characters compare as they are).
bool ContainsNoCase(std::u16string_view haystack, std::u16string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
        std::size_t i = 0;
        while (i < needle.size() && pal::hive::FoldUnit(haystack[start + i]) == pal::hive::FoldUnit(needle[i])) ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

bool HasEmptyElement(const FilterList& filters) {
    for (const auto& element : filters)
        if (element.empty()) return true;
    return false;
}

// Steps shared by the subject and issuer checks once the name string is read.
HRESULT MatchName(const FilterList& filters, const WCHAR* name, WORD noMatchMessage) {
    const std::u16string_view text(name);
    for (const auto& element : filters)
        if (ContainsNoCase(text, element)) return S_OK;
    WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, noMatchMessage, name);
    return E_FAIL;
}

}  // namespace

HRESULT ParseFilters(LPCWSTR pwszFilter, FilterList& filters) {
    TraceHelper trace("ParseFilters");
    if (!pwszFilter) return S_OK;

    const std::size_t before = filters.size();
    try {
        const WCHAR* element = pwszFilter;
        for (;;) {
            const WCHAR* end = element;
            while (*end && *end != W('#')) ++end;
            const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(end - element), kMaxFilterElement);
            filters.emplace_back(element, length);
            WriteTraceRecord(TRACE_INFO, TraceUnit::CertificateServices, CertificateServices_FilterElement,
                             filters.back().c_str());
            if (*end == 0) break;
            element = end + 1;  // a "#" at the very end leaves one more, empty element
        }
    } catch (const std::bad_alloc&) {
        // A list missing an element would let certificates through that the text excludes.
        filters.resize(before);
        TRACE_STEP(E_OUTOFMEMORY, W("Append filter element"), W("std::bad_alloc"));
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CheckCertSubjectName(PCCERT_CONTEXT pCertContext, DWORD dwStrType, const FilterList& filters) {
    TraceHelper trace("CheckCertSubjectName");
    // An empty element matches every name, so the name need not be read.
    if (filters.empty() || HasEmptyElement(filters)) return S_OK;

    LPWSTR subject = nullptr;
    const HRESULT hr = GetCertSubject(pCertContext, &subject, nullptr, dwStrType);
    std::unique_ptr<WCHAR[]> owner(subject);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetCertSubjectName"), W("FAILED(hResult)"));
        return hr;
    }
    return MatchName(filters, subject, CertificateServices_SubjectNoMatch);
}

HRESULT CheckCertIssuer(PCCERT_CONTEXT pCertContext, const FilterList& filters) {
    TraceHelper trace("CheckCertIssuer");
    if (filters.empty() || HasEmptyElement(filters)) return S_OK;

    LPWSTR issuer = nullptr;
    const HRESULT hr = GetCertIssuer(pCertContext, &issuer, nullptr);
    std::unique_ptr<WCHAR[]> owner(issuer);
    if (FAILED(hr)) {
        TRACE_STEP(hr, W("GetCertIssuer"), W("FAILED(hResult)"));
        return hr;
    }
    return MatchName(filters, issuer, CertificateServices_IssuerNoMatch);
}
