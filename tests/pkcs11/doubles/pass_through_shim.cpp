// A PKCS #11 module that forwards every call to another module and fails chosen calls on purpose,
// so tests can make a real token (SoftHSM) fail as hardware does: locked PINs, removed devices,
// cancelled PIN pads. The rules are read from a file at each call, so a test may change them
// between two calls of one process; doubles.h describes them.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "tests/pkcs11/doubles/doubles.h"
#include "tests/pkcs11/doubles/function_list.h"

namespace {

struct Rules {
    struct Failure {
        CK_RV rv = CKR_OK;
        unsigned long from = 1;
        unsigned long to = 0;  // 0: no last call
    };
    struct Flags {
        CK_FLAGS set = 0, clear = 0;
    };
    std::map<std::string, Failure> failures;
    Flags tokenFlags, slotFlags;
    bool hasPin = false;
    std::string pin;
    std::string serial;       // every token's serial number, when set
    std::string sessionLog;   // the file that opened and closed sessions are written to, when set
};

unsigned long Number(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); }

void ReadFlags(std::istringstream& words, Rules::Flags* flags) {
    std::string word;
    while (words >> word)
        if (word.size() > 1) (word[0] == '-' ? flags->clear : flags->set) |= Number(word.substr(1));
}

Rules Parse(const std::string& text) {
    Rules rules;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string kind;
        words >> kind;
        if (kind == "fail") {
            std::string function, rv, bound, n;
            words >> function >> rv;
            Rules::Failure& failure = rules.failures[function];
            failure.rv = Number(rv);
            while (words >> bound >> n) (bound == "to" ? failure.to : failure.from) = Number(n);
        } else if (kind == "token-flags") {
            ReadFlags(words, &rules.tokenFlags);
        } else if (kind == "slot-flags") {
            ReadFlags(words, &rules.slotFlags);
        } else if (kind == "pin") {
            rules.hasPin = static_cast<bool>(words >> rules.pin);
        } else if (kind == "token-serial") {
            words >> rules.serial;
        } else if (kind == "sessions") {
            words >> rules.sessionLog;
        }
    }
    return rules;
}

// The rule file's current text and how often each function was called since it last changed.
class State {
public:
    static State& Instance() {
        static State state;
        return state;
    }

    // Counts a call of function; returns the rules that hold for it.
    Rules Count(const char* function) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::string text;
        if (const char* path = std::getenv(npq_p11::kShimRulesVariable)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            text = content.str();
        }
        if (text != m_text) {
            m_text = text;
            m_calls.clear();
        }
        ++m_calls[function];
        return Parse(text);
    }

    unsigned long Calls(const char* function) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls[function];
    }

private:
    std::mutex m_lock;
    std::string m_text;
    std::map<std::string, unsigned long> m_calls;
};

CK_FUNCTION_LIST* g_target = nullptr;
CK_FUNCTION_LIST g_table;

// The failure the rules set for this call of function, or CKR_OK.
CK_RV FailureFor(const char* function, const Rules& rules) {
    const auto it = rules.failures.find(function);
    if (it == rules.failures.end()) return CKR_OK;
    const unsigned long call = State::Instance().Calls(function);
    const Rules::Failure& failure = it->second;
    return call >= failure.from && (failure.to == 0 || call <= failure.to) ? failure.rv : CKR_OK;
}

struct Hook {
    static CK_RV Before(const char* function) { return FailureFor(function, State::Instance().Count(function)); }
    static CK_FUNCTION_LIST* Target() { return g_target; }
};

CK_RV GetFunctionList(CK_FUNCTION_LIST** list);

// C_GetSlotInfo: the module's answer with the flags the rules change.
CK_RV SlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    const Rules rules = State::Instance().Count("C_GetSlotInfo");
    CK_RV rv = FailureFor("C_GetSlotInfo", rules);
    if (rv == CKR_OK) rv = g_target->C_GetSlotInfo(slot, info);
    if (rv == CKR_OK) info->flags = (info->flags | rules.slotFlags.set) & ~rules.slotFlags.clear;
    return rv;
}

// C_GetTokenInfo: the same for the token's flags, and the serial number the rules give.
CK_RV TokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    const Rules rules = State::Instance().Count("C_GetTokenInfo");
    CK_RV rv = FailureFor("C_GetTokenInfo", rules);
    if (rv == CKR_OK) rv = g_target->C_GetTokenInfo(slot, info);
    if (rv != CKR_OK) return rv;
    info->flags = (info->flags | rules.tokenFlags.set) & ~rules.tokenFlags.clear;
    if (!rules.serial.empty()) {
        std::memset(info->serialNumber, ' ', sizeof(info->serialNumber));
        std::memcpy(info->serialNumber, rules.serial.data(), std::min(rules.serial.size(), sizeof(info->serialNumber)));
    }
    return CKR_OK;
}

void LogSession(const Rules& rules, const char* what, CK_SESSION_HANDLE session) {
    if (!rules.sessionLog.empty()) std::ofstream(rules.sessionLog, std::ios::app) << what << ' ' << session << '\n';
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
    const Rules rules = State::Instance().Count("C_OpenSession");
    CK_RV rv = FailureFor("C_OpenSession", rules);
    if (rv == CKR_OK) rv = g_target->C_OpenSession(slot, flags, application, notify, session);
    if (rv == CKR_OK) LogSession(rules, "open", *session);
    return rv;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    const Rules rules = State::Instance().Count("C_CloseSession");
    LogSession(rules, "close", session);
    const CK_RV rv = FailureFor("C_CloseSession", rules);
    return rv != CKR_OK ? rv : g_target->C_CloseSession(session);
}

// A PIN-pad reader: no PIN from the caller, the one the rules name is "typed on the reader".
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG size) {
    Rules rules = State::Instance().Count("C_Login");
    const CK_RV rv = FailureFor("C_Login", rules);
    if (rv != CKR_OK) return rv;
    if (!pin && rules.hasPin)
        return g_target->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(rules.pin.data()), rules.pin.size());
    return g_target->C_Login(session, user, pin, size);
}

bool LoadTarget() {
    if (g_target) return true;
    const char* path = std::getenv(npq_p11::kShimModuleVariable);
    void* module = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;  // never closed
    auto entry = module ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* target = nullptr;
    if (!entry || entry(&target) != CKR_OK || !target) return false;
    g_target = target;
    g_table.version = target->version;
#define NPQ_FORWARD(name) \
    g_table.name = npq_p11::EntryOf<CK_##name>::Forward<Hook, #name, &CK_FUNCTION_LIST::name>;
    NPQ_P11_FUNCTIONS(NPQ_FORWARD)
#undef NPQ_FORWARD
    g_table.C_GetFunctionList = GetFunctionList;
    g_table.C_GetTokenInfo = TokenInfo;
    g_table.C_OpenSession = OpenSession;
    g_table.C_CloseSession = CloseSession;
    g_table.C_GetSlotInfo = SlotInfo;
    g_table.C_Login = Login;
    return true;
}

CK_RV GetFunctionList(CK_FUNCTION_LIST** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = Hook::Before("C_GetFunctionList");
    if (rv != CKR_OK) return rv;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!LoadTarget()) return CKR_GENERAL_ERROR;
    *list = &g_table;
    return CKR_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return GetFunctionList(list);
}
