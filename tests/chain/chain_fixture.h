// A fresh platform root with the machine's system-store keys, COM initialised on the test's
// thread, and helpers that plant certificates and read back the trusted-root location and the
// "CA" stores.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "tests/support/platform_root.h"

namespace chaintest {

using Bytes = std::vector<BYTE>;

// The files of the deployment the tests were built with, and the retired sample certificates.
std::string DeploymentFile(const std::string& name);
std::string RetiredCertificateFile(const std::string& name);
std::string ReadFile(const std::string& path);
// The DER of the certificate in a PEM file.
Bytes ReadPem(const std::string& path);
std::string Sha1Hex(const Bytes& der);

// Thumbprint -> "Blob" of every entry below the trusted-root location.
std::map<std::string, Bytes> TrustedRoots();
// Thumbprints of a "CA" store (CERT_SYSTEM_STORE_LOCAL_MACHINE or _CURRENT_USER).
std::set<std::string> CAStore(DWORD location);

// Plants a certificate into a system store, or as a trusted-root entry holding only it.
void PlantInStore(const Bytes& der, DWORD location, LPCWSTR store = W("CA"));
void PlantTrustedRoot(const Bytes& der);

// (EntryPoint, decoded Content) of each Certificate element of a document, in order, read with
// plain text search so that the check does not share the import's parser.
std::vector<std::pair<std::string, Bytes>> DocumentRoots(const std::string& xml);

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    npqtest::TemporaryPlatformRoot m_root;
};

}  // namespace chaintest
