// Key containers of the software providers, persisted in the current user's hive:
//   HKCU\SOFTWARE\npQuarvex\Providers\<provider name>\<container name>
// with REG_BINARY values "ExchangeKey" / "SignatureKey" (PKCS#8 PrivateKeyInfo DER) and
// "ExchangeCertificate" / "SignatureCertificate" (DER certificate stored with that key).
// Every write is one registry transaction, so a container is never left half written.
#pragma once

#include <string>
#include <vector>

#include "pal/registry.h"
#include "pal/wincrypt_base.h"
#include "providers/soft/secret_bytes.h"

namespace npq::soft {

enum class Item { Key, Certificate };

// The private keys of a container, by SpecSlot: what an open of the container reads.
struct ContainerKeys {
    SecretBytes der[2];
    bool present[2] = {};
};
// 0 for AT_KEYEXCHANGE, 1 for AT_SIGNATURE.
inline std::size_t SpecSlot(DWORD keySpec) { return keySpec == AT_KEYEXCHANGE ? 0 : 1; }

class ContainerStore {
public:
    // provider and container are UTF-8.
    explicit ContainerStore(std::string provider) : provider_(std::move(provider)) {}

    // NTE_BAD_KEYSET_PARAM for a name that cannot be a container (empty, a backslash, over 255
    // UTF-16 units, not UTF-8).
    static DWORD CheckName(const std::string& container);

    // NTE_EXISTS when the container exists.
    DWORD Create(const std::string& container) const;
    // Both private keys in one read of the hive; NTE_BAD_KEYSET when the container does not exist.
    DWORD ReadKeys(const std::string& container, ContainerKeys* out) const;
    // NTE_BAD_KEYSET when it does not exist.
    DWORD Delete(const std::string& container) const;
    // The container names in a stable order (the registry's, by folded name).
    DWORD List(std::vector<std::string>* names) const;

    // *present is false (and the result 0) when the container has no such item; NTE_BAD_KEYSET
    // when the container is gone.
    DWORD Read(const std::string& container, DWORD keySpec, Item item, SecretBytes* out, bool* present) const;
    DWORD Write(const std::string& container, DWORD keySpec, Item item, const BYTE* data, std::size_t size) const;
    DWORD Remove(const std::string& container, DWORD keySpec, Item item) const;

private:
    pal::WString Path(const std::string& container) const;
    // One read transaction for the named values of the container; out and present have one slot
    // per name.
    DWORD ReadValues(const std::string& container, const std::vector<LPCWSTR>& names, SecretBytes* out,
                     bool* present) const;
    std::string provider_;
};

// A PP_ENUMCONTAINERS walk over one store's containers: CRYPT_FIRST restarts it, any other call
// continues it (the first call starts it); one name per call, ERROR_NO_MORE_ITEMS after the last.
// With null data and CRYPT_FIRST: the size of the longest name plus one, and the walk stays.
class ContainerWalk {
public:
    DWORD Next(const ContainerStore& store, BYTE* data, DWORD* size, DWORD flags);

private:
    std::vector<std::string> names_;
    std::size_t next_ = 0;
    bool walking_ = false;
};

}  // namespace npq::soft
