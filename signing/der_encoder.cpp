// The tag-length-value builder: one identifier octet of a fixed table, the shortest definite
// length, a copy of the content. It never parses what it wraps.
#include <cstring>
#include <new>

#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {

// The identifier octets the encoders use, with the kind of element for the trace.
const char* ElementKind(BYTE tag) {
    // Only the tags listed here are accepted. Any other tag returns null, and ASN1Encode then
    // refuses the element.
    switch (tag) {
    case 0x02: return "INTEGER";
    case 0x04: return "OCTET STRING";
    case 0x06: return "OBJECT IDENTIFIER";
    case 0x0C: return "UTF8String";
    case 0x13: return "PrintableString";
    case 0x16: return "IA5String";
    case 0x1E: return "BMPString";
    case 0x30: return "SEQUENCE";
    case 0x31: return "SET";
    case 0x80: return "[0] primitive";
    case 0xA0: return "[0] constructed";
    default: return nullptr;
    }
}

}  // namespace

namespace signing {

// Uses the short form below 0x80. Otherwise it writes 0x80 plus the byte count, followed by n in
// big-endian order: 300 = 0x012C gives 82 01 2C and returns 3. A DWORD needs at most four bytes,
// so out must hold five.
DWORD LengthOctets(DWORD n, BYTE* out) {
    if (n < 0x80) {
        out[0] = static_cast<BYTE>(n);
        return 1;
    }
    DWORD count = 0;
    for (DWORD v = n; v; v >>= 8) ++count;
    out[0] = static_cast<BYTE>(0x80 + count);
    for (DWORD i = 0; i < count; ++i) out[1 + i] = static_cast<BYTE>(n >> (8 * (count - 1 - i)));
    return count + 1;
}

}  // namespace signing

HRESULT CalculateASNValueLength(DWORD cbLength, BYTE** ppbLength, DWORD* pcbLength) {
    TraceHelper trace("CalculateASNValueLength");
    if (!ppbLength || !pcbLength) return E_POINTER;
    // Zero is refused, so ASN1Encode can never produce an element with empty content.
    if (cbLength == 0) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::DerEncoder, DerEncoder_ZeroLength, cbLength);
        return E_FAIL;
    }
    BYTE octets[5];
    const DWORD count = signing::LengthOctets(cbLength, octets);
    *ppbLength = new (std::nothrow) BYTE[count];
    if (!*ppbLength) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbLength"));
        return E_OUTOFMEMORY;
    }
    std::memcpy(*ppbLength, octets, count);
    *pcbLength = count;
    return S_OK;
}

HRESULT ASN1Encode(BYTE bTag, const BYTE* pbContent, DWORD cbContent, BYTE** ppbEncoded, DWORD* pcbEncoded) {
    TraceHelper trace("ASN1Encode");
    if (!ppbEncoded || !pcbEncoded) return E_POINTER;
    const char* kind = ElementKind(bTag);
    if (!kind) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::DerEncoder, DerEncoder_TagRefused, DWORD{bTag});
        return E_FAIL;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::DerEncoder, DerEncoder_ElementKind, kind, DWORD{bTag});
    // A null content pointer is allowed only with a zero size, and CalculateASNValueLength then
    // refuses that size.
    if (!pbContent && cbContent) return E_POINTER;

    BYTE* lengthOctets = nullptr;
    DWORD lengthCount = 0;
    HRESULT hr = CalculateASNValueLength(cbContent, &lengthOctets, &lengthCount);
    signing::Buffer length(lengthOctets);
    if (FAILED(hr)) {
        WriteTraceRecord(TRACE_CRITICAL, TraceUnit::DerEncoder, DerEncoder_LengthFailed, hr);
        return hr;
    }
    WriteTraceRecord(TRACE_INFO, TraceUnit::DerEncoder, DerEncoder_LengthOctetCount, lengthCount);

    // The output is tag, length octets, then content: 3 content bytes under tag 0x04 give 04 03
    // followed by the three bytes, 5 bytes in all. The total is checked against the DWORD range
    // before anything is allocated.
    const std::size_t total = std::size_t{1} + lengthCount + cbContent;
    if (total > 0xFFFFFFFFu) return E_FAIL;  // no DWORD size describes it
    *ppbEncoded = new (std::nothrow) BYTE[total];
    if (!*ppbEncoded) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!pbEncoded"));
        return E_OUTOFMEMORY;
    }
    (*ppbEncoded)[0] = bTag;
    std::memcpy(*ppbEncoded + 1, lengthOctets, lengthCount);
    std::memcpy(*ppbEncoded + 1 + lengthCount, pbContent, cbContent);
    *pcbEncoded = static_cast<DWORD>(total);
    return S_OK;
}
