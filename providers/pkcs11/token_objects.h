// The objects of a token that the provider reads: certificates and keys, found by CKA_ID.
#pragma once

#include <vector>

#include "providers/pkcs11/token_sessions.h"
#include "providers/pkcs11/token_uri.h"

namespace npq::pkcs11 {

// A container: a certificate and a key under one CKA_ID, found among the public objects.
struct TokenContainer {
    std::string uri;
    Bytes id;
    Bytes certificate;  // X.509 DER
};

// The handles of the objects that match the attributes. Under session.Lock().
CK_RV FindObjects(TokenSession& session, std::vector<CK_ATTRIBUTE> match, std::vector<CK_OBJECT_HANDLE>* out);
// One attribute of variable length; CKR_ATTRIBUTE_TYPE_INVALID when the object has none.
CK_RV ReadAttribute(TokenSession& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes* out);
// A CK_BBOOL attribute; false when the object does not have it.
CK_RV ReadFlag(TokenSession& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool* out);

// The containers of the token, ordered by CKA_ID: one per id that has an X.509 certificate and a
// key visible without login (the private key, or its public key where the private key object is
// itself private, as most tokens keep it). Of several certificates under one id the container
// shows one valid now, the one issued last among them.
CK_RV ListContainers(TokenSession& session, const CK_TOKEN_INFO& token, std::vector<TokenContainer>* out);

// The container of CKA_ID id as this session has it, read from the token the first time: CKR_OK
// with *out null when the token has no such container. Under session.Lock().
CK_RV OpenedContainer(TokenSession& session, const Bytes& id, ContainerObjects** out);

// Finds the container's private key, with its CKA_SIGN and CKA_ALWAYS_AUTHENTICATE, the first time
// it is visible (a private one: after login); CKR_OK leaving privateKey CK_INVALID_HANDLE while it
// is not. Under session.Lock().
CK_RV FindPrivateKey(TokenSession& session, const Bytes& id, ContainerObjects& container);

}  // namespace npq::pkcs11
