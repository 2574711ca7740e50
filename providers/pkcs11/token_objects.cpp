/*
 * Reads a token's certificates and keys through one session and groups them by CKA_ID. FindObjects
 * and ReadAttribute are the primitives the rest build on. ListContainers pairs certificate ids
 * with key ids for a listing, and OpenedContainer reads one container the first time it is asked
 * for and keeps it in the session's Containers(). FindPrivateKey fills that entry's private key
 * handle later, once the key is visible. PreferredCertificate picks among certificates that share
 * an id with the same ranking on both paths.
 */
#include "providers/pkcs11/token_objects.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace npq::pkcs11 {
namespace {

// Not const, because ClassIs takes a non-const reference and CK_ATTRIBUTE holds a non-const
// pointer; the templates point at these statics, which outlive them.
CK_OBJECT_CLASS kCertificate = CKO_CERTIFICATE;
CK_OBJECT_CLASS kPrivateKey = CKO_PRIVATE_KEY;
CK_OBJECT_CLASS kPublicKey = CKO_PUBLIC_KEY;
CK_CERTIFICATE_TYPE kX509 = CKC_X_509;

CK_ATTRIBUTE ClassIs(CK_OBJECT_CLASS& value) { return {CKA_CLASS, &value, sizeof(value)}; }
CK_ATTRIBUTE X509Type() { return {CKA_CERTIFICATE_TYPE, &kX509, sizeof(kX509)}; }
// The template points into id, so id must stay alive until the find using it has been initialised.
CK_ATTRIBUTE IdIs(const Bytes& id) { return {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}; }

// The CKA_ID of each object of the class.
CK_RV IdsOf(TokenSession& session, std::vector<CK_ATTRIBUTE> match, std::vector<std::pair<Bytes, CK_OBJECT_HANDLE>>* out) {
    std::vector<CK_OBJECT_HANDLE> objects;
    if (CK_RV rv = FindObjects(session, std::move(match), &objects); rv != CKR_OK) return rv;
    for (CK_OBJECT_HANDLE object : objects) {
        Bytes id;
        CK_RV rv = ReadAttribute(session, object, CKA_ID, &id);
        // An object with no CKA_ID or an empty one is skipped; any other failure ends the whole
        // listing.
        if (rv == CKR_ATTRIBUTE_TYPE_INVALID || (rv == CKR_OK && id.empty())) continue;  // nothing to name it by
        if (rv != CKR_OK) return rv;
        out->emplace_back(std::move(id), object);
    }
    return CKR_OK;
}

// How much a holder would rather sign with a certificate: one valid now before any other, then
// the one issued last (a renewed certificate kept on the token beside the one it replaces), then
// the one that expires last; bytes that are no certificate come last of all.
struct CertificateRank {
    bool parsed = false;
    bool validNow = false;
    std::int64_t notBefore = 0;  // seconds since 1970
    std::int64_t notAfter = 0;

    // std::tie compares the fields in declaration order, so a certificate valid now beats one that
    // is not, whatever their times. Between two valid ones, notBefore 200 beats notBefore 100
    // before notAfter is looked at.
    bool operator<(const CertificateRank& other) const {
        return std::tie(parsed, validNow, notBefore, notAfter) <
               std::tie(other.parsed, other.validNow, other.notBefore, other.notAfter);
    }
};

bool SecondsOf(const ASN1_TIME* time, std::int64_t* seconds) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return false;
    *seconds = static_cast<std::int64_t>(timegm(&parts));
    return true;
}

CertificateRank RankOf(const Bytes& der) {
    CertificateRank rank;
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (!cert) return rank;
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
    // If either time cannot be converted, the rank stays unparsed and sorts with bytes that are no
    // certificate.
    if (!SecondsOf(notBefore, &rank.notBefore) || !SecondsOf(notAfter, &rank.notAfter)) return rank;
    rank.parsed = true;
    // Strictly inside the validity period: notBefore already passed and notAfter still ahead.
    rank.validNow = X509_cmp_current_time(notBefore) < 0 && X509_cmp_current_time(notAfter) > 0;
    return rank;
}

// The certificate of a container among those that share its CKA_ID: the listing and the context
// opened from it must show the same one, whatever order the token finds them in.
CK_RV PreferredCertificate(TokenSession& session, const std::vector<CK_OBJECT_HANDLE>& certificates, Bytes* out) {
    out->clear();
    // Almost every container has one: nothing to parse and compare.
    if (certificates.size() == 1) return ReadAttribute(session, certificates.front(), CKA_VALUE, out);
    CertificateRank best;
    for (CK_OBJECT_HANDLE object : certificates) {
        Bytes der;
        if (CK_RV rv = ReadAttribute(session, object, CKA_VALUE, &der); rv != CKR_OK) return rv;
        const CertificateRank rank = RankOf(der);
        // The first certificate read is always taken. A later one replaces it only when it ranks
        // strictly higher, so among equal ranks the first read stays.
        if (out->empty() || best < rank) {
            *out = std::move(der);
            best = rank;
        }
    }
    return CKR_OK;
}

}  // namespace

CK_RV FindObjects(TokenSession& session, std::vector<CK_ATTRIBUTE> match, std::vector<CK_OBJECT_HANDLE>* out) {
    CK_FUNCTION_LIST* f = session.F();
    CK_RV rv = f->C_FindObjectsInit(session.Handle(), match.data(), match.size());
    if (rv != CKR_OK) return rv;
    // Handles are fetched 32 at a time, and the loop continues while a batch comes back full. For
    // example, 70 objects take batches of 32, 32 and 6; exactly 32 objects take one more call that
    // returns 0.
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG count = 0;
    do {
        rv = f->C_FindObjects(session.Handle(), batch, 32, &count);
        if (rv != CKR_OK) break;
        out->insert(out->end(), batch, batch + count);
    } while (count == 32);
    // Final is called after every successful Init, even if a C_FindObjects call failed, so the
    // session is not left inside a find. The earlier error takes precedence over Final's.
    CK_RV final = f->C_FindObjectsFinal(session.Handle());
    return rv != CKR_OK ? rv : final;
}

CK_RV ReadAttribute(TokenSession& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes* out) {
    // The first call, with a null pValue, only asks for the length; the second call fills the
    // buffer of that size.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    CK_RV rv = session.F()->C_GetAttributeValue(session.Handle(), object, &attribute, 1);
    if (rv != CKR_OK) return rv;
    // The module reports an attribute it cannot give this way; it is treated like one that does
    // not exist.
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return CKR_ATTRIBUTE_TYPE_INVALID;
    out->assign(attribute.ulValueLen, 0);
    attribute.pValue = out->data();
    rv = session.F()->C_GetAttributeValue(session.Handle(), object, &attribute, 1);
    // The second call may report fewer bytes than the first, so the buffer is trimmed to that
    // length.
    if (rv == CKR_OK) out->resize(attribute.ulValueLen);
    return rv;
}

CK_RV ReadFlag(TokenSession& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool* out) {
    CK_BBOOL value = CK_FALSE;
    CK_ATTRIBUTE attribute{type, &value, sizeof(value)};
    CK_RV rv = session.F()->C_GetAttributeValue(session.Handle(), object, &attribute, 1);
    *out = rv == CKR_OK && value == CK_TRUE;
    // A missing attribute is not an error and reads as false. Any other failure is returned with
    // *out false.
    return rv == CKR_ATTRIBUTE_TYPE_INVALID ? CKR_OK : rv;
}

CK_RV ListContainers(TokenSession& session, const CK_TOKEN_INFO& token, std::vector<TokenContainer>* out) {
    std::vector<std::pair<Bytes, CK_OBJECT_HANDLE>> certificates;
    std::vector<std::pair<Bytes, CK_OBJECT_HANDLE>> keys;
    if (CK_RV rv = IdsOf(session, {ClassIs(kCertificate), X509Type()}, &certificates); rv != CKR_OK) return rv;
    if (CK_RV rv = IdsOf(session, {ClassIs(kPrivateKey)}, &keys); rv != CKR_OK) return rv;
    // Private and public keys are gathered in one list, because a container only needs a key id,
    // whichever class the key has.
    if (CK_RV rv = IdsOf(session, {ClassIs(kPublicKey)}, &keys); rv != CKR_OK) return rv;
    std::set<Bytes> keyIds;
    for (auto& [id, object] : keys) keyIds.insert(id);
    std::map<Bytes, std::vector<CK_OBJECT_HANDLE>> byId;
    for (auto& [id, object] : certificates)
        if (keyIds.count(id)) byId[id].push_back(object);
    for (auto& [id, objects] : byId) {
        TokenContainer container;
        container.id = id;
        if (CK_RV rv = PreferredCertificate(session, objects, &container.certificate); rv != CKR_OK) return rv;
        container.uri = FormatContainerUri(token, id);
        // A container is also dropped when no URI can be formed for it or its certificate value is
        // empty.
        if (container.uri.empty() || container.certificate.empty()) continue;
        out->push_back(std::move(container));
    }
    return CKR_OK;
}

CK_RV OpenedContainer(TokenSession& session, const Bytes& id, ContainerObjects** out) {
    *out = nullptr;
    // A container already opened in this session is returned without searching the token again.
    auto known = session.Containers().find(id);
    if (known != session.Containers().end()) {
        *out = &known->second;
        return CKR_OK;
    }
    std::vector<CK_OBJECT_HANDLE> certificates;
    if (CK_RV rv = FindObjects(session, {ClassIs(kCertificate), X509Type(), IdIs(id)}, &certificates); rv != CKR_OK)
        return rv;
    // With no certificate or no key under the id, the function returns CKR_OK and *out stays null.
    if (certificates.empty()) return CKR_OK;
    std::vector<CK_OBJECT_HANDLE> keys;
    if (CK_RV rv = FindObjects(session, {ClassIs(kPrivateKey), IdIs(id)}, &keys); rv != CKR_OK) return rv;
    // Falls back to the public key when the private key is hidden before login.
    if (keys.empty()) {
        if (CK_RV rv = FindObjects(session, {ClassIs(kPublicKey), IdIs(id)}, &keys); rv != CKR_OK) return rv;
    }
    if (keys.empty()) return CKR_OK;
    ContainerObjects container;
    if (CK_RV rv = PreferredCertificate(session, certificates, &container.certificate); rv != CKR_OK) return rv;
    *out = &session.Containers().emplace(id, std::move(container)).first->second;
    return CKR_OK;
}

CK_RV FindPrivateKey(TokenSession& session, const Bytes& id, ContainerObjects& container) {
    // A handle already found is kept; LogOut resets it to CK_INVALID_HANDLE, so after a new login
    // the key is searched for again.
    if (container.privateKey != CK_INVALID_HANDLE) return CKR_OK;
    std::vector<CK_OBJECT_HANDLE> keys;
    if (CK_RV rv = FindObjects(session, {ClassIs(kPrivateKey), IdIs(id)}, &keys); rv != CKR_OK) return rv;
    if (keys.empty()) return CKR_OK;
    if (CK_RV rv = ReadFlag(session, keys.front(), CKA_SIGN, &container.canSign); rv != CKR_OK) return rv;
    if (CK_RV rv = ReadFlag(session, keys.front(), CKA_ALWAYS_AUTHENTICATE, &container.alwaysAuthenticate); rv != CKR_OK)
        return rv;
    // The handle is stored only after both flags are read, so a failed read leaves it invalid and
    // the next call tries again. Only the first matching key is used.
    container.privateKey = keys.front();
    return CKR_OK;
}

}  // namespace npq::pkcs11
