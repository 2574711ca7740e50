// The agent's three operations driven from page-script calls through the adapters, over a
// platform root holding one RSA certificate of "MY" (key in the software RSA provider) and one
// SM2 certificate in a container of the software SM2 provider: selections with arbitrary filters,
// serials and provider lists, queries with arbitrary keywords, signatures of arbitrary text with
// arbitrary hash names. Each search has at most one candidate, so no picker window is needed.
// Every call must leave no browser memory and no object behind; every signature handed out must
// be Base64 of a DER SEQUENCE.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "certs/encodings.h"
#include "origins/origins.h"
#include "pal/wincrypt_prov.h"
#include "plugin/plugin.h"
#include "tests/certs/cert_fixture.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_page.h"
#include "tests/plugin/test_host.h"

namespace {

using fuzz::Input;

const char* const kKeywords[] = {"SubjectDN", "subjectcn", "SERIALNUMBER", "CertType", "CertTimeFrom", "CertTimeOut",
                                 "SubjectKeyID", "IssuerDN", "CertContent"};
const char* const kHashes[] = {"SHA-1", "sha-256", "SHA256", ""};
const char* const kProviderLists[] = {"", "npQuarvex Software SM2 Provider",
                                      "x||npQuarvex Software SM2 Provider||", "npQuarvex Software RSA Provider"};

// The certificates, made once per process.
struct Certificates {
    certtest::TempPlatformRoot root;
    Certificates() {
        using namespace certtest;
        // The test host's page; without it every call would stop at the origin gate.
        if (npq::AllowMachineOrigin(*npq::ParseOriginEntry("https://bank.example")) != ERROR_SUCCESS) std::abort();
        CertSpec rsa;
        rsa.subject = "/C=CN/O=测试银行/CN=李四";
        PutKeyInContainer(pal::kRsaSoftProviderName, u"fuzz-rsa", AT_KEYEXCHANGE, GetTestKey(KeyType::Rsa), {});
        AddToMyStore(MakeCertificate(rsa), pal::kRsaSoftProviderName, u"fuzz-rsa", AT_KEYEXCHANGE);
        CertSpec sm2;
        sm2.keyType = KeyType::Sm2;
        sm2.subject = "/C=CN/O=测试银行/CN=张三";
        sm2.serial = "0x8A3F2002";
        PutKeyInContainer(pal::kSm2SoftProviderName, u"fuzz-sm2", AT_SIGNATURE, GetTestKey(KeyType::Sm2),
                          MakeCertificate(sm2));
    }
};

NPVariant Text(Input& in, std::vector<std::string>& strings, const char* const* choices, std::size_t count) {
    const std::uint8_t pick = in.Byte();
    strings.push_back(pick < 0xC0 ? std::string(choices[pick % count]) : in.Bytes(in.Byte()));
    return StringArg(strings.back());
}

// A signature result: Base64 of one DER SEQUENCE.
bool LooksSigned(const std::string& base64) {
    BYTE* data = nullptr;
    int size = 0;
    const bool ok = SUCCEEDED(Base64DecodeEx(base64.c_str(), static_cast<int>(base64.size()), &data, &size)) &&
                    size > 2 && data[0] == 0x30;
    delete[] data;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Certificates certificates;
    TestHost host;
    fuzz::PluginPage page(host);
    if (!page.Ready()) return 0;
    NPObject* const object = page.Object();

    Input in(data, size);
    std::vector<std::string> strings;
    strings.reserve(64);
    for (int call = 0; object && call < 6 && !in.Empty(); ++call) {
        std::vector<NPVariant> args;
        const char* name = nullptr;
        switch (in.Byte() % 3) {
            case 0:
                name = "SelectCertificate";
                args.push_back(Text(in, strings, kKeywords, 1));  // mostly "SubjectDN": a filter that misses
                args.push_back(StringArg(strings.emplace_back(in.Byte() & 1 ? "测试银行" : "")));
                args.push_back(Text(in, strings, kHashes, 4));     // "SHA256" and "" are serial texts too
                args.push_back(Text(in, strings, kProviderLists, 4));
                if (in.Byte() & 1) args[0] = StringArg(strings.emplace_back(""));
                break;
            case 1:
                name = "GetSignCertInfo";
                args.push_back(Text(in, strings, kKeywords, 9));
                break;
            default:
                name = "SignMsgPKCS7";
                strings.push_back(in.Bytes(in.Byte()));
                args.push_back(StringArg(strings.back()));
                args.push_back(Text(in, strings, kHashes, 4));
                args.push_back(BoolArg(in.Byte() & 1));
        }
        if (strings.size() + 4 > strings.capacity()) break;
        NPVariant result;
        VOID_TO_NPVARIANT(result);
        const bool ok = object->_class->invoke(object, host.Id(name), args.data(),
                                               static_cast<std::uint32_t>(args.size()), &result);
        if (ok && std::string(name) == "SignMsgPKCS7" && !LooksSigned(ResultString(result))) __builtin_trap();
        host.ReleaseVariant(result);
    }
    return 0;
}
