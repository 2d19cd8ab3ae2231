#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "algchain.h"
#include "strparms.h"

namespace {

StrParms *as_set(void *parms)
{
    // The cast is unchecked: parms must be a set that alg_parms_create returned.
    return static_cast<StrParms *>(parms);
}

// Values of this size or more never match an expected string.
constexpr uint32_t check_buffer_size = 16;

// Longer values are no number a parameter takes.
constexpr uint32_t number_buffer_size = 128;

const char *skip_digits(const char *s)
{
    while (*s >= '0' && *s <= '9') {
        s++;
    }
    return s;
}

// [+-] digits [. digits] [(e|E) [+-] digits], with a digit before or after
// the point, and nothing else: no blanks, no hexadecimal, no inf or nan.
bool is_decimal(const char *s)
{
    if (*s == '+' || *s == '-') {
        s++;
    }
    const char *int_end = skip_digits(s);
    bool digits = int_end != s;
    s = int_end;
    if (*s == '.') {
        const char *frac_end = skip_digits(s + 1);
        digits = digits || frac_end != s + 1;
        s = frac_end;
    }
    if (!digits) {
        return false;
    }
    if (*s == 'e' || *s == 'E') {
        s++;
        if (*s == '+' || *s == '-') {
            s++;
        }
        const char *exp_end = skip_digits(s);
        if (exp_end == s) {
            return false;
        }
        s = exp_end;
    }
    return *s == '\0';
}

// strtod in the C locale, whatever LC_NUMERIC the process or this thread has
// set: a point is the decimal point on every device. "C" with every
// category is the C library's own static locale, so this allocates nothing.
// Should it be missing, a locale whose point is not '.' stops strtod at the
// point and the number is refused, never misread.
bool read_c_decimal(const char *text, double *value)
{
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const locale_t previous = c_locale != locale_t{} ? uselocale(c_locale) : locale_t{};
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    const bool overflow = errno == ERANGE && std::isinf(v);
    if (previous != locale_t{}) {
        uselocale(previous);
    }
    if (end == nullptr || *end != '\0' || overflow || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

}  // namespace

extern "C" {

ALG_EXPORT void *alg_parms_create(const char *string)
{
    return StrParmsCreateStr(string);
}

ALG_EXPORT int32_t alg_parms_destroy(void *parms)
{
    return StrParmsDestroy(as_set(parms));
}

ALG_EXPORT int32_t parse_int_parameter(void *parms, const char *key, int32_t *value)
{
    int32_t read = 0;
    int32_t r = StrParmsGetInt(as_set(parms), key, &read);
    // On failure the caller's value keeps its old content, so a default can be stored there
    // beforehand. A null value still returns the lookup's result.
    if (r >= 0 && value != nullptr) {
        *value = read;
    }
    return r;
}

ALG_EXPORT int32_t parse_bool_parameter(void *parms, const char *key, bool *value)
{
    int32_t read = 0;
    int32_t r = StrParmsGetInt(as_set(parms), key, &read);
    if (r >= 0 && value != nullptr) {
        *value = read != 0;
    }
    return r;
}

ALG_EXPORT int32_t parse_double_parameter(void *parms, const char *key, double *value)
{
    if (parms == nullptr || key == nullptr) {
        return -EINVAL;
    }
    if (!has_str_parameter(parms, key)) {
        return -ENOENT;
    }
    char text[number_buffer_size] = {};
    double read = 0;
    if (StrParmsGetStr(as_set(parms), key, text, sizeof(text)) < 1 || !is_decimal(text) ||
        !read_c_decimal(text, &read)) {
        return -EINVAL;
    }
    if (value != nullptr) {
        *value = read;
    }
    return 0;
}

ALG_EXPORT bool check_str_parameter(void *parms, const char *key, const char *expected)
{
    char buffer[check_buffer_size] = {};
    if (expected == nullptr) {
        return false;
    }
    // Zero counts as no match, just like a negative result.
    if (StrParmsGetStr(as_set(parms), key, buffer, sizeof(buffer)) < 1) {
        return false;
    }
    return std::strcmp(buffer, expected) == 0;
}

ALG_EXPORT int32_t parse_str_parameter(void *parms, const char *key, char *buffer, uint32_t size)
{
    return StrParmsGetStr(as_set(parms), key, buffer, size);
}

ALG_EXPORT bool has_str_parameter(void *parms, const char *key)
{
    return StrParmsHasKey(as_set(parms), key) != 0;
}

}  // extern "C"
