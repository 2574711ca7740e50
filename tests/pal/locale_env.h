// Test helper: sets the locale variables that choose the user-interface language, and puts the
// previous values back when it goes out of scope.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

class LocaleEnvironment {
public:
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    LocaleEnvironment() {
        for (int i = 0; i < 4; ++i) {
            const char* value = std::getenv(kNames[i]);
            if (value) m_saved[i] = value;
            unsetenv(kNames[i]);
        }
    }
    ~LocaleEnvironment() {
        for (int i = 0; i < 4; ++i) {
            if (m_saved[i])
                setenv(kNames[i], m_saved[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

    // Sets LANGUAGE, LC_ALL, LC_MESSAGES and LANG; null leaves a variable unset.
    void Set(const char* language, const char* lcAll, const char* lcMessages, const char* lang) {
        const char* values[4] = {language, lcAll, lcMessages, lang};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }
    void English() { Set(nullptr, nullptr, nullptr, "en_US.UTF-8"); }
    void Chinese() { Set(nullptr, nullptr, nullptr, "zh_CN.UTF-8"); }

private:
    std::optional<std::string> m_saved[4];
};
