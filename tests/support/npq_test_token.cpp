// npq-test-token: a SoftHSM token for scripts (the demo, page tests), made from a key and a
// certificate file. Prints the softhsm2.conf to put in SOFTHSM2_CONF.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/softhsm_token.h"

namespace {

const char kUsage[] =
    "usage: npq-test-token FOLDER LABEL PIN KEY_FILE CERT_FILE [ID_HEX]\n"
    "  makes FOLDER/softhsm2.conf (removable slots, tokens in FOLDER/tokens) and a token LABEL with\n"
    "  user PIN PIN holding the RSA key and its certificate (PEM or DER) under CKA_ID ID_HEX\n"
    "  (default 01); prints the configuration's path\n";

// Reads two hex digits at a time, so "0a1B" gives 0x0A, 0x1B. Empty or odd-length text is refused,
// as is a pair strtol does not read to its end.
bool ParseHex(const std::string& text, std::vector<unsigned char>* out) {
    if (text.empty() || text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out->push_back(static_cast<unsigned char>(value));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes five or six arguments. Usage mistakes exit with 2; failures while building the token
    // exit with 1.
    if (argc != 6 && argc != 7) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    npqtest::TokenSpec spec;
    spec.label = argv[2];
    spec.userPin = argv[3];
    npqtest::TokenObjects objects;
    if (!ParseHex(argc == 7 ? argv[6] : "01", &objects.id)) {
        std::fputs("npq-test-token: the id is hexadecimal bytes\n", stderr);
        return 2;
    }
    objects.key = npqtest::ReadKeyFile(argv[4]);
    objects.certificate = npqtest::ReadCertificateFile(argv[5]);
    if (!objects.key || objects.certificate.empty()) {
        // The key is read first, so when the key loaded, the message names the certificate file.
        std::fprintf(stderr, "npq-test-token: cannot read %s\n", objects.key ? argv[5] : argv[4]);
        return 1;
    }
    spec.objects.push_back(objects);
    const std::string conf = npqtest::WriteSoftHsmConfig(argv[1]);
    // SOFTHSM2_CONF must name the new configuration before CreateSoftHsmToken, which reads the
    // token folder from it.
    if (conf.empty() || setenv("SOFTHSM2_CONF", conf.c_str(), 1) != 0) {
        std::fprintf(stderr, "npq-test-token: cannot write the configuration in %s\n", argv[1]);
        return 1;
    }
    std::string folder;
    const std::string error = npqtest::CreateSoftHsmToken(spec, &folder);
    // The key is freed whether or not the token was made; nothing uses it after
    // CreateSoftHsmToken.
    EVP_PKEY_free(objects.key);
    if (!error.empty()) {
        std::fprintf(stderr, "npq-test-token: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", conf.c_str());
    return 0;
}
