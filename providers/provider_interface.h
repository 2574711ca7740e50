/* The contract between the platform layer and a cryptographic service provider module.
 *
 * A provider is a shared library registered in the machine hive under
 *   SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name>
 * with "Image Path" (REG_SZ, absolute path of the module) and "Type" (REG_DWORD). The platform
 * layer loads the module once (dlopen), keeps it loaded, and reaches it only through the table that
 * the module's one exported function returns. Every Crypt* call of the platform layer becomes one
 * call of an entry below.
 *
 * Conventions for every entry:
 * - The result is a status: 0 on success, otherwise the error the CryptoAPI call reports, either a
 *   Windows error number (ERROR_MORE_DATA 234, ERROR_NO_MORE_ITEMS 259, ...) or a provider code in
 *   the 0x8009xxxx range (NTE_BAD_KEYSET, NTE_NO_KEY, ...). The platform layer sets it as the
 *   caller's last error unchanged. An entry never touches the thread's last error itself.
 * - Numbers (parameters, flags, key specs, algorithm identifiers) are those of CryptoAPI.
 * - Text is UTF-8, zero-terminated.
 * - Output buffers follow the CryptoAPI size protocol: with data == NULL the entry stores the size
 *   needed in *size and succeeds; with a buffer smaller than needed it stores the size needed and
 *   returns ERROR_MORE_DATA (234) without changing any state; otherwise it writes the data and
 *   stores the size written.
 * - Handles (NPQ_PROV_CTX, NPQ_PROV_KEY, NPQ_PROV_HASH) are the module's own opaque pointers. The
 *   platform layer hands out its own typed handles to callers and passes the module only handles
 *   the module returned and has not released; a module need not validate them.
 * - The platform layer never enters a module concurrently for one context or for the keys and
 *   hashes made from it; calls for different contexts may come from different threads at once.
 * - A context is released only after every key and hash made from it has been destroyed.
 * - No C++ exception may leave an entry.
 */
#ifndef NPQ_PROVIDERS_PROVIDER_INTERFACE_H
#define NPQ_PROVIDERS_PROVIDER_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version this header describes. A module whose table has another version is refused. */
#define NPQ_PROVIDER_INTERFACE_VERSION 1u

/* The one function a module exports, by this name. */
#define NPQ_PROVIDER_ENTRY_NAME "NpqGetProviderFunctions"

typedef struct NPQ_PROV_CTX_OBJECT* NPQ_PROV_CTX;
typedef struct NPQ_PROV_KEY_OBJECT* NPQ_PROV_KEY;
typedef struct NPQ_PROV_HASH_OBJECT* NPQ_PROV_HASH;

/* Key blob of this interface for ImportKey and ExportKey (CryptoAPI defines none for PKCS#8):
 *   NPQ_KEY_BLOB_HEADER, then cbKey bytes.
 * NPQ_PKCS8_PRIVATEKEYBLOB: the private key as PKCS#8 PrivateKeyInfo DER (unencrypted), imported
 *   under dwKeySpec (AT_KEYEXCHANGE 1 or AT_SIGNATURE 2).
 * NPQ_SPKI_PUBLICKEYBLOB: the public key as X.509 SubjectPublicKeyInfo DER, what ExportKey gives.
 * All fields are in the machine's byte order. */
#define NPQ_PKCS8_PRIVATEKEYBLOB 0x80u
#define NPQ_SPKI_PUBLICKEYBLOB 0x81u
#define NPQ_KEY_BLOB_VERSION 1u

typedef struct NPQ_KEY_BLOB_HEADER {
    uint8_t bType;      /* NPQ_PKCS8_PRIVATEKEYBLOB or NPQ_SPKI_PUBLICKEYBLOB */
    uint8_t bVersion;   /* NPQ_KEY_BLOB_VERSION */
    uint16_t reserved;  /* 0 */
    uint32_t dwKeySpec; /* AT_KEYEXCHANGE or AT_SIGNATURE */
    uint32_t cbKey;     /* length of the DER that follows */
} NPQ_KEY_BLOB_HEADER;

typedef struct NPQ_PROVIDER_FUNCTIONS {
    /* sizeof(NPQ_PROVIDER_FUNCTIONS) as the module was built; the host refuses a smaller table. */
    uint32_t cbSize;
    /* NPQ_PROVIDER_INTERFACE_VERSION. */
    uint32_t dwVersion;

    /* Opens a context of the provider registered as providerName (a module may serve several
     * names; each name has its own containers).
     * - flags CRYPT_VERIFYCONTEXT: no container (container must be NULL or empty); the context
     *   enumerates containers and hashes but holds no key.
     * - flags 0: opens the named container; NTE_BAD_KEYSET when it does not exist.
     * - flags CRYPT_NEWKEYSET: creates the container; NTE_EXISTS when it exists.
     * - flags CRYPT_DELETEKEYSET: deletes the container with its keys and certificates; *ctx is set
     *   to NULL on success and there is nothing to release.
     * A NULL or empty container name without CRYPT_VERIFYCONTEXT is NTE_BAD_KEYSET_PARAM (there is
     * no default container); unknown flag bits are NTE_BAD_FLAGS (CRYPT_SILENT is accepted). */
    uint32_t (*AcquireContext)(const char* providerName, const char* container, uint32_t flags,
                               NPQ_PROV_CTX* ctx);
    /* Releases a context; flags must be 0 (NTE_BAD_FLAGS otherwise, the context stays open). */
    uint32_t (*ReleaseContext)(NPQ_PROV_CTX ctx, uint32_t flags);
    /* PP_ENUMCONTAINERS: with CRYPT_FIRST restarts the walk, with CRYPT_NEXT continues it; one
     * container name per call in a stable order, ERROR_NO_MORE_ITEMS after the last. With
     * data == NULL and CRYPT_FIRST, the size of the longest name plus one (1 for none) and the walk
     * does not move.
     * PP_NAME: providerName as given to AcquireContext. PP_CONTAINER: the container's name
     * (NTE_BAD_KEYSET for a verification context). PP_IMPTYPE: a 32-bit CRYPT_IMPL_* value.
     * Other parameters: NTE_BAD_TYPE. */
    uint32_t (*GetProvParam)(NPQ_PROV_CTX ctx, uint32_t param, uint8_t* data, uint32_t* size,
                             uint32_t flags);
    /* Creates a key pair of keySpec (AT_KEYEXCHANGE or AT_SIGNATURE) in the container, replacing
     * the key and dropping the certificate of that spec. flags: CRYPT_EXPORTABLE is accepted and
     * the upper 16 bits may give a key size in bits where the algorithm has one (0: the module's
     * default). NTE_PERM in a verification context. May be NULL in the table (the host then
     * reports NTE_NOT_SUPPORTED). */
    uint32_t (*GenKey)(NPQ_PROV_CTX ctx, uint32_t keySpec, uint32_t flags, NPQ_PROV_KEY* key);
    /* Imports an NPQ_PKCS8_PRIVATEKEYBLOB into the container under its dwKeySpec, replacing the key
     * of that spec; the certificate of that spec is kept only when it matches the new key.
     * NTE_BAD_DATA for a malformed blob or a key of another algorithm, NTE_BAD_TYPE for another blob
     * type, NTE_BAD_KEY for pubKey != NULL, NTE_PERM in a verification context. */
    uint32_t (*ImportKey)(NPQ_PROV_CTX ctx, const uint8_t* blob, uint32_t blobSize,
                          NPQ_PROV_KEY pubKey, uint32_t flags, NPQ_PROV_KEY* key);
    /* The key of keySpec held by the container; NTE_NO_KEY when it has none. */
    uint32_t (*GetUserKey)(NPQ_PROV_CTX ctx, uint32_t keySpec, NPQ_PROV_KEY* key);
    /* Exports the key's public half as NPQ_SPKI_PUBLICKEYBLOB (blobType must be that, NTE_BAD_TYPE
     * otherwise); size protocol as above. May be NULL in the table. */
    uint32_t (*ExportKey)(NPQ_PROV_CTX ctx, NPQ_PROV_KEY key, uint32_t blobType, uint32_t flags,
                          uint8_t* data, uint32_t* size);
    /* KP_CERTIFICATE: the DER certificate stored with the key; NTE_NOT_FOUND when none is stored.
     * Other parameters: NTE_BAD_TYPE. */
    uint32_t (*GetKeyParam)(NPQ_PROV_CTX ctx, NPQ_PROV_KEY key, uint32_t param, uint8_t* data,
                            uint32_t* size, uint32_t flags);
    /* KP_CERTIFICATE: stores the DER certificate (size bytes) with the key, persistently.
     * NTE_BAD_DATA when the bytes are no certificate, NTE_BAD_PUBLIC_KEY when its public key is not
     * the key's. Other parameters: NTE_BAD_TYPE. */
    uint32_t (*SetKeyParam)(NPQ_PROV_CTX ctx, NPQ_PROV_KEY key, uint32_t param, const uint8_t* data,
                            uint32_t size, uint32_t flags);
    /* Releases a key object (the stored key stays in its container). */
    uint32_t (*DestroyKey)(NPQ_PROV_CTX ctx, NPQ_PROV_KEY key);
    /* Creates a hash object of algId; key must be NULL and flags 0. NTE_BAD_ALGID for an algorithm
     * the provider lacks. */
    uint32_t (*CreateHash)(NPQ_PROV_CTX ctx, uint32_t algId, NPQ_PROV_KEY key, uint32_t flags,
                           NPQ_PROV_HASH* hash);
    /* Adds data; NTE_BAD_HASH_STATE once the value has been read, set or signed. */
    uint32_t (*HashData)(NPQ_PROV_CTX ctx, NPQ_PROV_HASH hash, const uint8_t* data, uint32_t size,
                         uint32_t flags);
    /* HP_ALGID and HP_HASHSIZE (32-bit values), HP_HASHVAL (the digest; ends the data). */
    uint32_t (*GetHashParam)(NPQ_PROV_CTX ctx, NPQ_PROV_HASH hash, uint32_t param, uint8_t* data,
                             uint32_t* size, uint32_t flags);
    /* HP_HASHVAL: sets the digest (size must be the hash size, NTE_BAD_LEN otherwise); ends the
     * data. Other parameters: NTE_BAD_TYPE. */
    uint32_t (*SetHashParam)(NPQ_PROV_CTX ctx, NPQ_PROV_HASH hash, uint32_t param,
                             const uint8_t* data, uint32_t size, uint32_t flags);
    uint32_t (*DestroyHash)(NPQ_PROV_CTX ctx, NPQ_PROV_HASH hash);
    /* Signs the hash with the container's key of keySpec (NTE_NO_KEY without one); ends the data.
     * The signature is handed back least significant byte first (see each provider for its form);
     * size protocol as above. flags must be 0. */
    uint32_t (*SignHash)(NPQ_PROV_CTX ctx, NPQ_PROV_HASH hash, uint32_t keySpec, uint32_t flags,
                         uint8_t* data, uint32_t* size);
} NPQ_PROVIDER_FUNCTIONS;

/* The exported function: returns the module's table (static storage, never released), or NULL
 * when the module cannot serve hostVersion. */
typedef const NPQ_PROVIDER_FUNCTIONS* (*NPQ_PFN_GET_PROVIDER_FUNCTIONS)(uint32_t hostVersion);

#ifdef __cplusplus
}
#endif

#endif /* NPQ_PROVIDERS_PROVIDER_INTERFACE_H */
