#ifndef ALG_BUFFER_INTERNAL_H
#define ALG_BUFFER_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algchain.h"

// Buffer data starts on a cache line and spans whole lines.
inline constexpr size_t alg_buffer_alignment = 64;

// The bounded copy refuses a destination capacity above this (the device's
// limit; the workstation's stand-in keeps it too), so no buffer is larger.
inline constexpr uint32_t alg_copy_max = 0x7fffffffU;

// One direction of one module: the slot it consumes and the slot it produces.
struct alg_io_buffer {
    alg_buffer_slot input;
    alg_buffer_slot output;
};

// Copies len bytes of src into the slot's buffer; gives the buffer size.
int32_t copy_data_to_alg_buffer(alg_buffer_slot *slot, const void *src, uint32_t len);
// Copies the slot's whole buffer into dst (capacity len); gives the buffer size.
int32_t copy_data_from_alg_buffer(alg_buffer_slot *slot, void *dst, uint32_t len);

// The two copies of a period move a block between the caller's memory and a
// chain buffer, areas that never overlap. A forward copy whose destination
// lies 1 to 63 bytes above its source modulo 4096 has each load wait on an
// earlier store to the same page offset (4K aliasing), and some CPUs' string
// instructions then fall to byte speed (2 us instead of 0.1 us for a 3840-byte
// block), so such a copy runs from the end instead. Where the caller's
// blocks sit is theirs to choose; this keeps every placement fast.
void alg_copy_backward(void *dst, const void *src, size_t n);

inline void alg_period_copy(void *dst, const void *src, size_t n)
{
    uintptr_t distance =
        (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095U;
    if (__builtin_expect(distance - 1U < 63U, 0)) {
        alg_copy_backward(dst, src, n);
    } else {
        std::memcpy(dst, src, n);
    }
}

// True when the bounded copy of count bytes into dest (capacity dest_max)
// would find the areas apart: the same test the bounded copy makes.
inline bool alg_copy_areas_apart(const void *dest, size_t dest_max, const void *src, size_t count)
{
    auto d = reinterpret_cast<uintptr_t>(dest);
    auto s = reinterpret_cast<uintptr_t>(src);
    return !((d > s && d < s + count) || (s > d && s < d + dest_max));
}

#endif
