/*
 * Implements FormatMessageW for system texts only. It checks flags and buffer, resolves the
 * language, and strips the HRESULT wrapper from facility-7 codes. It then looks up the text with
 * FindSystemMessage and copies it with a trailing CRLF.
 */
#include "pal/message.h"

#include "pal/resources.h"
#include "pal/system_messages.h"

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments) {
    static_cast<void>(source);
    static_cast<void>(arguments);
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
        (flags & ~(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS)) != 0 || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Cleared before any other check can fail, so every later error leaves an empty string.
    if (size > 0) buffer[0] = 0;

    LANGID language = static_cast<LANGID>(languageId);
    if (languageId == 0) language = pal::UserInterfaceLanguage();
    // The > 0xFFFF test catches ids that the LANGID cast truncated; 0x10409 would otherwise pass
    // as 0x0409.
    if (languageId > 0xFFFF || (language != LANG_ENGLISH_US && language != LANG_CHINESE_PRC)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }

    // Windows errors wrapped as HRESULTs (facility 7) share the text of the bare number.
    const DWORD code = (messageId & 0xFFFF0000u) == 0x80070000u ? (messageId & 0xFFFFu) : messageId;
    const pal::SystemMessage* message = pal::FindSystemMessage(code);
    if (!message) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const WCHAR* text = language == LANG_CHINESE_PRC ? message->chinese : message->english;
    const std::size_t length = pal_wcslen(text);
    // A 10-unit text needs size 13 and returns 12.
    if (length + 3 > size) {  // text, "\r\n" and the terminator
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
    buffer[length] = u'\r';
    buffer[length + 1] = u'\n';
    buffer[length + 2] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length + 2);
}
