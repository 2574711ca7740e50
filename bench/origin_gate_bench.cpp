// Cost of the page-origin gate: a method call after the scripting object has decided, the first
// decision of a new object (origin from the browser, deployment list, machine hive), and the
// parser and matcher on their own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "origins/origins.h"
#include "plugin/browser_services.h"
#include "plugin/page_origin.h"

namespace {

// A browser that reports the page's origin and a top-level window: its evaluation of the
// framing pages' look-up gives an empty list.
NPObject g_window{};

NPError ReportOrigin(NPP, NPNVariable variable, void* value) {
    if (variable == NPNVWindowNPObject) {
        *static_cast<NPObject**>(value) = &g_window;
        return NPERR_NO_ERROR;
    }
    if (variable != NPNVdocumentOrigin) return NPERR_GENERIC_ERROR;
    static const char kOrigin[] = "https://www.bank.example:8443";
    auto* copy = static_cast<char*>(std::malloc(sizeof(kOrigin)));
    std::memcpy(copy, kOrigin, sizeof(kOrigin));
    *static_cast<char**>(value) = copy;
    return NPERR_NO_ERROR;
}
bool EvaluateTopLevel(NPP, NPObject*, NPString*, NPVariant* result) {
    STRINGN_TO_NPVARIANT(static_cast<char*>(std::calloc(1, 1)), 0, *result);
    return true;
}
void ReleaseVariant(NPVariant* v) {
    if (NPVARIANT_IS_STRING(*v)) std::free(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
}
void* Alloc(std::uint32_t size) { return std::malloc(size); }
void Free(void* p) { std::free(p); }

struct FakeBrowser {
    FakeBrowser() {
        char pattern[] = "/tmp/npq-origin-bench-XXXXXX";
        if (mkdtemp(pattern)) root = pattern;
        setenv("NPQ_PLATFORM_ROOT", root.c_str(), 1);
        g_NPNFuncs.getvalue = ReportOrigin;
        g_NPNFuncs.evaluate = EvaluateTopLevel;
        g_NPNFuncs.releasevariantvalue = ReleaseVariant;
        g_NPNFuncs.memalloc = Alloc;
        g_NPNFuncs.memfree = Free;
        // A machine hive with a few entries, the page's among them.
        for (const char* text : {"https://a.example", "https://b.example:8443", "https://*.bank.example:8443"})
            npq::AllowMachineOrigin(*npq::ParseOriginEntry(text));
    }
    ~FakeBrowser() {
        unsetenv("NPQ_PLATFORM_ROOT");
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    std::string root;
};

void BM_GateAfterDecision(benchmark::State& state) {
    FakeBrowser browser;
    _NPP npp{};
    COriginGate gate;
    if (!gate.Allows(&npp)) state.SkipWithError("page not allowed");
    for (auto _ : state) benchmark::DoNotOptimize(gate.Allows(&npp));
}
BENCHMARK(BM_GateAfterDecision);

void BM_GateFirstDecision(benchmark::State& state) {
    FakeBrowser browser;
    _NPP npp{};
    for (auto _ : state) {
        COriginGate gate;
        benchmark::DoNotOptimize(gate.Allows(&npp));
    }
}
BENCHMARK(BM_GateFirstDecision)->Unit(benchmark::kMicrosecond);

void BM_OriginOfUrl(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(npq::OriginOfUrl("https://user@WWW.Bank.Example:08443/login/index.html?x=1#top"));
}
BENCHMARK(BM_OriginOfUrl);

void BM_AllowListMatch(benchmark::State& state) {
    npq::OriginAllowList list;
    list.AddText(npq::DeploymentOriginsText());
    list.AddText("https://a.example\nhttps://b.example:8443\nhttps://*.bank.example:8443\n");
    const npq::Origin origin = *npq::OriginOfUrl("https://www.bank.example:8443/");
    for (auto _ : state) benchmark::DoNotOptimize(list.Allows(origin));
}
BENCHMARK(BM_AllowListMatch);

}  // namespace
