// SPDX-License-Identifier: MIT
// One compiled regular expression of a rule filter (PCRE2, UTF-8 mode with
// dot matching newlines, JIT-compiled where the machine allows). Patterns are
// user input run against subjects from the network, so every match runs
// under match, depth and heap limits; a match that hits a limit or meets
// invalid UTF-8 counts as no match. Immutable after compile(): any number of
// threads may call matches() at once (each thread keeps its own match data).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

class NBRulePattern {
public:
    // Limits of one match: backtracking steps, backtracking depth and heap (KiB).
    static constexpr unsigned kMatchLimit = 1'000'000;
    static constexpr unsigned kDepthLimit = 10'000;
    static constexpr unsigned kHeapLimitKiB = 8 * 1024;
    // Largest stack of a JIT-compiled match, per thread.
    static constexpr unsigned kJITStackLimit = 1024 * 1024;

    // The compiled pattern, or nullptr with the library's error text in `error`.
    static std::unique_ptr<NBRulePattern> compile(std::string_view pattern, std::string* error);
    ~NBRulePattern();
    NBRulePattern(const NBRulePattern&) = delete;
    NBRulePattern& operator=(const NBRulePattern&) = delete;

    // True when the expression finds a match anywhere in the UTF-8 text.
    bool matches(std::string_view utf8) const;
    bool isJITCompiled() const { return m_jit; }

private:
    struct CodeFree {
        void operator()(pcre2_real_code_8* code) const;
    };
    NBRulePattern() = default;

    std::unique_ptr<pcre2_real_code_8, CodeFree> m_code;
    bool m_jit = false;
    // Set once the first failed match was logged, so a hostile run logs once.
    mutable std::atomic<bool> m_loggedMatchError{false};
};
