/*
 * Supplies the word that ties a log line to the binary it came from, and copies a thread's first
 * error line into a buffer set up for that thread. The word is the first four bytes of the GNU
 * build id note in the loaded object that holds this code, read once and then kept. Catching works
 * through a thread-local pointer, and while that is null nothing is copied.
 */
#include "alg_log.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace alg {
namespace {

struct build_id_search {
    const void *base;
    uint32_t word;
};

int find_build_id(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<build_id_search *>(data);
    bool ours = false;
    for (int i = 0; i < info->dlpi_phnum && !ours; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        // The segment at file offset 0 maps the ELF header, so its run-time address is the load
        // base that dladdr reported.
        if (ph.p_type == PT_LOAD && ph.p_offset == 0) {
            ours = reinterpret_cast<const void *>(info->dlpi_addr + ph.p_vaddr) == search->base;
        }
    }
    if (!ours) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) {
            continue;
        }
        auto *p = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        const char *end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            auto *note = reinterpret_cast<const ElfW(Nhdr) *>(p);
            const char *name = p + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to four bytes: a size of 5 takes (5 + 3) & ~3 =
            // 8.
            const char *desc = name + ((note->n_namesz + 3) & ~3U);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0 && note->n_descsz >= sizeof(uint32_t)) {
                std::memcpy(&search->word, desc, sizeof(uint32_t));
                return 1;
            }
            p = desc + ((note->n_descsz + 3) & ~3U);
        }
    }
    // Non-zero ends dl_iterate_phdr: our object has been seen, and without a matching note the
    // word stays 0.
    return 1;
}

uint32_t read_build_id()
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void *>(&read_build_id), &self) == 0) {
        return 0;
    }
    build_id_search search{self.dli_fbase, 0};
    dl_iterate_phdr(find_build_id, &search);
    return search.word;
}

}  // namespace

thread_local log_catch *t_log_catch = nullptr;

void catch_log_line(const char *step, int line, const char *fmt, ...)
{
    log_catch *c = t_log_catch;
    if (c == nullptr || c->caught || c->size == 0) {
        return;
    }
    int n = std::snprintf(c->line, c->size, "[%s:%d]: ", step, line);
    // A prefix of 8 characters needs a size of at least 9; otherwise the line keeps only the cut
    // prefix.
    if (n >= 0 && static_cast<size_t>(n) < c->size) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(c->line + n, c->size - static_cast<size_t>(n), fmt, args);
        va_end(args);
    }
    c->caught = true;
}

uint32_t log_build_id()
{
    static const uint32_t word = read_build_id();  // thread-safe one-time read
    return word;
}

}  // namespace alg
