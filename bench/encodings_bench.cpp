// Base64 and UTF-8/UTF-16 conversions of 1 MiB, ours beside OpenSSL's block coders and ICU's
// converters.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unicode/ustring.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "certs/encodings.h"

namespace {

constexpr std::size_t kMiB = 1u << 20;

// Built once, on first use, by a lambda that initializes a static. Every benchmark therefore sees
// the same bytes, and building them stays out of the timed loops. The fixed seed 11 makes the
// bytes the same on every run.
const std::vector<BYTE>& RandomMiB() {
    static const std::vector<BYTE> data = [] {
        std::mt19937 rng(11);
        std::vector<BYTE> v(kMiB);
        for (auto& b : v) b = static_cast<BYTE>(rng());
        return v;
    }();
    return data;
}

const std::string& Base64OfMiB() {
    static const std::string text = [] {
        const auto& data = RandomMiB();
        // Base64 takes 4 characters for each started group of 3 bytes. For 1,048,576 bytes that is
        // 4 × 349,526 = 1,398,104, plus one for the terminator EVP_EncodeBlock writes. The resize
        // keeps only the returned length, which drops that terminator.
        std::string t(4 * ((data.size() + 2) / 3) + 1, '\0');
        t.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(t.data()),
                                                          data.data(), static_cast<int>(data.size()))));
        return t;
    }();
    return text;
}

// About 1 MiB of UTF-8: Chinese runs mixed with ASCII words, as in names and signed texts.
const std::string& MixedUtf8() {
    static const std::string text = [] {
        const char* pieces[] = {"\xE8\xAF\x81\xE4\xB9\xA6\xE7\xAD\xBE\xE5\x90\x8D", "CN=Test User, O=Bank",
                                "\xE4\xB8\xAD\xE5\x9B\xBD", " 2024-01-01 ", "\xE9\x93\xB6\xE8\xA1\x8C"};
        // The seed 13 fixes the order of the pieces. The loop appends whole pieces until the size
        // reaches kMiB, so the text ends a few bytes past it and never cuts a multi-byte sequence.
        std::mt19937 rng(13);
        std::string t;
        while (t.size() < kMiB) t += pieces[rng() % 5];
        return t;
    }();
    return text;
}

void BM_Base64Encode_Ours(benchmark::State& state) {
    const auto& data = RandomMiB();
    for (auto _ : state) {
        LPSTR text = nullptr;
        int length = 0;
        // The loop frees each call's output with delete[], so an allocation is part of every timed
        // iteration. The OpenSSL benchmark instead reuses one buffer.
        Base64EncodeEx(data.data(), static_cast<int>(data.size()), BASE64_FLAG_NOCRLF, &text, &length);
        benchmark::DoNotOptimize(text);
        delete[] text;
    }
    // Throughput counts input bytes, 1 MiB per iteration, so the two encoders' rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode_Ours);

// OpenSSL writes into a buffer made once, its best case.
void BM_Base64Encode_OpenSSL(benchmark::State& state) {
    const auto& data = RandomMiB();
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size())));
        // ClobberMemory makes the writes into out count as observed, so the encoding cannot be
        // dropped as unused work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Base64Encode_OpenSSL);

void BM_Base64Decode_Ours(benchmark::State& state) {
    const auto& text = Base64OfMiB();
    for (auto _ : state) {
        BYTE* data = nullptr;
        int size = 0;
        // The full length of the text is passed: 1,398,104 characters with no terminator, since
        // Base64OfMiB cut it off.
        Base64DecodeEx(text.data(), static_cast<int>(text.size()), &data, &size);
        benchmark::DoNotOptimize(data);
        delete[] data;
    }
    // Throughput here counts encoded characters consumed, not the 1 MiB of bytes produced.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode_Ours);

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
    const auto& text = Base64OfMiB();
    // Decoding yields at most 3 bytes for every 4 characters, so text.size() bytes leave ample
    // room.
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64Decode_OpenSSL);

void BM_Utf8ToUtf16_Mixed(benchmark::State& state) {
    const auto& text = MixedUtf8();
    for (auto _ : state) {
        LPWSTR wide = nullptr;
        int units = 0;
        // The input is read up to the terminator of c_str(), and the count written to units is not
        // used.
        UTF8ToUTF16(text.c_str(), &wide, &units);
        benchmark::DoNotOptimize(wide);
        delete[] wide;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16_Mixed);

void BM_Utf16ToUtf8_Mixed(benchmark::State& state) {
    const auto& text = MixedUtf8();
    LPWSTR wide = nullptr;
    int units = 0;
    // The UTF-16 input is converted once, outside the loop. owner holds it and frees it with
    // delete[] when the function returns.
    UTF8ToUTF16(text.c_str(), &wide, &units);
    std::unique_ptr<WCHAR[]> owner(wide);
    for (auto _ : state) {
        LPSTR narrow = nullptr;
        int bytes = 0;
        UTF16ToUTF8(wide, &narrow, &bytes);
        benchmark::DoNotOptimize(narrow);
        delete[] narrow;
    }
    // Bytes of UTF-8 produced, so the two directions read alike.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf16ToUtf8_Mixed);

// ICU's best case: one pass into a buffer made once and large enough, no size query. Ill-formed
// input would be replaced by U+FFFD as ours does, although the mixed text has none.
void BM_Utf8ToUtf16_Mixed_ICU(benchmark::State& state) {
    const auto& text = MixedUtf8();
    const auto length = static_cast<int32_t>(text.size());
    std::vector<UChar> wide(text.size() + 1);
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t units = 0;
        // No UTF-8 sequence yields more UTF-16 units than it has bytes. text.size() + 1 units
        // therefore always suffice, and one call converts everything.
        u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(), length, 0xFFFD,
                             nullptr, &status);
        benchmark::DoNotOptimize(units);
        benchmark::ClobberMemory();
        if (U_FAILURE(status)) state.SkipWithError("u_strFromUTF8WithSub failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16_Mixed_ICU);

void BM_Utf16ToUtf8_Mixed_ICU(benchmark::State& state) {
    const auto& text = MixedUtf8();
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    std::vector<UChar> wide(text.size() + 1);
    // The text is converted once, before timing; units then bounds the UTF-16 input of each timed
    // call.
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    // Converting this well-formed text back gives exactly its original bytes, so text.size() + 1
    // leaves room for the terminator.
    std::vector<char> narrow(text.size() + 1);
    for (auto _ : state) {
        status = U_ZERO_ERROR;
        int32_t bytes = 0;
        u_strToUTF8WithSub(narrow.data(), static_cast<int32_t>(narrow.size()), &bytes, wide.data(), units, 0xFFFD,
                           nullptr, &status);
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
        if (U_FAILURE(status)) state.SkipWithError("u_strToUTF8WithSub failed");
    }
    // Counted in UTF-8 bytes, the same figure the other conversion benchmarks report.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf16ToUtf8_Mixed_ICU);

}  // namespace
