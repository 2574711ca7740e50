// Internal: a lean, bounds-checked DER reader for the certificate fields pal/ exposes.
// It never reads past its input and refuses indefinite lengths, lengths that overflow or run past
// the input, non-minimal length forms and (unless asked to take them) high tag numbers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "pal/types.h"

namespace pal::der {

constexpr BYTE kBoolean = 0x01;
constexpr BYTE kInteger = 0x02;
constexpr BYTE kBitString = 0x03;
constexpr BYTE kOctetString = 0x04;
constexpr BYTE kNull = 0x05;
constexpr BYTE kOid = 0x06;
constexpr BYTE kUtf8String = 0x0C;
constexpr BYTE kNumericString = 0x12;
constexpr BYTE kPrintableString = 0x13;
constexpr BYTE kT61String = 0x14;
constexpr BYTE kIa5String = 0x16;
constexpr BYTE kUtcTime = 0x17;
constexpr BYTE kGeneralizedTime = 0x18;
constexpr BYTE kVisibleString = 0x1A;
constexpr BYTE kUniversalString = 0x1C;
constexpr BYTE kBmpString = 0x1E;
constexpr BYTE kSequence = 0x30;
constexpr BYTE kSet = 0x31;
constexpr BYTE kContext0 = 0xA0;  // [n] constructed is kContext0 + n
constexpr BYTE kContextPrimitive0 = 0x80;

// One element: its tag, the whole encoding (header and contents) and the contents.
struct Element {
    BYTE tag = 0;
    const BYTE* encoded = nullptr;
    std::size_t encodedSize = 0;
    const BYTE* contents = nullptr;
    std::size_t size = 0;
};

// Why reading stopped; the CryptoAPI codes are chosen from this.
enum class Error { kNone, kEnd, kBadTag, kCorrupt };

class Reader {
public:
    Reader() = default;
    Reader(const BYTE* data, std::size_t size) : pos_(data), end_(data + size) {}
    explicit Reader(const Element& e) : Reader(e.contents, e.size) {}

    bool empty() const { return pos_ == end_; }
    Error error() const { return error_; }
    // The tag of the next element, or 0 at the end.
    BYTE PeekTag() const { return empty() ? 0 : *pos_; }

    // Reads the next element of any tag. False at the end or on a malformed header. A high tag
    // number is refused unless allowHighTag; then its element keeps the first tag byte as tag.
    bool Next(Element* out, bool allowHighTag = false);
    // Reads the next element, which must carry tag (kBadTag otherwise).
    bool Read(BYTE tag, Element* out);
    // Reads the next element when it carries tag; *present says whether it did.
    bool ReadOptional(BYTE tag, Element* out, bool* present);

private:
    bool Fail(Error e) {
        error_ = e;
        return false;
    }
    const BYTE* pos_ = nullptr;
    const BYTE* end_ = nullptr;
    Error error_ = Error::kNone;
};

// Reads exactly one element spanning all of data (trailing bytes are refused).
bool ReadWhole(const BYTE* data, std::size_t size, BYTE tag, Element* out, Error* error = nullptr);

// Dotted text of an OID's contents ("1.2.840.113549"); false for an empty, non-minimal or
// overflowing encoding.
bool OidToText(const Element& oid, std::string* text);
// Whether the OID's contents equal the dotted text, without building the text.
bool OidEquals(const Element& oid, const char* text);

// A UTCTime or GeneralizedTime as 100-ns intervals since 1601-01-01 UTC (a FILETIME value).
// Besides the DER forms (YYMMDDHHMMSSZ, YYYYMMDDHHMMSSZ) it takes what certificates in the wild
// carry and OpenSSL reads: seconds left out, a zone offset +hhmm or -hhmm in place of Z, and a
// GeneralizedTime fraction of a second (dropped).
bool TimeToFileTime(const Element& time, std::uint64_t* fileTime);

}  // namespace pal::der
