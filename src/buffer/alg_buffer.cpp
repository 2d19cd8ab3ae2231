/*
 * Allocates zeroed, cache-line-aligned sample buffers sized from a slot's configuration, and moves
 * blocks between them and plain memory. A slot needs create_alg_buffer before either slot copy at
 * the end will accept it, and both creation and destruction free through one helper. Those two
 * copies check the configured size first and the buffer's real size second. The backward copy
 * knows nothing of slots: alg_period_copy picks it when the destination lies just above the source
 * modulo 4096.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alg_log.h"
#include "buffer/alg_buffer_internal.h"
#include "securec.h"

#define ALG_LOG_TAG "alg_buffer"

namespace {

// Both the pointer and the buffer it names must be non-null. The data goes first because its
// address is kept inside the struct.
void release_buffer(alg_buffer **buffer)
{
    std::free((*buffer)->data);
    (*buffer)->data = nullptr;
    std::free(*buffer);
    *buffer = nullptr;
}

}  // namespace

extern "C" {

ALG_EXPORT int32_t create_alg_buffer(alg_buffer_slot *slot)
{
    if (slot == nullptr) {
        return -EINVAL;
    }
    // The slot must be zeroed or hold a live buffer, since a leftover pointer would be freed here.
    // The old buffer is gone even when creation then fails.
    if (slot->buffer != nullptr) {
        release_buffer(&slot->buffer);
    }
    // Zeroed memory leaves data null, so the early failure paths can release a half-built buffer.
    slot->buffer = static_cast<alg_buffer *>(std::calloc(1, sizeof(alg_buffer)));
    if (slot->buffer == nullptr) {
        ALG_LOGE("allocate alg buffer failed");
        return -ENOMEM;
    }
    alg_buffer *buffer = slot->buffer;
    buffer->byte_width = get_byte_width(slot->cfg.format);
    buffer->count = get_all_channel_frame_count(&slot->cfg);
    // Wide, so that a size beyond 32 bits is refused below instead of wrapping.
    uint64_t size = static_cast<uint64_t>(buffer->count) * buffer->byte_width;
    // For example, 0x40000000 samples of 4 bytes make 2^32, which becomes 0 and is refused along
    // with a zero count or width.
    buffer->size = size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
    if (buffer->size == 0) {
        ALG_LOGE("buffer_size error %u", buffer->size);
        release_buffer(&slot->buffer);
        return -EINVAL;
    }
    // Whole cache lines, all zero: the tail past size is never handed out.
    size_t bytes = (size_t{buffer->size} + alg_buffer_alignment - 1) & ~(alg_buffer_alignment - 1);
    // The size is rounded up to a multiple of the alignment, so 100 bytes become 128 while 3840
    // stay 3840.
    buffer->data = std::aligned_alloc(alg_buffer_alignment, bytes);
    if (buffer->data == nullptr) {
        ALG_LOGE("allocate for process buffer failed");
        release_buffer(&slot->buffer);
        return -ENOMEM;
    }
    std::memset(buffer->data, 0, bytes);
    return 0;
}

// Takes the pointer's address so that it can be nulled, which makes a second call harmless. Other
// copies of the pointer are left dangling.
ALG_EXPORT void destroy_alg_buffer(alg_buffer **buffer)
{
    if (buffer == nullptr || *buffer == nullptr) {
        return;
    }
    release_buffer(buffer);
}

ALG_EXPORT int32_t copy_alg_buffer(alg_buffer *dst, const alg_buffer *src)
{
    if (dst == nullptr || src == nullptr) {
        return -EINVAL;
    }
    if (dst->byte_width != src->byte_width || src->count > dst->count) {
        ALG_LOGE("src data format [%u %u] mismatch with dst [%u %u]", src->byte_width, src->count,
                 dst->byte_width, dst->count);
        return -EINVAL;
    }
    // The count drops to what the source supplies, while size and the allocation stay. After 240
    // samples go into a buffer of 480, a later source of 480 is refused.
    if (src->count < dst->count) {
        dst->count = src->count;
        ALG_LOGI("dst buffer count updated to %u", dst->count);
    }
    uint32_t bytes = src->count * src->byte_width;
    int r = memcpy_s(dst->data, bytes, src->data, bytes);
    if (r != 0) {
        ALG_LOGE("copy data failed %d", r);
        return r;
    }
    return 0;
}

}  // extern "C"

// From the end down, stores on 32-byte boundaries, each 128-byte piece
// loaded whole before it is stored. The areas never overlap.
namespace {

inline __attribute__((always_inline)) void copy_backward(void *dst, const void *src, size_t n)
{
    typedef unsigned char lane __attribute__((vector_size(32)));
    auto *d = static_cast<unsigned char *>(dst);
    auto *s = static_cast<const unsigned char *>(src);
    if (n < 64) {
        std::memmove(d, s, n);
        return;
    }
    // With at least 64 bytes, both loads stay in bounds. These two pieces cover the unaligned ends
    // that the loops leave out.
    lane head;
    lane tail;
    std::memcpy(&head, s, sizeof(lane));
    std::memcpy(&tail, s + n - sizeof(lane), sizeof(lane));
    std::memcpy(d + n - sizeof(lane), &tail, sizeof(lane));
    auto aligned_end = (reinterpret_cast<uintptr_t>(d) + n) & ~uintptr_t{sizeof(lane) - 1};
    size_t i = aligned_end - reinterpret_cast<uintptr_t>(d);
    // Stopping below five lanes keeps i at 32 or more, so the head store always closes the gap.
    // With d at 0x1010 and n of 200, i starts at 176; one pass copies [48, 176), then [32, 64) and
    // the head finish the front, and the tail has already filled [168, 200).
    while (i >= 5 * sizeof(lane)) {
        i -= 4 * sizeof(lane);
        lane a;
        lane b;
        lane c;
        lane e;
        std::memcpy(&a, s + i, sizeof(lane));
        std::memcpy(&b, s + i + 32, sizeof(lane));
        std::memcpy(&c, s + i + 64, sizeof(lane));
        std::memcpy(&e, s + i + 96, sizeof(lane));
        std::memcpy(d + i + 96, &e, sizeof(lane));
        std::memcpy(d + i + 64, &c, sizeof(lane));
        std::memcpy(d + i + 32, &b, sizeof(lane));
        std::memcpy(d + i, &a, sizeof(lane));
    }
    while (i >= 2 * sizeof(lane)) {
        i -= sizeof(lane);
        lane a;
        std::memcpy(&a, s + i, sizeof(lane));
        std::memcpy(d + i, &a, sizeof(lane));
    }
    // What is left, [0, i) with i below 64, is covered by the first 64 bytes.
    if (i > sizeof(lane)) {
        lane a;
        std::memcpy(&a, s + sizeof(lane), sizeof(lane));
        std::memcpy(d + sizeof(lane), &a, sizeof(lane));
    }
    std::memcpy(d, &head, sizeof(lane));
}

#if defined(__x86_64__)
// Forced inlining compiles the shared body for AVX2 here, so a lane fits one register. Call it
// only after the CPU check, as the instructions fault on a processor without them.
__attribute__((target("avx2"))) void copy_backward_avx2(void *dst, const void *src, size_t n)
{
    copy_backward(dst, src, n);
}
#endif

}  // namespace

void alg_copy_backward(void *dst, const void *src, size_t n)
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        copy_backward_avx2(dst, src, n);
        return;
    }
#endif
    copy_backward(dst, src, n);
}

// Both copies are bounded by the buffer's own size as well as by its
// configuration, so a slot whose configuration disagrees with its buffer can
// never reach past data.
int32_t copy_data_to_alg_buffer(alg_buffer_slot *slot, const void *src, uint32_t len)
{
    if (slot == nullptr || len == 0 || src == nullptr || slot->buffer == nullptr) {
        return -EINVAL;
    }
    uint32_t size = get_alg_buffer_size(&slot->cfg);
    // A shorter block is accepted: 1920 bytes into a 3840-byte buffer replace the first half,
    // leave the rest as it was, and still return 3840.
    if (size < len) {
        ALG_LOGE("alg buffer size not enough, in size %u, dest buffer size %u", len, size);
        return -EIO;
    }
    uint32_t capacity = size < slot->buffer->size ? size : slot->buffer->size;
    int r = memcpy_s(slot->buffer->data, capacity, src, len);
    if (r != 0) {
        ALG_LOGE("copy data failed with %d returned", r);
        return r;
    }
    return static_cast<int32_t>(size);
}

// Here len is the capacity of dst, not the amount wanted. With 4096 bytes offered and 3840
// configured, 3840 are written and returned, and the last 256 stay untouched.
int32_t copy_data_from_alg_buffer(alg_buffer_slot *slot, void *dst, uint32_t len)
{
    if (slot == nullptr || len == 0 || dst == nullptr || slot->buffer == nullptr) {
        return -EINVAL;
    }
    uint32_t size = get_alg_buffer_size(&slot->cfg);
    if (len < size) {
        ALG_LOGE("out buffer size not enough, in_size %u, buffer size %u", len, size);
        return -EIO;
    }
    // A source shorter than its configuration says is refused by the copy
    // (count above capacity) rather than read past its end.
    int r = slot->buffer->size < size ? memcpy_s(dst, slot->buffer->size, slot->buffer->data, size)
                                      : memcpy_s(dst, len, slot->buffer->data, size);
    if (r != 0) {
        ALG_LOGE("memcpy_s failed with %d returned", r);
        return r;
    }
    return static_cast<int32_t>(size);
}
