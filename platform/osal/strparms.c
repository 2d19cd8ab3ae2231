/*
 * Splits a parameter string once, when a set is created, and answers later lookups from the
 * resulting pairs. The getters share one linear key search and read text inside the set's own
 * copy, so a set does not depend on the caller's string. Values stay text; conversion to an
 * integer happens at each request.
 */
#include "strparms.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* The set keeps one copy of the string with every ';' and the first '=' of
 * each pair replaced by NUL, and an array of (key, value) pointers into it. */
struct strparms_pair {
    const char *key;
    const char *value;
};

struct StrParms {
    char *text;
    size_t count;
    struct strparms_pair pairs[];
};

static struct strparms_pair *find_pair(struct StrParms *parms, const char *key)
{
    for (size_t i = 0; i < parms->count; i++) {
        if (strcmp(parms->pairs[i].key, key) == 0) {
            return &parms->pairs[i];
        }
    }
    return NULL;
}

struct StrParms *StrParmsCreateStr(const char *string)
{
    if (string == NULL) {
        return NULL;
    }
    size_t len = strlen(string);
    /* n separators give at most n + 1 pairs: "a=1;;b=2" reserves 3 slots and fills 2. */
    size_t most = 1;
    for (size_t i = 0; i < len; i++) {
        most += string[i] == ';';
    }
    struct StrParms *parms = calloc(1, sizeof(*parms) + most * sizeof(struct strparms_pair));
    if (parms == NULL) {
        return NULL;
    }
    parms->text = malloc(len + 1);
    if (parms->text == NULL) {
        free(parms);
        return NULL;
    }
    memcpy(parms->text, string, len + 1);

    char *p = parms->text;
    char *end = parms->text + len;
    /* p may equal end: after a trailing ';' the last piece is empty and is skipped, then p becomes
       end + 1 and the loop stops. */
    while (p <= end) {
        char *sep = memchr(p, ';', (size_t)(end - p));
        char *pair_end = sep != NULL ? sep : end;
        *pair_end = '\0';
        if (pair_end != p) {
            /* The NUL just written at pair_end keeps this search inside the current pair. */
            char *eq = strchr(p, '=');
            const char *value = "";
            if (eq != NULL) {
                *eq = '\0';
                value = eq + 1;
            }
            /* An empty key rejects the whole string, pairs already stored included. */
            if (*p == '\0') {
                StrParmsDestroy(parms);
                return NULL;
            }
            struct strparms_pair *same = find_pair(parms, p);
            /* Keeping keys unique here is what lets find_pair stop at its first match. */
            if (same != NULL) {
                same->value = value;
            } else {
                parms->pairs[parms->count].key = p;
                parms->pairs[parms->count].value = value;
                parms->count++;
            }
        }
        p = pair_end + 1;
    }
    return parms;
}

int32_t StrParmsDestroy(struct StrParms *parms)
{
    if (parms == NULL) {
        return -EINVAL;
    }
    free(parms->text);
    free(parms);
    return 0;
}

int32_t StrParmsGetInt(struct StrParms *parms, const char *key, int32_t *value)
{
    if (parms == NULL || key == NULL || value == NULL) {
        return -EINVAL;
    }
    struct strparms_pair *pair = find_pair(parms, key);
    if (pair == NULL) {
        return -ENOENT;
    }
    const char *s = pair->value;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (s[i] == '\0') {
        return -EINVAL;
    }
    /* Check each character first, because strtoll alone would skip leading blanks and stop quietly
       at the '.' of "-6.0". */
    for (; s[i] != '\0'; i++) {
        if (s[i] < '0' || s[i] > '9') {
            return -EINVAL;
        }
    }
    errno = 0;
    long long v = strtoll(s, NULL, 10);
    /* ERANGE covers values beyond long long, the comparisons those such as 2147483648 that only
       exceed 32 bits. */
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        return -EINVAL;
    }
    *value = (int32_t)v;
    return 0;
}

int32_t StrParmsGetStr(struct StrParms *parms, const char *key, char *buffer, uint32_t size)
{
    if (parms == NULL || key == NULL || buffer == NULL) {
        return -EINVAL;
    }
    struct strparms_pair *pair = find_pair(parms, key);
    if (pair == NULL) {
        return -ENOENT;
    }
    size_t need = strlen(pair->value) + 1;
    /* The INT32_MAX bound keeps the returned size from turning negative; the value "x=y" needs 4
       bytes. */
    if (need > size || need > INT32_MAX) {
        return -ENOSPC;
    }
    memcpy(buffer, pair->value, need);
    return (int32_t)need;
}

int32_t StrParmsHasKey(struct StrParms *parms, const char *key)
{
    if (parms == NULL || key == NULL) {
        return 0;
    }
    return find_pair(parms, key) != NULL ? 1 : 0;
}
