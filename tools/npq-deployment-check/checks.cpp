// The deployment checks, on the platform layer's DOM, Base64 decoder and certificate parser, so
// that the build reads the documents exactly as the import will.
#include "tools/npq-deployment-check/checks.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "certs/cert_handles.h"
#include "certs/encodings.h"
#include "chain/com_handles.h"
#include "origins/origins.h"
#include "pal/unicode.h"
#include "pal/wincrypt_cert.h"
#include "pal/wincrypt_encode.h"
#include "pal/xml_dom.h"

namespace npqdeploy {
namespace {

using chain::BstrPtr;
using chain::ComPtr;

constexpr char kRootPath[] = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";

std::string Narrow(const WCHAR* s, std::size_t n) {
    std::string out;
    if (!s || n == 0) return out;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return out;
    out.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    return out;
}

std::string Name(IXMLDOMNode* node) {
    BSTR raw = nullptr;
    node->get_nodeName(&raw);
    BstrPtr name(raw);
    return Narrow(name.get(), SysStringLen(name.get()));
}

std::string Text(IXMLDOMNode* node) {
    BSTR raw = nullptr;
    node->get_text(&raw);
    BstrPtr text(raw);
    return Narrow(text.get(), SysStringLen(text.get()));
}

DOMNodeType Type(IXMLDOMNode* node) {
    DOMNodeType type = NODE_TEXT;
    node->get_nodeType(&type);
    return type;
}

// A node as a problem names it: a document type or processing instruction by its own kind.
std::string Describe(IXMLDOMNode* node) {
    switch (Type(node)) {
        case NODE_ELEMENT:
            return "element <" + Name(node) + ">";
        case NODE_DOCUMENT_TYPE:
            return "a document type (<!DOCTYPE " + Name(node) + ">)";
        case NODE_PROCESSING_INSTRUCTION:
            return "a processing instruction (<?" + Name(node) + "?>)";
        case NODE_COMMENT:
            return "a comment";
        default:
            return "a " + Name(node) + " node";
    }
}

std::vector<IXMLDOMNode*> Children(IXMLDOMNode* node) {
    std::vector<IXMLDOMNode*> out;
    ComPtr<IXMLDOMNodeList> list;
    long count = 0;
    if (FAILED(node->get_childNodes(list.put())) || FAILED(list->get_length(&count))) return out;
    for (long i = 0; i < count; ++i) {
        IXMLDOMNode* child = nullptr;
        if (list->get_item(i, &child) == S_OK) out.push_back(child);
    }
    return out;
}

struct ChildSet {
    std::vector<IXMLDOMNode*> nodes;
    explicit ChildSet(IXMLDOMNode* parent) : nodes(Children(parent)) {}
    ~ChildSet() {
        for (IXMLDOMNode* n : nodes) n->Release();
    }
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsHex(const std::string& s, std::size_t minDigits, std::size_t maxDigits) {
    if (s.size() < minDigits || s.size() > maxDigits) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Base64 as the documents carry it: the alphabet, padding and whitespace, nothing else.
bool DecodeStrictBase64(const std::string& text, std::vector<BYTE>* out, std::string* problem) {
    for (char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/' || c == '=';
        if (!alphabet && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            *problem = "Base64 holds a character outside the alphabet";
            return false;
        }
    }
    BYTE* data = nullptr;
    int size = 0;
    if (FAILED(Base64DecodeEx(text.c_str(), static_cast<int>(text.size()), &data, &size)) || size <= 0) {
        delete[] data;
        *problem = "Base64 decodes to nothing";
        return false;
    }
    out->assign(data, data + size);
    delete[] data;
    return true;
}

std::string Thumbprint(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size) || size != 20) return "";
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (BYTE b : hash) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string SubjectText(PCCERT_CONTEXT cert) {
    WCHAR text[512];
    const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject,
                                   CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG, text, 512);
    return n > 1 ? Narrow(text, n - 1) : std::string("(no subject)");
}

// Whether the certificate says it is a CA: a basicConstraints extension with cA TRUE.
bool IsCA(PCCERT_CONTEXT cert) {
    const CERT_INFO* info = cert->pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
    CERT_BASIC_CONSTRAINTS2_INFO constraints{};
    DWORD size = sizeof(constraints);
    return extension &&
           CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, extension->Value.pbData,
                               extension->Value.cbData, 0, nullptr, &constraints, &size) &&
           constraints.fCA;
}

// A trusted root must be a CA that issued and signed itself; anything else written there would
// be trusted for what it does not vouch for.
void CheckRoot(const std::string& where, PCCERT_CONTEXT cert, Problems& problems) {
    const std::string subject = SubjectText(cert);
    if (!certs::IsSelfIssued(cert))
        problems.push_back(where + ": the root " + subject + " is not self-issued (its issuer is another name)");
    else if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                const_cast<CERT_CONTEXT*>(cert), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                const_cast<CERT_CONTEXT*>(cert), 0, nullptr))
        problems.push_back(where + ": the root " + subject + " is not signed with its own key");
    if (!IsCA(cert)) problems.push_back(where + ": the root " + subject + " is not a CA (basicConstraints CA:TRUE)");
}

void CheckCertificate(const std::string& where, IXMLDOMNode* node, Problems& problems) {
    ChildSet parts(node);
    if (parts.nodes.size() < 3) {
        problems.push_back(where + ": has " + std::to_string(parts.nodes.size()) +
                           " child node(s); it needs ImportPath, EntryPoint and Content");
        return;
    }
    const std::string path = Text(parts.nodes[0]);
    if (path != kRootPath) problems.push_back(where + ": import path '" + path + "' is not " + kRootPath);
    const std::string entry = Text(parts.nodes[1]);
    if (!IsHex(entry, 40, 40)) {
        problems.push_back(where + ": EntryPoint '" + entry + "' is not a thumbprint of 40 hex digits");
        return;
    }
    std::vector<BYTE> blob;
    std::string problem;
    if (!DecodeStrictBase64(Text(parts.nodes[2]), &blob, &problem)) {
        problems.push_back(where + ": Content: " + problem);
        return;
    }
    pal::SerializedStoreEntry parsed;
    if (!pal::ParseSerializedStoreEntry(blob.data(), static_cast<DWORD>(blob.size()), parsed)) {
        problems.push_back(where + ": Content is not serialized property records holding one certificate");
        return;
    }
    const std::vector<BYTE>* der = pal::FindSerializedProperty(parsed, CERT_CERT_PROP_ID);
    PCCERT_CONTEXT cert = der ? CertCreateCertificateContext(X509_ASN_ENCODING, der->data(),
                                                             static_cast<DWORD>(der->size()))
                              : nullptr;
    if (!cert) {
        problems.push_back(where + ": the certificate record of Content is not a certificate");
        return;
    }
    const std::string thumb = Thumbprint(cert);
    CheckRoot(where, cert, problems);
    CertFreeCertificateContext(cert);
    if (thumb != entry)
        problems.push_back(where + ": EntryPoint " + entry + " is not the SHA-1 of the certificate in Content (" +
                           thumb + ")");
}

void CheckBundle(const std::string& where, IXMLDOMNode* node, Problems& problems) {
    std::vector<BYTE> bundle;
    std::string problem;
    if (!DecodeStrictBase64(Text(node), &bundle, &problem)) {
        problems.push_back(where + ": " + problem);
        return;
    }
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bundle.size()), bundle.data()};
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_STORE_READONLY_FLAG, &blob);
    if (!store) {
        problems.push_back(where + ": not a PKCS #7 certificate bundle");
        return;
    }
    // The import adds every certificate that is not self-issued to the "CA" store.
    std::size_t count = 0;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
         cert = CertEnumCertificatesInStore(store, cert)) {
        ++count;
        if (!certs::IsSelfIssued(cert) && !IsCA(cert))
            problems.push_back(where + ": certificate " + std::to_string(count) + " (" + SubjectText(cert) +
                               ") is not a CA (basicConstraints CA:TRUE) and would be added to the CA store");
    }
    if (count == 0) problems.push_back(where + ": the bundle holds no certificate");
    CertCloseStore(store, 0);
}

// The first child whose name contains the text (the import's search) must be the element itself.
IXMLDOMNode* FindSection(const std::string& file, const ChildSet& children, const std::string& name,
                         Problems& problems) {
    for (IXMLDOMNode* child : children.nodes) {
        const std::string childName = Name(child);
        if (Lower(childName).find(Lower(name)) == std::string::npos) continue;
        if (childName != name) {
            problems.push_back(file + ": element <" + childName + "> stands before <" + name +
                               "> and would be imported in its place");
            return nullptr;
        }
        return child;
    }
    problems.push_back(file + ": the root element has no <" + name + ">");
    return nullptr;
}

std::string Literal(const std::string& utf8) {
    std::u16string wide;
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units > 0) {
        wide.resize(static_cast<std::size_t>(units));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    }
    // Through the W() macro, so that the table compiles where WCHAR is wchar_t as well.
    std::string out = "W(\"";
    char buffer[16];
    for (char16_t c : wide) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == ',' ||
            c == '=' || c == '.' || c == '-') {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x80) {
            std::snprintf(buffer, sizeof(buffer), "\\%03o", static_cast<unsigned>(c));
            out += buffer;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            std::snprintf(buffer, sizeof(buffer), "\\x%04X\" \"", static_cast<unsigned>(c));
            out += buffer;
        } else {
            std::snprintf(buffer, sizeof(buffer), "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out + "\")";
}

void TableSource(std::ostringstream& out, const char* name, const RetiredTable& table) {
    out << "const RetiredCertificateTable& " << name << "() {\n";
    if (table.empty()) {
        out << "    static const RetiredCertificateTable kTable{nullptr, 0};\n    return kTable;\n}\n\n";
        return;
    }
    out << "    static const RetiredCertificateRow kRows[] = {\n";
    for (const RetiredRow& row : table) {
        out << "        {RetiredRowKind::" << (row.kind == 'I' ? "kIntermediate" : "kRoot") << ", "
            << Literal(row.fields[0]) << ",\n         " << Literal(row.fields[1]) << ", " << Literal(row.fields[2])
            << "},\n";
    }
    out << "    };\n    static const RetiredCertificateTable kTable{kRows, " << table.size()
        << "};\n    return kTable;\n}\n\n";
}

bool ValidUtf8(const std::string& s) {
    if (s.empty()) return true;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0) > 0;
}

// The removal turns a serial into bytes two digits at a time and drops a last odd digit, so only
// whole bytes name the certificate meant. Certificate serials are at most 20 bytes.
void CheckRowSerial(const std::string& where, const std::string& serial, Problems& problems) {
    if (!IsHex(serial, 2, 40) || serial.size() % 2 != 0)
        problems.push_back(where + "serial '" + serial + "' is not an even number of hex digits (2 to 40)");
}

// The removal reads a name as a name filter: '#' separates alternatives (and an empty one matches
// every certificate), blanks count, and each alternative is cut to 255 characters. A name must
// therefore be one alternative that the certificate's name text contains as written.
void CheckRowName(const std::string& where, const char* field, const std::string& name, Problems& problems) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    const std::string quoted = std::string(field) + " '" + name + "'";
    if (name.empty())
        problems.push_back(where + "empty " + field);
    else if (name.find('#') != std::string::npos)
        problems.push_back(where + quoted + " contains '#', which the removal reads as a list of names");
    else if (blank(name.front()) || blank(name.back()))
        problems.push_back(where + quoted + " has leading or trailing blanks");
    else if (MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0) > 255)
        problems.push_back(where + std::string(field) + " is longer than 255 characters, where the removal cuts it");
}

}  // namespace

void CheckAllowedOrigins(const std::string& path, Problems& problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // no file: the build allows no page until an administrator adds origins
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // The module's own reading, one line at a time so that a refusal has its line number.
        npq::OriginAllowList list;
        std::vector<std::string> rejected;
        list.AddText(line, &rejected);
        for (const std::string& entry : rejected)
            problems.push_back(path + ":" + std::to_string(lineNo) + ": '" + entry + "' is not an allowed-origin entry");
    }
}

void CheckChainDocument(const std::string& path, Problems& problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problems.push_back(path + ": cannot be read");
        return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find('\0') != std::string::npos || !ValidUtf8(bytes)) {
        problems.push_back(path + ": not UTF-8 text");
        return;
    }
    const bool initialised = CoInitialize(nullptr) == S_OK;
    {
        ComPtr<IXMLDOMDocument> doc;
        if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                    reinterpret_cast<void**>(doc.put())))) {
            problems.push_back(path + ": the XML document class is not available");
        } else {
            std::u16string wide(bytes.size(), u'\0');
            const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                  wide.data(), static_cast<int>(wide.size()));
            BstrPtr xml(SysAllocStringLen(wide.data(), static_cast<UINT>(units > 0 ? units : 0)));
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (doc->loadXML(xml.get(), &ok) != S_OK || ok != VARIANT_TRUE) {
                problems.push_back(path + ": not well-formed XML (or its entities expand beyond the limit)");
            } else {
                ChildSet top(doc.get());
                // Before the root only comments: a document type (and with it any entity) or a
                // second element would change what the import reads.
                for (std::size_t i = 0; i + 1 < top.nodes.size(); ++i) {
                    if (Type(top.nodes[i]) != NODE_COMMENT)
                        problems.push_back(path + ": " + Describe(top.nodes[i]) +
                                           " before the root element (only comments may stand there)");
                }
                IXMLDOMNode* root = top.nodes.empty() ? nullptr : top.nodes.back();
                if (!root || Type(root) != NODE_ELEMENT) {
                    problems.push_back(path + ": the document's last node is " +
                                       (root ? Describe(root) : std::string("missing")) +
                                       ", not the root element (nothing may follow the root element)");
                } else {
                    ChildSet sections(root);
                    if (IXMLDOMNode* roots = FindSection(path, sections, "RootCACertificate", problems)) {
                        ChildSet certificates(roots);
                        if (certificates.nodes.empty()) problems.push_back(path + ": <RootCACertificate> is empty");
                        for (std::size_t i = 0; i < certificates.nodes.size(); ++i)
                            CheckCertificate(path + ": Certificate " + std::to_string(i + 1), certificates.nodes[i],
                                             problems);
                    }
                    if (IXMLDOMNode* bundle = FindSection(path, sections, "P7bContent", problems))
                        CheckBundle(path + ": P7bContent", bundle, problems);
                }
            }
        }
    }
    if (initialised) CoUninitialize();
}

void ReadRetiredTable(const std::string& path, const std::string& pattern, RetiredTable& table, Problems& problems) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problems.push_back(path + ": cannot be read");
        return;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = path + ":" + std::to_string(lineNo) + ": ";
        if (!ValidUtf8(line)) {
            problems.push_back(where + "not UTF-8");
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() != 4) {
            problems.push_back(where + "expected 4 tab-separated fields, found " + std::to_string(fields.size()));
            continue;
        }
        RetiredRow row;
        if (fields[0] == "intermediate") {
            row.kind = 'I';
            CheckRowName(where, "issuer", fields[1], problems);
            CheckRowSerial(where, fields[2], problems);
            CheckRowName(where, "subject", fields[3], problems);
        } else if (fields[0] == "root") {
            row.kind = 'R';
            CheckRowName(where, "name", fields[1], problems);
            if (!IsHex(fields[2], 40, 40))
                problems.push_back(where + "thumbprint '" + fields[2] + "' is not 40 hex digits");
            CheckRowSerial(where, fields[3], problems);
        } else {
            problems.push_back(where + "row kind '" + fields[0] + "' is neither intermediate nor root");
            continue;
        }
        for (int i = 0; i < 3; ++i) row.fields[i] = fields[static_cast<std::size_t>(i) + 1];
        table.push_back(row);
    }
    std::string kinds;
    for (const RetiredRow& row : table) kinds.push_back(row.kind);
    if (kinds != pattern)
        problems.push_back(path + ": rows are " + (kinds.empty() ? "none" : kinds) + ", expected " + pattern +
                           " (I intermediate, R root, in this order)");
}

std::string TablesSource(const RetiredTable& rsa, const RetiredTable& sm2) {
    std::ostringstream out;
    out << "// Generated by npq-deployment-check from the deployment's retired-certificate tables.\n"
           "// Do not edit.\n#include \"chain/chain.h\"\n\n";
    TableSource(out, "RetiredRSATable", rsa);
    TableSource(out, "RetiredSM2Table", sm2);
    return out.str();
}

}  // namespace npqdeploy
