// Byte buffers of the software providers that need no crypto library: a buffer wiped when it is
// released (private keys in PKCS#8 form pass through it) and the CryptoAPI size protocol.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "pal/types.h"

namespace npq::soft {

using Bytes = std::vector<BYTE>;

// Bytes that are wiped before their memory is released.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    SecretBytes(const BYTE* data, std::size_t size) : bytes_(data, data + size) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { Wipe(0); }

    void Resize(std::size_t size) {
        if (size < bytes_.size()) Wipe(size);
        if (size > bytes_.capacity()) {  // move to a larger block without leaving a copy behind
            std::vector<BYTE> larger(size);
            std::copy(bytes_.begin(), bytes_.end(), larger.begin());
            Wipe(0);
            bytes_.swap(larger);
            return;
        }
        bytes_.resize(size);
    }
    BYTE* data() { return bytes_.data(); }
    const BYTE* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    // Through a volatile pointer, so that the stores are not dropped as dead.
    void Wipe(std::size_t from) {
        volatile BYTE* p = bytes_.data();
        for (std::size_t i = from; i < bytes_.size(); ++i) p[i] = 0;
    }
    std::vector<BYTE> bytes_;
};

// Writes bytes under the CryptoAPI size protocol: null data asks the size; a short buffer gives
// ERROR_MORE_DATA with the size needed.
DWORD CopyOut(const BYTE* source, std::size_t size, BYTE* data, DWORD* dataSize);
// Zero-terminated text and a 32-bit value, the same way.
DWORD CopyText(const std::string& text, BYTE* data, DWORD* size);
DWORD CopyDword(DWORD value, BYTE* data, DWORD* size);

}  // namespace npq::soft
