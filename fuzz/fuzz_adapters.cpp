// Page script calls with arbitrary method names, argument counts, types and string bytes, through
// the test host, including browser memory that runs out part-way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "origins/origins.h"
#include "plugin/plugin.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_page.h"
#include "fuzz/fuzz_platform_root.h"
#include "tests/plugin/test_host.h"

namespace {

using fuzz::Input;

const char* const kNames[] = {"SelectCertificate", "GetSignCertInfo", "SignMsgPKCS7", "GetLastErrorDesc", "Nope"};

// A platform root of the run's own whose machine hive allows the host's page, so that calls of an
// allowed page reach the adapters whatever the build's deployment lists.
void PrepareMachine() {
    if (fuzz::UseTemporaryPlatformRoot("npq-fuzz-adapters")) return;
    if (npq::AllowMachineOrigin(*npq::ParseOriginEntry("https://bank.example")) != ERROR_SUCCESS) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PrepareMachine();
    TestHost host;
    // The first byte's low bit: a page of an allowed origin or of another one.
    if (size > 0 && (data[0] & 1)) host.SetDocumentOrigin("https://evil.example");
    fuzz::PluginPage page(host);
    if (!page.Ready()) return 0;
    NPObject* const object = page.Object();

    Input in(data, size);
    // Strings must outlive the calls that point at them.
    std::vector<std::string> strings;
    strings.reserve(64);
    for (int call = 0; object && call < 8 && !in.Empty(); ++call) {
        const std::uint8_t head = in.Byte();
        const char* name = kNames[head % 5];
        const int failAfter = (head >> 4) & 0x7;
        std::vector<NPVariant> args(in.Byte() % 6);
        for (NPVariant& arg : args) {
            switch (in.Byte() % 5) {
                case 0: arg = NullArg(); break;
                case 1: arg = BoolArg(in.Byte() & 1); break;
                case 2: arg = IntArg(static_cast<std::int8_t>(in.Byte())); break;
                case 3: arg = DoubleArg(in.Byte()); break;
                default:
                    if (strings.size() == strings.capacity()) {
                        arg = NullArg();
                        break;
                    }
                    strings.push_back(in.Bytes(in.Byte()));
                    arg = StringArg(strings.back());
            }
        }
        if (failAfter < 7)
            host.FailAllocationsAfter(failAfter);
        else
            host.AllowAllocations();
        NPVariant result;
        VOID_TO_NPVARIANT(result);
        object->_class->invoke(object, host.Id(name), args.data(), static_cast<std::uint32_t>(args.size()), &result);
        host.ReleaseVariant(result);
        host.AllowAllocations();
    }
    return 0;
}
