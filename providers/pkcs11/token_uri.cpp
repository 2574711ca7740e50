/*
 * Builds and parses PKCS#11 URIs that name a container by its token's fields and its CKA_ID, with
 * p11-kit doing the formatting, parsing and matching. A parsed ContainerUri owns its P11KitUri and
 * frees it when destroyed. Names checks a token's info against that URI.
 */
#include "providers/pkcs11/token_uri.h"

#include <cstdlib>
#include <cstring>

namespace npq::pkcs11 {
namespace {

struct UriFree {
    void operator()(P11KitUri* uri) const { p11_kit_uri_free(uri); }
};
using UriPtr = std::unique_ptr<P11KitUri, UriFree>;

}  // namespace

std::string TrimmedField(const CK_UTF8CHAR* field, std::size_t size) {
    while (size > 0 && (field[size - 1] == ' ' || field[size - 1] == '\0')) --size;
    return std::string(reinterpret_cast<const char*>(field), size);
}

std::string FormatContainerUri(const CK_TOKEN_INFO& token, const Bytes& id) {
    UriPtr uri(p11_kit_uri_new());
    // Each failure returns an empty string, never a partial URI.
    if (!uri) return {};
    CK_TOKEN_INFO* named = p11_kit_uri_get_token_info(uri.get());
    std::memcpy(named->label, token.label, sizeof(token.label));
    std::memcpy(named->manufacturerID, token.manufacturerID, sizeof(token.manufacturerID));
    std::memcpy(named->model, token.model, sizeof(token.model));
    std::memcpy(named->serialNumber, token.serialNumber, sizeof(token.serialNumber));
    CK_ATTRIBUTE attribute{CKA_ID, const_cast<unsigned char*>(id.data()), id.size()};
    if (p11_kit_uri_set_attribute(uri.get(), &attribute) != P11_KIT_URI_OK) return {};
    char* text = nullptr;
    if (p11_kit_uri_format(uri.get(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN, &text) != P11_KIT_URI_OK || !text) return {};
    std::string result(text);
    std::free(text);
    return result;
}

std::unique_ptr<ContainerUri> ContainerUri::Parse(const std::string& text) {
    UriPtr uri(p11_kit_uri_new());
    if (!uri || p11_kit_uri_parse(text.c_str(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN, uri.get()) != P11_KIT_URI_OK)
        return nullptr;
    const CK_ATTRIBUTE* id = p11_kit_uri_get_attribute(uri.get(), CKA_ID);
    const CK_TOKEN_INFO* token = p11_kit_uri_get_token_info(uri.get());
    // A URI with no non-empty CKA_ID or no serial number is refused.
    if (!id || !id->pValue || id->ulValueLen == 0 || TrimmedField(token->serialNumber).empty()) return nullptr;
    std::unique_ptr<ContainerUri> parsed(new ContainerUri);
    const auto* bytes = static_cast<const unsigned char*>(id->pValue);
    parsed->id_.assign(bytes, bytes + id->ulValueLen);
    // release hands ownership to the ContainerUri, whose destructor frees it.
    parsed->uri_ = uri.release();
    return parsed;
}

ContainerUri::~ContainerUri() { p11_kit_uri_free(uri_); }

bool ContainerUri::Names(const CK_TOKEN_INFO& token) const {
    return p11_kit_uri_match_token_info(uri_, &token) == 1;
}

}  // namespace npq::pkcs11
