// SPDX-License-Identifier: MIT
#include "NBRulePattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "Log.h"

namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JITStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// Each thread gets its own JIT stack, larger than the 32 KiB the library
// takes from the machine stack by default, yet bounded.
pcre2_jit_stack* threadJITStack(void*) {
    thread_local std::unique_ptr<pcre2_jit_stack, JITStackFree> stack(
        pcre2_jit_stack_create(32 * 1024, NBRulePattern::kJITStackLimit, nullptr));
    return stack.get();
}

// Shared by every thread; never changed after it is made.
const pcre2_match_context* matchContext() {
    static const std::unique_ptr<pcre2_match_context, MatchContextFree> context = [] {
        std::unique_ptr<pcre2_match_context, MatchContextFree> c(pcre2_match_context_create(nullptr));
        if (c) {
            pcre2_set_match_limit(c.get(), NBRulePattern::kMatchLimit);
            pcre2_set_depth_limit(c.get(), NBRulePattern::kDepthLimit);
            pcre2_set_heap_limit(c.get(), NBRulePattern::kHeapLimitKiB);
            pcre2_jit_stack_assign(c.get(), threadJITStack, nullptr);
        }
        return c;
    }();
    return context.get();
}

// One pair of offsets is all a yes/no match needs; any pattern can use it
// (a too-small vector still reports the match).
pcre2_match_data* threadMatchData() {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    return data.get();
}

std::string errorText(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

} // namespace

void NBRulePattern::CodeFree::operator()(pcre2_real_code_8* code) const {
    pcre2_code_free(code);
}

NBRulePattern::~NBRulePattern() = default;

std::unique_ptr<NBRulePattern> NBRulePattern::compile(std::string_view pattern, std::string* error) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_UTF | PCRE2_DOTALL, &code, &offset, nullptr);
    if (!compiled) {
        if (error)
            *error = errorText(code) + " at offset " + std::to_string(offset);
        return nullptr;
    }
    std::unique_ptr<NBRulePattern> result(new NBRulePattern());
    result->m_code.reset(compiled);
    // Without JIT (unsupported machine or pattern) the interpreter serves.
    result->m_jit = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
    return result;
}

bool NBRulePattern::matches(std::string_view utf8) const {
    pcre2_match_data* data = threadMatchData();
    const pcre2_match_context* context = matchContext();
    if (!data || !context)
        return false;
    // The match context is only read by pcre2_match; the cast drops a const
    // the C interface does not declare.
    // This PCRE2 refuses a null subject even when it is empty.
    const char* subject = utf8.data() ? utf8.data() : "";
    int rc = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(subject), utf8.size(), 0, 0, data,
                         const_cast<pcre2_match_context*>(context));
    if (rc >= 0)
        return true;
    if (rc != PCRE2_ERROR_NOMATCH && !m_loggedMatchError.exchange(true, std::memory_order_relaxed))
        platform::debugLogf("regex match error: %s", errorText(rc).c_str());
    return false;
}
