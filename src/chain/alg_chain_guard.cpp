// Guard mode: every buffer of a chain moved into an area with a known pattern
// on both sides, so that a module writing one byte out of bounds is seen at
// once instead of in the allocator's slack or its books. Host side only; the
// plain walk never looks at it.
#include "chain/alg_chain_guard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "buffer/alg_buffer_internal.h"
#include "chain/alg_direction.h"

namespace {

constexpr unsigned char guard_pattern = 0xa5;
constexpr size_t guard_bytes = ALG_CHAIN_GUARD_BYTES;
static_assert(guard_bytes % alg_buffer_alignment == 0, "the data keeps its alignment");

// One buffer's area: [guard | data (size) | guard] from area_start.
struct guard_area {
    alg_buffer *buffer;
    void *own_data;  // the buffer's own data, given back at release
    unsigned char *area;
};

}  // namespace

struct alg_guard_areas {
    uint32_t count;
    guard_area areas[1];  // count of them
};

namespace {

size_t area_size(const alg_buffer *b)
{
    size_t bytes = guard_bytes + b->size + guard_bytes;
    return (bytes + alg_buffer_alignment - 1) / alg_buffer_alignment * alg_buffer_alignment;
}

void set_guards(const guard_area &g)
{
    std::memset(g.area, guard_pattern, guard_bytes);
    unsigned char *after = g.area + guard_bytes + g.buffer->size;
    std::memset(after, guard_pattern, area_size(g.buffer) - guard_bytes - g.buffer->size);
}

const guard_area *find_area(const alg_guard_areas *guard, const alg_buffer *b)
{
    for (uint32_t i = 0; i < guard->count; i++) {
        if (guard->areas[i].buffer == b) {
            return &guard->areas[i];
        }
    }
    return nullptr;
}

// The changed byte nearest the data, as an offset from its first byte; false
// when every guard byte holds.
bool changed_offset(const guard_area &g, int64_t &offset)
{
    const size_t size = g.buffer->size;
    const unsigned char *before = g.area;
    // Counted down without wrapping below 0: the device's integer checks
    // trap on an unsigned wrap.
    for (size_t n = guard_bytes; n > 0; n--) {
        if (before[n - 1] != guard_pattern) {
            offset = static_cast<int64_t>(n - 1) - static_cast<int64_t>(guard_bytes);
            return true;
        }
    }
    const unsigned char *after = g.area + guard_bytes + size;
    const size_t after_bytes = area_size(g.buffer) - guard_bytes - size;
    for (size_t i = 0; i < after_bytes; i++) {
        if (after[i] != guard_pattern) {
            offset = static_cast<int64_t>(size + i);
            return true;
        }
    }
    return false;
}

uint32_t buffer_count(const alg_chain *chain)
{
    uint32_t n = 0;
    for (const alg_direction *d : alg_directions) {
        n += buffer_list::count(&(chain->*d->buffers));
    }
    return n;
}

}  // namespace

void release_guard_areas(alg_chain *chain)
{
    alg_guard_areas *guard = chain->guard;
    if (guard == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < guard->count; i++) {
        guard->areas[i].buffer->data = guard->areas[i].own_data;
        std::free(guard->areas[i].area);
    }
    std::free(guard);
    chain->guard = nullptr;
}

bool guard_bytes_changed(const alg_chain *chain, uint32_t direction, uint32_t position,
                         const alg_step &step, alg_chain_overrun *overrun)
{
    const alg_buffer *sides[2] = {step.input, step.output};
    for (uint32_t side = 0; side < 2; side++) {
        const guard_area *g = find_area(chain->guard, sides[side]);
        int64_t offset = 0;
        if (g != nullptr && changed_offset(*g, offset)) {
            *overrun = alg_chain_overrun{direction, position, side, g->buffer->size, offset};
            set_guards(*g);
            return true;
        }
    }
    return false;
}

extern "C" {

ALG_EXPORT int32_t alg_chain_guard(alg_chain *chain)
{
    if (chain == nullptr) {
        return -EINVAL;
    }
    if (chain->guard != nullptr) {
        return -EEXIST;
    }
    const uint32_t count = buffer_count(chain);
    auto *guard = static_cast<alg_guard_areas *>(
        std::calloc(1, sizeof(alg_guard_areas) + sizeof(guard_area) * (count > 0 ? count - 1 : 0)));
    if (guard == nullptr) {
        return -ENOMEM;
    }
    // Every area first, so that a failure leaves the chain as it was.
    for (const alg_direction *d : alg_directions) {
        auto *head = const_cast<alg_buffer_node *>(&(chain->*d->buffers));
        for (alg_buffer_node *n = buffer_list::first(head); n != nullptr;
             n = buffer_list::next(n)) {
            alg_buffer *b = n->slot.buffer;
            auto *area = static_cast<unsigned char *>(
                std::aligned_alloc(alg_buffer_alignment, area_size(b)));
            if (area == nullptr) {
                chain->guard = guard;  // the areas made so far, none in use yet
                release_guard_areas(chain);
                return -ENOMEM;
            }
            guard->areas[guard->count++] = guard_area{b, b->data, area};
        }
    }
    for (uint32_t i = 0; i < guard->count; i++) {
        guard_area &g = guard->areas[i];
        std::memcpy(g.area + guard_bytes, g.own_data, g.buffer->size);
        set_guards(g);
        g.buffer->data = g.area + guard_bytes;
    }
    chain->guard = guard;
    // The plans keep the feed's and the collect's data addresses.
    return make_process_plans(chain);
}

}  // extern "C"
