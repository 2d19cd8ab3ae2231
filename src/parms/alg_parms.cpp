/*
 * Wraps the StrParms key-value functions behind an opaque pointer, so callers need not know the
 * type. A set made by alg_parms_create is passed to the readers and finally to alg_parms_destroy.
 */
#include <cstring>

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
