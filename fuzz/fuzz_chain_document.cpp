// The chain-document import on arbitrary bytes, against real hives in a throw-away platform root:
// it ends with S_OK or a failure status, never anything else, without crashing, leaking or
// expanding entities without bound.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "chain/chain.h"
#include "pal/registry.h"

namespace {

bool Prepare() {
    static char root[] = "/tmp/npq-fuzz-chain-XXXXXX";
    if (!mkdtemp(root)) return false;
    setenv("NPQ_PLATFORM_ROOT", root, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTrustedRootCertificatesPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != 0)
        return false;
    RegCloseKey(key);
    return CoInitialize(nullptr) == S_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    static const bool ready = Prepare();
    if (!ready) std::abort();
    const std::string bytes(reinterpret_cast<const char*>(input), size);  // exactly sized
    const HRESULT hr = ImportCertificateChainfromBlobData(reinterpret_cast<const BYTE*>(bytes.data()),
                                                          static_cast<DWORD>(bytes.size()));
    if (hr != S_OK && !FAILED(hr)) std::abort();
    return 0;
}
