/*
 * Turns a status code into text. Codes with the customer bit take their message from the module's
 * string table by their low 16 bits; all others take it from the system message table.
 * AppendStatusCode then adds the code in hexadecimal, and the result is a new BSTR, or null with
 * E_OUTOFMEMORY.
 */
#include "agent/status_description.h"

#include "resources/status_codes.h"
#include "pal/format.h"
#include "pal/message.h"
#include "pal/oleauto.h"
#include "pal/resources.h"
#include "resources/resources.h"
#include "trace/trace.h"

namespace {
// "\n(0x" + 8 digits + ")" (13 units) and the terminator.
constexpr std::size_t kCodeSuffixUnits = 14;
}  // namespace

void AppendStatusCode(WCHAR (&wszDesc)[kDescriptionUnits], DWORD code) {
    // A message too long to leave room for the code is cut so that the code is always shown whole.
    std::size_t length = pal_wcslen(wszDesc);
    // Cutting at kDescriptionUnits - kCodeSuffixUnits leaves exactly the 14 units that the suffix
    // and its terminator need.
    if (length > kDescriptionUnits - kCodeSuffixUnits) length = kDescriptionUnits - kCodeSuffixUnits;
    pal_swprintf(wszDesc + length, kDescriptionUnits - length, W("\n(0x%08x)"), code);
}

HRESULT DescribeStatus(HRESULT code, BSTR* description) {
    TraceHelper trace("DescribeStatus");
    *description = nullptr;
    WCHAR wszDesc[kDescriptionUnits] = {};
    const DWORD bits = static_cast<DWORD>(code);
    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_StatusCode, bits);
    if (bits & NPQ_CUSTOMER_BIT) {
        WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_MessageNumber, bits & 0xFFFFu);
        // The size passed is one less than the array, so the last unit of the zeroed buffer stays
        // a terminator.
        LoadStringW(AttachModuleResources(), bits & 0xFFFFu, wszDesc, kDescriptionUnits - 1);
    } else {
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, bits, 0, wszDesc, kDescriptionUnits - 1, nullptr);
    }

    AppendStatusCode(wszDesc, bits);

    WriteTraceRecord(TRACE_INFO, TraceUnit::CryptoAgent, CryptoAgent_Description, static_cast<const WCHAR*>(wszDesc));
    *description = SysAllocString(wszDesc);
    return *description ? S_OK : E_OUTOFMEMORY;
}
