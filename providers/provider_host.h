/* What a provider module may ask of the process that loaded it: the few things that need the person
 * at the screen, such as a token's PIN.
 *
 * A module that wants these exports a second function, NPQ_PROVIDER_HOST_ENTRY_NAME, beside its
 * table. The platform layer calls it once right after loading the module, and again whenever the
 * process installs or removes its services (a process without a user interface never installs
 * any). The table passed is static storage of the process and stays valid until the next call;
 * NULL means "no services": a module then behaves as for a silent context.
 *
 * Conventions as in provider_interface.h: statuses are 0 or the code the CryptoAPI call reports,
 * text is UTF-8 and zero-terminated, no C++ exception leaves a function.
 */
#ifndef NPQ_PROVIDERS_PROVIDER_HOST_H
#define NPQ_PROVIDERS_PROVIDER_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NPQ_PROVIDER_HOST_VERSION 1u
#define NPQ_PROVIDER_HOST_ENTRY_NAME "NpqSetProviderHost"

/* NPQ_PIN_PROMPT.flags */
#define NPQ_PIN_PROMPT_RETRY 0x1u     /* the PIN given just before was wrong */
#define NPQ_PIN_PROMPT_FEW_TRIES 0x2u /* the token reports that few tries are left */
#define NPQ_PIN_PROMPT_FINAL_TRY 0x4u /* the token reports that one try is left */

typedef struct NPQ_PIN_PROMPT {
    uint32_t cbSize;             /* sizeof(NPQ_PIN_PROMPT) */
    uint32_t flags;              /* NPQ_PIN_PROMPT_* */
    const char* tokenLabel;      /* the token's label as it reports it, trailing blanks removed */
    const char* certificateName; /* the certificate's subject common name, or the key's label */
} NPQ_PIN_PROMPT;

/* Work run on another thread while a PIN-pad notice is shown; returns a status. */
typedef uint32_t (*NPQ_PIN_PAD_WORK)(void* arg);

typedef struct NPQ_PROVIDER_HOST {
    uint32_t cbSize;    /* sizeof(NPQ_PROVIDER_HOST) as the host was built */
    uint32_t dwVersion; /* NPQ_PROVIDER_HOST_VERSION */

    /* Asks for a PIN in a modal window over the window the person is using, and waits.
     * On entry *size is the capacity of pin; on success the PIN's UTF-8 bytes are in pin (not
     * terminated), *size is their count, and the caller wipes them after use. The host keeps no
     * copy. Returns 0; ERROR_CANCELLED (1223) when the person cancelled or closed the window;
     * NTE_SILENT_CONTEXT when no window can be shown (no display); ERROR_MORE_DATA when the PIN
     * typed is longer than the capacity (nothing is written). */
    uint32_t (*AskPin)(const NPQ_PIN_PROMPT* prompt, char* pin, uint32_t* size);

    /* Shows a window telling the person to enter the PIN on the reader, runs work(arg) on another
     * thread meanwhile, closes the window when it returns and returns its status. The window has no
     * Cancel: the reader ends the entry. NTE_SILENT_CONTEXT when no window can be shown (work is
     * then not run). */
    uint32_t (*WithPinPadNotice)(const NPQ_PIN_PROMPT* prompt, NPQ_PIN_PAD_WORK work, void* arg);
} NPQ_PROVIDER_HOST;

/* The second export. host is NULL or a table whose cbSize and dwVersion the module checks. */
typedef void (*NPQ_PFN_SET_PROVIDER_HOST)(const NPQ_PROVIDER_HOST* host);

#ifdef __cplusplus
}
#endif

#endif /* NPQ_PROVIDERS_PROVIDER_HOST_H */
