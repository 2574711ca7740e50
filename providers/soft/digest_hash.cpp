/*
 * Wraps one digest context: data is fed until the value is taken, and the value is finalized once
 * and then cached, so every later read returns the same bytes.
 */
#include "providers/soft/digest_hash.h"

namespace npq::soft {

std::unique_ptr<DigestHash> DigestHash::Create(const EVP_MD* md) {
    if (!md) return nullptr;
    std::unique_ptr<DigestHash> hash(new DigestHash(md));
    hash->ctx_.reset(EVP_MD_CTX_new());
    // Failure yields null, which callers turn into an error code.
    if (!hash->ctx_ || EVP_DigestInit_ex(hash->ctx_.get(), FetchedDigest(md), nullptr) != 1) return nullptr;
    return hash;
}

DWORD DigestHash::Update(const BYTE* data, std::size_t size) {
    // A finalized context takes no more data.
    if (done_) return static_cast<DWORD>(NTE_BAD_HASH);
    return EVP_DigestUpdate(ctx_.get(), data, size) == 1 ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
}

DWORD DigestHash::Value(Bytes* out) {
    if (!done_) {
        unsigned int size = 0;
        // The buffer is sized for the largest digest, then trimmed to what was written, e.g. 32
        // for SM3.
        value_.resize(EVP_MAX_MD_SIZE);
        if (EVP_DigestFinal_ex(ctx_.get(), value_.data(), &size) != 1) return static_cast<DWORD>(NTE_FAIL);
        value_.resize(size);
        done_ = true;
    }
    *out = value_;
    return ERROR_SUCCESS;
}

}  // namespace npq::soft
