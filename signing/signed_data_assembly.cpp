// The outer layers of a SignedData and their Base64 text. The data may be tens of megabytes: it is
// hashed by the provider and read once more here, by the Base64 encoder, and never copied. All
// headers are computed from the sizes first, so the one large allocation is the result string.
#include <array>
#include <cstdint>
#include <cstring>

#include "certs/encodings.h"
#include "pal/oleauto.h"
#include "signing/signing_internal.h"
#include "trace/trace.h"

namespace {

// The Base64 alphabet, indexed by a 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Characters per line before a CRLF, when line breaks are on.
constexpr std::size_t kLineLength = 76;

// Two characters for each 12 bits, already as UTF-16 units.
using UnitPair = std::array<WCHAR, 2>;
// Built at compile time. Entry i holds the characters for i's high and low 6 bits, so one lookup
// gives two characters. For 0x4D6, the top 12 bits of "Man", the halves are 19 and 22, which give
// "TW".
constexpr std::array<UnitPair, 4096> kPairs = [] {
    std::array<UnitPair, 4096> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = {static_cast<WCHAR>(kAlphabet[i >> 6]), static_cast<WCHAR>(kAlphabet[i & 63])};
    return t;
}();

// A run of bytes to encode. Spans reference their bytes and do not own them.
struct Span {
    const BYTE* data;
    std::size_t size;
};

// A length below 0x80 needs one short-form octet. Larger lengths need a 0x8N octet plus the
// value's bytes, so 300 (0x012C) takes 3 octets: 0x82 0x01 0x2C.
std::uint64_t LengthOctetCount(std::uint64_t n) {
    if (n < 0x80) return 1;
    std::uint64_t count = 1;
    for (; n; n >>= 8) ++count;
    return count;
}

// Tag octet, length octets and content: 300 bytes of content make a 304-byte element.
std::uint64_t ElementSize(std::uint64_t content) { return 1 + LengthOctetCount(content) + content; }

// Base64 of a run of spans into UTF-16 units, groups carried across span borders.
class Base64Writer {
public:
    Base64Writer(WCHAR* out, DWORD flags) : out_(out), flags_(flags) {}

    void Write(const BYTE* p, std::size_t n) {
        // First completes a group left over from the previous span, so groups run across span
        // borders as if all spans were one buffer.
        while (pending_ && n) {
            carry_[pending_++] = *p++;
            --n;
            if (pending_ == 3) {
                Group(carry_);
                pending_ = 0;
            }
        }
        // Without line breaks no column is tracked, so the four characters of each group are
        // copied straight from the pair table.
        if (flags_ & BASE64_FLAG_NOCRLF) {
            // The long run: whole groups without line bookkeeping.
            const std::size_t groups = n / 3;
            WCHAR* o = out_;
            for (std::size_t g = 0; g < groups; ++g, p += 3, o += 4) {
                const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
                std::memcpy(o, kPairs[v >> 12].data(), sizeof(UnitPair));
                std::memcpy(o + 2, kPairs[v & 0xFFF].data(), sizeof(UnitPair));
            }
            out_ = o;
            n -= groups * 3;
        } else {
            for (; n >= 3; n -= 3, p += 3) Group(p);
        }
        while (n--) carry_[pending_++] = *p++;
    }

    // Writes the last partial group; returns the end of the text.
    WCHAR* Finish() {
        // Nothing pending means the input length was a multiple of 3, so no partial group or
        // padding is written.
        if (pending_) {
            BYTE last[3] = {carry_[0], pending_ > 1 ? carry_[1] : BYTE{0}, 0};
            const std::uint32_t v = (std::uint32_t{last[0]} << 16) | (std::uint32_t{last[1]} << 8);
            WCHAR units[4] = {static_cast<WCHAR>(kAlphabet[v >> 18]), static_cast<WCHAR>(kAlphabet[(v >> 12) & 63]),
                              static_cast<WCHAR>(kAlphabet[(v >> 6) & 63]), W('=')};
            // One leftover byte gives two characters and two '='; two leftover bytes give three
            // characters and one '='. NOPAD keeps only the characters.
            if (pending_ == 1) units[2] = W('=');
            const int keep = (flags_ & BASE64_FLAG_NOPAD) ? pending_ + 1 : 4;
            for (int i = 0; i < keep; ++i) Unit(units[i]);
        }
        return out_;
    }

private:
    void Unit(WCHAR c) {
        // The break goes in before the character that would start a new line, so the text never
        // ends in a CRLF.
        if (!(flags_ & BASE64_FLAG_NOCRLF) && column_ == kLineLength) {
            *out_++ = W('\r');
            *out_++ = W('\n');
            column_ = 0;
        }
        *out_++ = c;
        ++column_;
    }
    void Group(const BYTE* p) {
        // The 24 bits of three bytes split into two 12-bit halves, and each half gives two
        // characters from kPairs.
        const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        Unit(kPairs[v >> 12][0]);
        Unit(kPairs[v >> 12][1]);
        Unit(kPairs[v & 0xFFF][0]);
        Unit(kPairs[v & 0xFFF][1]);
    }

    WCHAR* out_;
    DWORD flags_;
    std::size_t column_ = 0;
    BYTE carry_[3] = {};
    // The number of bytes waiting in carry_, which is 0 to 2 between calls.
    int pending_ = 0;
};

// Collects the header octets of the layers in one small array, each header a span of it.
class Headers {
public:
    // Writes the tag and length octets after the bytes already used and returns them as a span.
    // The 48 bytes hold the at most six headers AssembleSignedData adds, each one tag plus up to
    // five length octets.
    Span Add(BYTE tag, std::uint64_t length) {
        BYTE* start = bytes_ + used_;
        start[0] = tag;
        used_ += 1 + signing::LengthOctets(static_cast<DWORD>(length), start + 1);
        return {start, static_cast<std::size_t>(bytes_ + used_ - start)};
    }

private:
    BYTE bytes_[8 * 6] = {};
    std::size_t used_ = 0;
};

// DER INTEGER 1, the SignedData version.
constexpr BYTE kVersion1[] = {0x02, 0x01, 0x01};

}  // namespace

namespace signing {

HRESULT AssembleSignedData(const SignedDataParts& parts, DWORD dwBase64Flags, BSTR* pbstrSignature,
                           DWORD* pcchSignature) {
    TraceHelper trace("AssembleSignedData");
    // Sizes are computed from the inside out, each layer's content being the elements it holds.
    // When detached, the [0] and OCTET STRING around the data are left out of innerContent.
    const std::uint64_t dataSize = parts.attach ? parts.dataSize : 0;
    const std::uint64_t octetString = ElementSize(dataSize);
    const std::uint64_t explicitContent = ElementSize(octetString);
    const std::uint64_t innerContent = parts.dataTypeOidSize + (parts.attach ? explicitContent : 0);
    const std::uint64_t innerInfo = ElementSize(innerContent);
    const std::uint64_t signedContent = sizeof(kVersion1) + parts.digestAlgorithmsSize + innerInfo +
                                        parts.certificatesSize + parts.signerInfosSize;
    const std::uint64_t signedData = ElementSize(signedContent);
    const std::uint64_t outerExplicit = ElementSize(signedData);
    const std::uint64_t outerContent = parts.contentTypeOidSize + outerExplicit;
    const std::uint64_t total = ElementSize(outerContent);
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ElementSize, "SignedData",
                     static_cast<DWORD>(signedData));
    const std::uint64_t textLength = Base64EncodedLength(total, dwBase64Flags);
    // A string's byte count is 32 bits: the text must fit below 2 GiB.
    if (total > 0xFFFFFFFFu || textLength * sizeof(WCHAR) > 0x7FFFFFF0u) {
        TRACE_STEP(E_FAIL, W("Base64EncodeEx"), W("text too long"));
        return E_FAIL;
    }

    Headers headers;
    Span spans[16];
    std::size_t count = 0;
    // Spans follow the order of the encoding. Each header length is a content size computed above,
    // so the headers match the bytes that follow them.
    spans[count++] = headers.Add(0x30, outerContent);
    spans[count++] = {parts.contentTypeOid, parts.contentTypeOidSize};
    spans[count++] = headers.Add(0xA0, signedData);
    spans[count++] = headers.Add(0x30, signedContent);
    spans[count++] = {kVersion1, sizeof(kVersion1)};
    spans[count++] = {parts.digestAlgorithms, parts.digestAlgorithmsSize};
    spans[count++] = headers.Add(0x30, innerContent);
    spans[count++] = {parts.dataTypeOid, parts.dataTypeOidSize};
    // When detached, the inner ContentInfo holds only the data type OID.
    if (parts.attach) {
        spans[count++] = headers.Add(0xA0, octetString);
        spans[count++] = headers.Add(0x04, dataSize);
        spans[count++] = {parts.data, static_cast<std::size_t>(dataSize)};
    }
    spans[count++] = {parts.certificates, parts.certificatesSize};
    spans[count++] = {parts.signerInfos, parts.signerInfosSize};

    // The one large allocation: textLength characters, all of them filled by the writer.
    BSTR text = SysAllocStringByteLen(nullptr, static_cast<UINT>(textLength * sizeof(WCHAR)));
    if (!text) {
        TRACE_STEP(E_OUTOFMEMORY, W("New Memory"), W("!bstrSignature"));
        return E_OUTOFMEMORY;
    }
    Base64Writer writer(text, dwBase64Flags);
    for (std::size_t i = 0; i < count; ++i)
        if (spans[i].size) writer.Write(spans[i].data, spans[i].size);
    WCHAR* end = writer.Finish();
    if (static_cast<std::uint64_t>(end - text) != textLength) {  // the sizes above disagree with the writer
        SysFreeString(text);
        TRACE_STEP(E_UNEXPECTED, W("Base64EncodeEx"), W("length mismatch"));
        return E_UNEXPECTED;
    }
    TRACE_STEP(S_OK, W("Base64EncodeEx"), W(""));
    WriteTraceRecord(TRACE_INFO, TraceUnit::SignatureEncoders, SignatureEncoders_ResultText,
                     static_cast<DWORD>(textLength));
    *pbstrSignature = text;
    // pcchSignature may be null.
    if (pcchSignature) *pcchSignature = static_cast<DWORD>(textLength);
    return S_OK;
}

}  // namespace signing
