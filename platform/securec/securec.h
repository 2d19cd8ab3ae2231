// The device's four bounds-checking calls on top of Debian's libsafec.
// Results follow the device: 0 on success, a positive error code otherwise
// (sprintf_s: a negative result on failure).
#ifndef ALG_SECUREC_H
#define ALG_SECUREC_H

#include <cstdarg>
#include <cstddef>
#include <cstring>

extern "C" {
#include <safe_mem_lib.h>
#include <safe_str_lib.h>
}

#undef memcpy_s
#undef memset_s
#undef sprintf_s
#undef strtok_s

// Object sizes are not known to the device's library; passing "unknown"
// keeps libsafec's checks to the arguments alone.
#define ALG_SECUREC_BOS_UNKNOWN ((size_t)-1)

// The device's largest capacity for a copy (libsafec's own limit is lower).
#define ALG_SECUREC_MEM_MAX_LEN ((size_t)0x7fffffff)

// The checks and error codes are libsafec's; the copy itself is memcpy,
// as on the device. libsafec's own byte mover costs about three times a
// memcpy, and this copy is on the audio path twice per period. As there, a
// refused copy clears the destination's capacity.
inline int memcpy_s(void *dest, size_t dest_max, const void *src, size_t count)
{
    if (dest == nullptr) {
        return ESNULLP;
    }
    if (dest_max == 0) {
        return ESZEROL;  // the device refuses a zero capacity even for zero bytes
    }
    if (dest_max > ALG_SECUREC_MEM_MAX_LEN) {
        return ESLEMAX;
    }
    int r = 0;
    auto *d = static_cast<char *>(dest);
    auto *s = static_cast<const char *>(src);
    if (src == nullptr) {
        r = ESNULLP;
    } else if (count > dest_max) {
        r = ESNOSPC;
    } else if ((d > s && d < s + count) || (s > d && s < d + dest_max)) {
        r = ESOVRLP;
    }
    if (r != 0) {
        std::memset(dest, 0, dest_max);
        return r;
    }
    if (count != 0) {
        std::memcpy(dest, src, count);
    }
    return 0;
}

inline int memset_s(void *dest, size_t dest_max, int value, size_t count)
{
    if (dest_max == 0) {
        return ESZEROL;
    }
    return _memset_s_chk(dest, dest_max, value, count, ALG_SECUREC_BOS_UNKNOWN);
}

__attribute__((format(printf, 3, 4))) inline int sprintf_s(char *dest, size_t dest_max,
                                                           const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int r = _vsprintf_s_chk(dest, dest_max, ALG_SECUREC_BOS_UNKNOWN, fmt, args);
    va_end(args);
    return r < 0 ? -1 : r;
}

// The device's three-argument form. libsafec's form needs a remaining-length
// counter that this signature has no room for, so the split is done here:
// runs of delimiters separate tokens and produce no empty token.
inline char *strtok_s(char *str, const char *delim, char **context)
{
    if (delim == nullptr || context == nullptr) {
        return nullptr;
    }
    char *s = str != nullptr ? str : *context;
    if (s == nullptr) {
        return nullptr;
    }
    s += std::strspn(s, delim);
    if (*s == '\0') {
        *context = s;
        return nullptr;
    }
    char *end = s + std::strcspn(s, delim);
    if (*end != '\0') {
        *end++ = '\0';
    }
    *context = end;
    return s;
}

#endif
