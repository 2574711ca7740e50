// The machine's trust-chain state as Windows keeps it, read and planted through the system's own
// calls, for the Wine tests of the chain import and of the installer. The expectations come from
// the deployment's documents by plain text search, so that they share nothing with the import's
// parser. The test target defines NPQ_TEST_DEPLOYMENT_DIR and NPQ_TEST_RETIRED_DIR.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace chain_state {

using Bytes = std::vector<BYTE>;
inline constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;
inline constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;

std::string ReadFile(const std::string& path);
// Base64 (flags CRYPT_STRING_BASE64) or PEM (CRYPT_STRING_BASE64HEADER) by the system's decoder.
Bytes Decode(const std::string& text, DWORD flags);
// The DER of a retired certificate of the chain tests' data, by file name without ".pem".
Bytes Retired(const std::string& name);

std::string Thumbprint(const BYTE* der, DWORD size);
std::string Thumbprint(const Bytes& der);

// The "Blob" of the trusted-root entry of that thumbprint; empty when there is no entry.
Bytes TrustedRootBlob(const std::string& thumbprint);
// A trusted-root entry as the system writes one: the certificate serialized as a store element.
void PlantTrustedRoot(const Bytes& der);
// Thumbprints of the location's own certificates in a system store: a user's system store opened
// the ordinary way would also show the machine's.
std::set<std::string> Store(DWORD location, LPCWSTR name = L"CA");
void PlantInStore(const Bytes& der, DWORD location, LPCWSTR name = L"CA");

// An installed Windows has the trusted-root and "CA" keys; a fresh Wine prefix makes them only
// when a program first opens the store.
void CreateStoreKeys();

// (EntryPoint, decoded Content) of each root of the two documents.
std::map<std::string, Bytes> DocumentRoots();
// Thumbprint -> DER of the CA certificates in the documents' bundles, opened by the system's own
// PKCS #7 reader; self-signed roots left out.
std::map<std::string, Bytes> BundleCAs();
// What the import must leave: every document root as a trusted-root entry holding the document's
// Blob byte for byte, and the bundles' twelve CA certificates in the machine's "CA" with nothing
// else added there since machineBefore.
void ExpectDocumentsImported(const std::set<std::string>& machineBefore);

}  // namespace chain_state
