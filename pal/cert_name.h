// Internal: reading distinguished names and their attribute values.
#pragma once
#include <string>
#include <vector>

#include "pal/der_reader.h"

namespace pal::cert {

struct Attribute {
    der::Element oid;
    der::Element value;
};
using Rdn = std::vector<Attribute>;

// Splits an encoded Name into its RDNs in encoded order; kNone on success.
der::Error ReadName(const BYTE* data, std::size_t size, std::vector<Rdn>* rdns);

// The text of a directory string value (UTF8String, PrintableString, BMPString, IA5String,
// T61String as Latin-1, UniversalString, NumericString, VisibleString); false for another type
// or a value that does not decode.
bool DecodeDirectoryString(const der::Element& value, std::u16string* text);

// The value of the first rfc822Name in a GeneralNames extension value, if any.
bool FirstRfc822Name(const BYTE* data, std::size_t size, std::u16string* text);

}  // namespace pal::cert
