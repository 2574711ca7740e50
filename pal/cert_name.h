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

// Splits an encoded Name into its RDNs in encoded order, leaving out empty ones; kNone on success.
der::Error ReadName(const BYTE* data, std::size_t size, std::vector<Rdn>* rdns);

// The text of a string value (UTF8String, PrintableString, BMPString, IA5String, T61String as
// UTF-8 or else Latin-1, UniversalString, NumericString, VisibleString); units that do not decode
// become U+FFFD. False for a value of another type.
bool DecodeDirectoryString(const der::Element& value, std::u16string* text);

// The value of the first rfc822Name in a GeneralNames extension value, if any.
bool FirstRfc822Name(const BYTE* data, std::size_t size, std::u16string* text);

}  // namespace pal::cert
