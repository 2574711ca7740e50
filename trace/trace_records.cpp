// Entry and exit, error and step records, and the script-argument records.
#include "trace/trace.h"
#include "trace/trace_internal.h"

namespace {

// Keeps the thread's last error across a record, whatever the writer does to it.
class LastErrorKeeper {
public:
    // Saves the thread's last error on construction and restores it on destruction, so it must be
    // declared before the record is written.
    LastErrorKeeper() : m_saved(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(m_saved); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    DWORD m_saved;
};

}  // namespace

void TraceHelper::WriteEntry() const {
    LastErrorKeeper keep;
    // The name is sent as a narrow string with its terminator, or as "NULL" when it is null.
    WriteTraceRecord(TRACE_FUNCTION, TraceUnit::Common, Common_Entry, m_pszFunctionName);
}

void TraceHelper::WriteExit() const {
    LastErrorKeeper keep;
    WriteTraceRecord(TRACE_FUNCTION, TraceUnit::Common, Common_Exit, m_pszFunctionName);
}

void TraceStatus(HRESULT status, const WCHAR* label) {
    // A failed status writes an error record under TRACE_ERROR, and any other status writes a step
    // record under TRACE_INFO. The HRESULT goes out as a 4-byte value.
    if (FAILED(status))
        WriteTraceRecord(TRACE_ERROR, TraceUnit::Common, Common_Error, label, status);
    else
        WriteTraceRecord(TRACE_INFO, TraceUnit::Common, Common_Step, label, status);
}

void WriteTraceStepStatus(HRESULT status, const char* file, int line, const char* function, const WCHAR* step,
                          const WCHAR* reason) {
    const bool failed = FAILED(status);
    // The 512-unit label is composed on the stack only here, after TraceStepStatus has found the
    // record wanted.
    WCHAR label[kTraceLabelSize];
    ComposeTraceLabel(label, failed, file, line, function, step, reason);
    // A success status other than S_OK, such as S_FALSE, is recorded as S_OK.
    TraceStatus(failed ? status : S_OK, label);
}

void TraceParameterInfo(const NPVariant* args, std::uint32_t argCount) {
    // This function frames itself with entry and exit records when TRACE_FUNCTION is set.
    TraceHelper trace("TraceParameterInfo");
    constexpr TraceUnit unit = TraceUnit::ScriptablePluginObject;
    WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgCount, argCount);
    // The count record is written even when args is null, and only then are the arguments walked.
    if (!args) return;
    for (std::uint32_t i = 0; i < argCount; ++i) {
        const NPVariant& arg = args[i];
        switch (arg.type) {
        case NPVariantType_Void:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgVoid, i);
            break;
        case NPVariantType_Null:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgNull, i);
            break;
        case NPVariantType_Bool:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgBool, i);
            // Booleans go out widened to 4 bytes as 0 or 1. The Int32 and Double cases send 4 and
            // 8 bytes.
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgBoolValue, i, arg.value.boolValue);
            break;
        case NPVariantType_Int32:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgInt, i);
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgIntValue, i, arg.value.intValue);
            break;
        case NPVariantType_Double:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgDouble, i);
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgDoubleValue, i, arg.value.doubleValue);
            break;
        // Strings and objects record only their type and index, never their contents.
        case NPVariantType_String:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgString, i);
            break;
        case NPVariantType_Object:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgObject, i);
            break;
        // Any variant type not listed above is reported as ArgOther with its index.
        default:
            WriteTraceRecord(TRACE_INFO, unit, ScriptablePluginObject_ArgOther, i);
            break;
        }
    }
}
