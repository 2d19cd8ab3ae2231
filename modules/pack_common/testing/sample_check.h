// Samples for the kernels' tests: deterministic blocks of each format that
// hold the values where rounding and saturation decide, and how far apart
// two blocks are.
#ifndef ALG_PACK_SAMPLE_CHECK_H
#define ALG_PACK_SAMPLE_CHECK_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "algchain.h"
#include "scalar_reference.h"

namespace packtest {

// Deterministic samples of a format: the edges first, then pseudo-random
// values, some of them on rounding ties of the narrower formats.
inline void fill_samples(uint8_t *p, size_t n, uint32_t format, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    for (size_t i = 0; i < n; i++) {
        const uint32_t r = next();
        switch (format) {
        case AUDIO_FORMAT_PCM_8_BIT: {
            static constexpr uint8_t edges[] = {0, 255, 128, 127, 129, 1};
            p[i] = i < 6 ? edges[i] : static_cast<uint8_t>(r >> 24);
            break;
        }
        case AUDIO_FORMAT_PCM_16_BIT: {
            static constexpr int16_t edges[] = {INT16_MIN, INT16_MAX, 0, -1, 1, 128, -128, 384};
            int16_t v = i < 8 ? edges[i] : static_cast<int16_t>(r >> 16);
            std::memcpy(p + i * 2, &v, 2);
            break;
        }
        case AUDIO_FORMAT_PCM_32_BIT: {
            static constexpr int32_t edges[] = {INT32_MIN, INT32_MAX, 0,      -1,      0x8000,
                                                0x18000,   -0x8000,   0x7FFF, 0x17FFF, 0x7FFF8000};
            int32_t v = i < 10 ? edges[i] : static_cast<int32_t>(r);
            if (i >= 10 && i % 3 == 0) {
                v = static_cast<int32_t>((r & ~0xFFFFu) | 0x8000u);  // a 16-bit tie
            }
            std::memcpy(p + i * 4, &v, 4);
            break;
        }
        case AUDIO_FORMAT_PCM_8_24_BIT: {
            // The top byte holds noise that a reader must ignore.
            static constexpr uint32_t edges[] = {0x800000, 0x7FFFFF,   0,
                                                 0xFFFFFF, 0xFF000080, 0x00000180};
            uint32_t v = i < 6 ? edges[i] : r;
            std::memcpy(p + i * 4, &v, 4);
            break;
        }
        case AUDIO_FORMAT_PCM_24_BIT_PACKED: {
            static constexpr uint32_t edges[] = {0x800000, 0x7FFFFF, 0,
                                                 0xFFFFFF, 0x000080, 0x000180};
            uint32_t v = i < 6 ? edges[i] : r;
            if (i >= 6 && i % 3 == 0) {
                v = (r & ~0xFFu) | 0x80u;  // a 16-bit tie
            }
            p[i * 3] = static_cast<uint8_t>(v);
            p[i * 3 + 1] = static_cast<uint8_t>(v >> 8);
            p[i * 3 + 2] = static_cast<uint8_t>(v >> 16);
            break;
        }
        default: {  // float
            const float inf = std::numeric_limits<float>::infinity();
            const float edges[] = {1.0f,         -1.0f,        0.0f,       -0.0f, std::nanf(""),
                                   inf,          -inf,         1.5f,       -2.0f, 1e-30f,
                                   0.5f / 32768, 1.5f / 32768, 2.5f / 128, 3e38f};
            float v = i < sizeof(edges) / sizeof(edges[0])
                          ? edges[i]
                          : (static_cast<float>(r >> 8) / 8388608.0f - 1.0f) * 1.1f;
            if (i > 20 && i % 5 == 0) {
                v = (static_cast<float>(static_cast<int16_t>(r >> 16)) + 0.5f) / 32768;
            }
            std::memcpy(p + i * 4, &v, 4);
            break;
        }
        }
    }
}

// How far apart two blocks of a format are, at most: in steps of the
// format for integers, in units in the last place for floats (NaN equal
// only to NaN).
inline uint64_t steps_apart(uint32_t format, const uint8_t *a, const uint8_t *b, size_t n,
                            bool written = true)
{
    uint64_t worst = 0;
    for (size_t i = 0; i < n; i++) {
        uint64_t d = 0;
        if (format == AUDIO_FORMAT_PCM_FLOAT) {
            float x, y;
            std::memcpy(&x, a + i * 4, 4);
            std::memcpy(&y, b + i * 4, 4);
            if (std::isnan(x) || std::isnan(y)) {
                d = std::isnan(x) && std::isnan(y) ? 0 : UINT64_MAX;
            } else {
                int32_t ix, iy;
                std::memcpy(&ix, &x, 4);
                std::memcpy(&iy, &y, 4);
                // Map the sign-magnitude bits onto a line.
                int64_t lx = ix < 0 ? -(int64_t{ix} & 0x7FFFFFFF) : ix;
                int64_t ly = iy < 0 ? -(int64_t{iy} & 0x7FFFFFFF) : iy;
                d = static_cast<uint64_t>(lx > ly ? lx - ly : ly - lx);
            }
        } else {
            scalar_ref::with_format(format, [&](auto c) {
                using codec = decltype(c);
                const double scale = format == AUDIO_FORMAT_PCM_8_BIT    ? 128.0
                                     : format == AUDIO_FORMAT_PCM_16_BIT ? 32768.0
                                     : format == AUDIO_FORMAT_PCM_32_BIT ? 2147483648.0
                                                                         : 8388608.0;
                d = static_cast<uint64_t>(std::fabs(codec::read(a, i) - codec::read(b, i)) * scale);
            });
        }
        if (format == AUDIO_FORMAT_PCM_8_24_BIT && written) {
            // Written sign-extended: the top byte must match the sign.
            uint32_t v;
            std::memcpy(&v, a + i * 4, 4);
            if ((v >> 24) != ((v & 0x800000) ? 0xFFu : 0u)) {
                d = UINT64_MAX;
            }
        }
        worst = d > worst ? d : worst;
    }
    return worst;
}

}  // namespace packtest

#endif
