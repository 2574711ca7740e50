// The certificates of a PKCS #7 SignedData (a certificate bundle), read with the lean reader.
#include "pal/cert_store.h"

namespace pal::cert {
namespace {

// The ContentInfo type must be this SignedData OID; any other type is refused with
// CRYPT_E_BAD_MSG.
constexpr char kSignedData[] = "1.2.840.113549.1.7.2";

HRESULT Bad(const der::Reader& r) {
    return static_cast<HRESULT>(DerErrorToLastError(r.error() == der::Error::kNone ? der::Error::kCorrupt : r.error()));
}

}  // namespace

// Reads ContentInfo, then the explicit [0] holding the SignedData, then each SignedData field in
// order. The version, digest algorithms, encapsulated content, CRLs and signer infos are checked
// only for their tags; only the optional [0] certificates set is decoded further. When that set is
// absent, the result is an empty list and S_OK.
HRESULT ParsePkcs7Certificates(const BYTE* data, DWORD size, std::vector<std::unique_ptr<CertObject>>* out) {
    out->clear();
    der::Element contentInfo;
    der::Error error = der::Error::kNone;
    if (!der::ReadWhole(data, size, der::kSequence, &contentInfo, &error))
        return static_cast<HRESULT>(DerErrorToLastError(error));
    der::Reader ci(contentInfo);
    der::Element type, explicitContent, signedData;
    if (!ci.Read(der::kOid, &type)) return Bad(ci);
    if (!der::OidEquals(type, kSignedData)) return CRYPT_E_BAD_MSG;
    if (!ci.Read(der::kContext0, &explicitContent) || !ci.empty()) return Bad(ci);
    der::Reader ex(explicitContent);
    if (!ex.Read(der::kSequence, &signedData) || !ex.empty()) return Bad(ex);

    der::Reader sd(signedData);
    der::Element version, digestAlgorithms, encapsulated, certificates, crls, signerInfos;
    bool haveCertificates = false, haveCrls = false;
    if (!sd.Read(der::kInteger, &version) || !sd.Read(der::kSet, &digestAlgorithms) ||
        !sd.Read(der::kSequence, &encapsulated) || !sd.ReadOptional(der::kContext0, &certificates, &haveCertificates) ||
        !sd.ReadOptional(der::kContext0 + 1, &crls, &haveCrls) || !sd.Read(der::kSet, &signerInfos) || !sd.empty())
        return Bad(sd);
    if (!haveCertificates) return S_OK;

    der::Reader list(certificates);
    while (!list.empty()) {
        der::Element certificate;
        // An element that cannot be read ends the whole call, even if the certificates before it
        // were fine.
        if (!list.Next(&certificate)) return Bad(list);
        if (certificate.tag != der::kSequence) continue;  // other certificate choices are not kept
        std::unique_ptr<CertObject> object;
        const HRESULT hr =
            ParseCertificate(certificate.encoded, static_cast<DWORD>(certificate.encodedSize), &object);
        // The first certificate that fails to parse fails the call; the objects already pushed
        // stay in out.
        if (FAILED(hr)) return hr;
        out->push_back(std::move(object));
    }
    return S_OK;
}

}  // namespace pal::cert
