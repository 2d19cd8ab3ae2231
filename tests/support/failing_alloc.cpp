/*
 * Replaces the C allocation functions of the process. A request first passes admit, which numbers
 * it inside an armed window and may refuse it; glibc then does the work, and note_alloc books the
 * block in a fixed hash table. A free takes the block out of the table whether or not a window is
 * open, so what remains after arm, the code under test and disarm is what was not released. One
 * mutex guards the table and counters, and nothing may allocate while holding it. Under a
 * sanitizer, stubs with the same interface are built instead.
 */
#include "failing_alloc.h"

#include <errno.h>
#include <pthread.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALGCHAIN_SANITIZED 1
#endif

#ifndef ALGCHAIN_SANITIZED

extern "C" {
// glibc's own entry points, declared by hand because its public headers do not offer them. Calling
// malloc or free here instead would come back into the replacements below.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *ptr);
}

namespace {

// Open addressing with linear probing; deletion shifts the run back, so no
// tombstones build up. Static: the books must not allocate.
constexpr size_t book_slots = 1u << 15;

// A null ptr marks an empty slot. The serial is the block's number in the window, or UINT64_MAX
// for a booked block that was resized outside the count.
struct book_entry {
    void *ptr;
    size_t size;
    uint64_t serial;
};

// Initialised statically, so allocations made before any constructor has run can already lock it.
// It is not recursive: an allocation by the thread that holds it would deadlock in admit.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
book_entry g_books[book_slots];
size_t g_booked;
bool g_overflow;
bool g_armed;
bool g_failed;
uint64_t g_count;
uint64_t g_frees;
uint64_t g_fail_at;
thread_local int t_paused;

size_t home_of(const void *ptr)
{
    // The multiplication carries the varied low and middle address bits upwards, so the slot is
    // taken from bits 40 to 54 of the product.
    auto v = reinterpret_cast<uintptr_t>(ptr);
    v ^= v >> 17;
    v *= 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(v >> 40) & (book_slots - 1);
}

// Callers hold g_lock.
void book_add(void *ptr, size_t size, uint64_t serial)
{
    // One slot always stays empty, at most 32767 of 32768 being used, because the probe loops here
    // and in book_remove stop only at a null slot.
    if (g_booked + 1 >= book_slots) {
        g_overflow = true;
        return;
    }
    size_t i = home_of(ptr);
    while (g_books[i].ptr != nullptr) {
        i = (i + 1) & (book_slots - 1);
    }
    g_books[i] = {ptr, size, serial};
    g_booked++;
}

// Returns false for a pointer that is not booked, such as a block allocated before the window or
// while paused.
bool book_remove(void *ptr)
{
    if (g_booked == 0) {
        return false;
    }
    size_t i = home_of(ptr);
    while (g_books[i].ptr != ptr) {
        if (g_books[i].ptr == nullptr) {
            return false;
        }
        i = (i + 1) & (book_slots - 1);
    }
    g_books[i] = {};
    g_booked--;
    // Moves back every later entry of the run that may sit at or before i.
    size_t hole = i;
    for (size_t j = (i + 1) & (book_slots - 1); g_books[j].ptr != nullptr;
         j = (j + 1) & (book_slots - 1)) {
        size_t home = home_of(g_books[j].ptr);
        // An entry may move back only if the hole is not before its home slot. With the hole at 5
        // and j at 7, home 5 moves but home 6 stays, as a search from 6 would miss slot 5. The
        // second case is a run that wraps: with the hole at 32767 and j at 1, home 32767 moves and
        // home 0 stays.
        bool reachable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (reachable) {
            g_books[hole] = g_books[j];
            g_books[j] = {};
            hole = j;
        }
    }
    return true;
}

// One allocation of an armed window: false when it must fail. Gives its
// serial in the window.
bool admit(uint64_t *serial)
{
    *serial = 0;
    // Leaves the serial at 0, which note_alloc takes as not to be booked. The same holds for
    // allocations outside a window.
    if (t_paused != 0) {
        return true;
    }
    pthread_mutex_lock(&g_lock);
    bool ok = true;
    if (g_armed) {
        *serial = ++g_count;
        if (*serial == g_fail_at) {
            g_failed = true;
            ok = false;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return ok;
}

void note_alloc(void *ptr, size_t size, uint64_t serial)
{
    if (ptr == nullptr || serial == 0) {
        return;
    }
    pthread_mutex_lock(&g_lock);
    book_add(ptr, size, serial);
    pthread_mutex_unlock(&g_lock);
}

void note_free(void *ptr)
{
    if (ptr == nullptr) {
        return;
    }
    pthread_mutex_lock(&g_lock);
    // Counts frees only inside the window, including those of blocks that were allocated before
    // it. The removal below happens at any time.
    if (g_armed && t_paused == 0) {
        g_frees++;
    }
    book_remove(ptr);
    pthread_mutex_unlock(&g_lock);
}

}  // namespace

extern "C" {

void *malloc(size_t size)
{
    uint64_t serial;
    if (!admit(&serial)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_malloc(size);
    note_alloc(p, size, serial);
    return p;
}

void *calloc(size_t count, size_t size)
{
    uint64_t serial;
    if (!admit(&serial)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_calloc(count, size);
    note_alloc(p, count * size, serial);
    return p;
}

void *realloc(void *ptr, size_t size)
{
    if (ptr == nullptr) {
        // malloc does the counting and booking here, so the request gets one serial and not two.
        return malloc(size);
    }
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    uint64_t serial;
    if (!admit(&serial)) {
        errno = ENOMEM;
        return nullptr;  // the old block stays
    }
    // The entry goes before glibc can release the old address. Afterwards another thread might
    // already have been given that address and booked it, and its entry would be the one removed.
    pthread_mutex_lock(&g_lock);
    bool booked = book_remove(ptr);
    pthread_mutex_unlock(&g_lock);
    void *p = __libc_realloc(ptr, size);
    if (p == nullptr) {
        // The old block is still allocated after a failed resize, so it returns to the books.
        if (booked) {
            note_alloc(ptr, size, serial != 0 ? serial : UINT64_MAX);
        }
        return nullptr;
    }
    // A block of a window stays in the books when it moves after the window.
    note_alloc(p, size, serial != 0 ? serial : (booked ? UINT64_MAX : 0));
    return p;
}

void *memalign(size_t alignment, size_t size)
{
    uint64_t serial;
    if (!admit(&serial)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_memalign(alignment, size);
    note_alloc(p, size, serial);
    return p;
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    // The alignment must be a power of two no smaller than a pointer: 16 & 15 is 0 and passes, 24
    // & 23 is 16 and gives EINVAL. Errors come back as the return value, with *out left untouched.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void *p = memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void free(void *ptr)
{
    // Must precede the real free, for the same reason as in realloc: the address may be handed out
    // again at once.
    note_free(ptr);
    __libc_free(ptr);
}

}  // extern "C"

namespace algtest {
namespace failing_alloc {

bool available()
{
    return true;
}

void arm(uint64_t fail_at)
{
    // Blocks still live from an earlier window are forgotten, and freeing them later finds no
    // entry. Serials start at 1, so a fail_at of 0 never matches.
    pthread_mutex_lock(&g_lock);
    for (auto &e : g_books) {
        e = {};
    }
    g_booked = 0;
    g_overflow = false;
    g_failed = false;
    g_count = 0;
    g_frees = 0;
    g_fail_at = fail_at;
    g_armed = true;
    pthread_mutex_unlock(&g_lock);
}

uint64_t disarm()
{
    pthread_mutex_lock(&g_lock);
    // The books stay as they are, so later frees still lower live_blocks. The count includes the
    // allocation that was made to fail.
    g_armed = false;
    uint64_t n = g_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

bool failed()
{
    pthread_mutex_lock(&g_lock);
    bool f = g_failed;
    pthread_mutex_unlock(&g_lock);
    return f;
}

uint64_t frees()
{
    pthread_mutex_lock(&g_lock);
    uint64_t n = g_frees;
    pthread_mutex_unlock(&g_lock);
    return n;
}

size_t live_blocks()
{
    pthread_mutex_lock(&g_lock);
    size_t n = g_booked;
    pthread_mutex_unlock(&g_lock);
    return n;
}

bool books_overflowed()
{
    pthread_mutex_lock(&g_lock);
    bool o = g_overflow;
    pthread_mutex_unlock(&g_lock);
    return o;
}

std::string describe_live()
{
    // Copied out first: building the text allocates.
    constexpr size_t shown = 16;
    book_entry copy[shown];
    size_t n = 0;
    size_t total = 0;
    // Formatting under this lock would enter malloc and deadlock. The entries come in table order,
    // not by serial, and the total also counts those beyond the 16 copied.
    pthread_mutex_lock(&g_lock);
    for (const auto &e : g_books) {
        if (e.ptr != nullptr) {
            if (n < shown) {
                copy[n++] = e;
            }
            total++;
        }
    }
    pthread_mutex_unlock(&g_lock);
    std::string out = std::to_string(total) + " live block(s):";
    for (size_t i = 0; i < n; i++) {
        char line[64];
        std::snprintf(line, sizeof(line), " #%llu (%zu bytes)",
                      static_cast<unsigned long long>(copy[i].serial), copy[i].size);
        out += line;
    }
    return out;
}

pause::pause()
{
    // A per-thread depth and not a flag, so that pauses can nest and other threads are still
    // counted.
    t_paused++;
}
pause::~pause()
{
    t_paused--;
}

}  // namespace failing_alloc
}  // namespace algtest

#else  // ALGCHAIN_SANITIZED

namespace algtest {
namespace failing_alloc {

// Tests have to ask this first: here arm fails nothing and the figures are always zero.
bool available()
{
    return false;
}
void arm(uint64_t) {}
uint64_t disarm()
{
    return 0;
}
bool failed()
{
    return false;
}
uint64_t frees()
{
    return 0;
}
size_t live_blocks()
{
    return 0;
}
std::string describe_live()
{
    return {};
}
bool books_overflowed()
{
    return false;
}
pause::pause() {}
pause::~pause() {}

}  // namespace failing_alloc
}  // namespace algtest

#endif
