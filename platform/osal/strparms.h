/*
 * Workstation stand-in for the platform's parameter-string functions.
 *
 * Grammar of a parameter string:
 * - a list of pairs separated by ';';
 * - a pair is split at its first '=' into key and value; a pair without '='
 *   is a key with an empty value;
 * - empty pairs (";;", a trailing ';') are skipped;
 * - keys and values are taken byte for byte, with no trimming;
 * - a later pair with the same key replaces the earlier one.
 * Examples: "gain_db=-6.0;mute=0", "reset", "a=1;;b=x=y" (b is "x=y").
 *
 * Null arguments give a negative result or null, never a crash.
 */
#ifndef PLATFORM_STRPARMS_H
#define PLATFORM_STRPARMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct StrParms;

/* A new set; null for a null string, a pair with an empty key ("=5",
 * "a=1;=2") or when memory runs out. "" gives an empty set. */
struct StrParms *StrParmsCreateStr(const char *string);

/* Releases a set made by StrParmsCreateStr; 0, or -EINVAL for null. */
int32_t StrParmsDestroy(struct StrParms *parms);

/* When the whole value is a decimal integer with an optional sign in the
 * signed 32-bit range: writes it and returns 0. Otherwise -EINVAL; an absent
 * key -ENOENT. Nothing is written on failure. */
int32_t StrParmsGetInt(struct StrParms *parms, const char *key, int32_t *value);

/* When the value and its terminator fit in size bytes: copies them and
 * returns the bytes written including the terminator (an empty value gives
 * 1). An absent key gives -ENOENT; a value that does not fit -ENOSPC with the
 * buffer untouched (never a truncated value). */
int32_t StrParmsGetStr(struct StrParms *parms, const char *key, char *buffer, uint32_t size);

/* 1 when the set holds key, else 0. */
int32_t StrParmsHasKey(struct StrParms *parms, const char *key);

#ifdef __cplusplus
}
#endif

#endif
