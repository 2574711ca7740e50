// The checks of a deployment folder, shared by the build-time checker and its tests.
#pragma once
#include <string>
#include <vector>

namespace npqdeploy {

using Problems = std::vector<std::string>;

// One row of a retired-certificate table: kind 'I' (intermediate) or 'R' (root) and three
// fields in the file's order.
struct RetiredRow {
    char kind = 0;
    std::string fields[3];
};
using RetiredTable = std::vector<RetiredRow>;

// Appends a problem for everything in the document that the import would take wrongly or not
// at all: XML that is not well-formed or has a document type, anything after the root element,
// a look-alike element before RootCACertificate or P7bContent, a Certificate with fewer than
// three children, an import path other than the trusted-root location, an EntryPoint that is not
// the SHA-1 of the certificate in the Blob, a root that is not a self-signed CA, a bundle
// certificate bound for the "CA" store that is not a CA, Base64 with characters outside the
// alphabet, a Blob that is not serialized property records, a bundle that is not PKCS #7. A
// document type or processing instruction is named as such.
void CheckChainDocument(const std::string& path, Problems& problems);
// Reads a table (UTF-8, tab-separated, '#' comments and empty lines skipped); pattern gives the
// kinds of the rows in their order. Refuses what the removal would read otherwise than written:
// serials of an odd number of digits, names with '#', leading or trailing blanks or more than
// 255 characters.
void ReadRetiredTable(const std::string& path, const std::string& pattern, RetiredTable& table, Problems& problems);
// Appends a problem, as "FILE:LINE: ...", for every line of an allowed-origins.txt that the module's
// allow-list parser refuses (and would drop). A missing file is no problem.
void CheckAllowedOrigins(const std::string& path, Problems& problems);
// C++ source defining RetiredRSATable() and RetiredSM2Table().
std::string TablesSource(const RetiredTable& rsa, const RetiredTable& sm2);

}  // namespace npqdeploy
