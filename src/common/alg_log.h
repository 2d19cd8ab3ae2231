// One log call per message. Every format is a literal placed in the read-only
// section "_hilog_"; the logger receives a word of our build id and the
// format's offset within that section, so field tools can map a line back to
// its format without the text.
#ifndef ALG_LOG_H
#define ALG_LOG_H

#include <cstddef>
#include <cstdint>

#include "hilog.h"

#define ALG_LOG_DOMAIN 0xD002560U

// Linker-provided bounds of the format section; hidden so they stay out of
// the dynamic symbol table.
extern "C" const char __start__hilog_[] __attribute__((visibility("hidden")));

namespace alg {
uint32_t log_build_id();

// True for the name of a template instantiation: GCC and clang both end it
// with the template arguments in brackets ("f() [with T = int]", "f() [T =
// int]"). GCC drops the section attribute of a static local of a function
// template (the format would land in .rodata, and the offset would point
// outside the section), so formats are defined in plain functions only.
constexpr bool in_template(const char *pretty)
{
    const char *last = pretty;
    for (; *pretty != '\0'; pretty++) {
        last = pretty;
    }
    return *last == ']';
}
// A host-side check on this thread keeps the first ERROR line it meets
// ("[step:line]: text") beside the logger: the line of the fault it reports.
// The arguments of an ERROR line are then read a second time, so they carry
// no side effects.
struct log_catch {
    char *line;
    size_t size;
    bool caught;
};
extern thread_local log_catch *t_log_catch;
void catch_log_line(const char *step, int line, const char *fmt, ...);
}  // namespace alg

// Logs under an explicit step name, for steps that share one implementation.
// The format is kept ("used") even where the compiler removes the call.
#define ALG_LOG_AT(level, tag, func, fmt, ...)                                                     \
    do {                                                                                           \
        static_assert(!alg::in_template(__PRETTY_FUNCTION__),                                      \
                      "log from a plain function: a template loses the format's section");         \
        __attribute__((section("_hilog_"), used)) static const char alg_log_fmt_[] =               \
            "[%{public}s:%{public}d]: " fmt;                                                       \
        HiLogPrintDictNew(LOG_CORE, level, ALG_LOG_DOMAIN, tag, alg::log_build_id(),               \
                          static_cast<unsigned int>(alg_log_fmt_ - __start__hilog_), alg_log_fmt_, \
                          func, __LINE__, ##__VA_ARGS__);                                          \
        if ((level) >= LOG_ERROR && alg::t_log_catch != nullptr) {                                 \
            alg::catch_log_line(func, __LINE__, fmt, ##__VA_ARGS__);                               \
        }                                                                                          \
    } while (0)

// Each source file defines ALG_LOG_TAG before these are used.
#define ALG_LOGD(fmt, ...) ALG_LOG_AT(LOG_DEBUG, ALG_LOG_TAG, __func__, fmt, ##__VA_ARGS__)
#define ALG_LOGI(fmt, ...) ALG_LOG_AT(LOG_INFO, ALG_LOG_TAG, __func__, fmt, ##__VA_ARGS__)
#define ALG_LOGW(fmt, ...) ALG_LOG_AT(LOG_WARN, ALG_LOG_TAG, __func__, fmt, ##__VA_ARGS__)
#define ALG_LOGE(fmt, ...) ALG_LOG_AT(LOG_ERROR, ALG_LOG_TAG, __func__, fmt, ##__VA_ARGS__)

#endif
