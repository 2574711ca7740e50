// Container names: PKCS#11 URIs naming the token by manufacturer, model, serial and label and the
// key by its CKA_ID. Slot numbers are left out on purpose: they change between processes.
#pragma once

#include <p11-kit/pkcs11.h>
#include <p11-kit/uri.h>

#include <memory>
#include <string>
#include <vector>

namespace npq::pkcs11 {

using Bytes = std::vector<unsigned char>;

// The URI of the container with CKA_ID id on the token; empty when p11-kit cannot format it.
std::string FormatContainerUri(const CK_TOKEN_INFO& token, const Bytes& id);

// A parsed container name.
class ContainerUri {
public:
    // Null for text that is no PKCS#11 URI or names no key id or no token serial.
    static std::unique_ptr<ContainerUri> Parse(const std::string& text);
    ~ContainerUri();
    ContainerUri(const ContainerUri&) = delete;
    ContainerUri& operator=(const ContainerUri&) = delete;

    // True when the token's fields are those the URI names.
    bool Names(const CK_TOKEN_INFO& token) const;
    const Bytes& Id() const { return id_; }

private:
    ContainerUri() = default;
    P11KitUri* uri_ = nullptr;
    Bytes id_;
};

// A fixed-width blank-padded PKCS#11 text field without its padding.
std::string TrimmedField(const CK_UTF8CHAR* field, std::size_t size);
template <std::size_t N>
std::string TrimmedField(const CK_UTF8CHAR (&field)[N]) {
    return TrimmedField(field, N);
}

}  // namespace npq::pkcs11
