/*
 * Turns printf-style log calls into text for an installed sink and, when the level reaches the
 * threshold, for stderr. A call makes sure the threshold has been read, takes the one mutex,
 * strips the format's markers, renders, calls the sink and then prints. The mutex also guards the
 * sink pointer and its context.
 */
#include "hilog.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HILOG_LINE_MAX 4096

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;
static int g_threshold = LOG_INFO;
static hilog_sink g_sink;
static void *g_sink_context;

static void read_threshold(void)
{
    const char *env = getenv("HILOG_LEVEL");
    if (env == NULL || env[0] == '\0') {
        return;
    }
    switch (env[0]) {
    case 'D': g_threshold = LOG_DEBUG; break;
    case 'I': g_threshold = LOG_INFO; break;
    case 'W': g_threshold = LOG_WARN; break;
    case 'E': g_threshold = LOG_ERROR; break;
    /* LOG_FATAL + 1 is 8, above each defined level, so nothing is printed while a sink still gets
       its records. */
    case 'N': g_threshold = LOG_FATAL + 1; break;
    default: break;
    }
}

static char level_letter(LogLevel level)
{
    switch (level) {
    case LOG_DEBUG: return 'D';
    case LOG_INFO: return 'I';
    case LOG_WARN: return 'W';
    case LOG_ERROR: return 'E';
    default: return 'F';
    }
}

/* Drops the privacy markers: "%{public}s" becomes "%s". */
static void strip_markers(const char *fmt, char *out, size_t cap)
{
    size_t o = 0;
    for (size_t i = 0; fmt[i] != '\0' && o + 1 < cap; i++) {
        out[o++] = fmt[i];
        if (fmt[i] != '%' || fmt[i + 1] != '{') {
            continue;
        }
        const char *close = strchr(fmt + i + 1, '}');
        if (close == NULL) {
            continue;
        }
        size_t len = (size_t)(close - (fmt + i + 2));
        if ((len == 6 && strncmp(fmt + i + 2, "public", 6) == 0) ||
            (len == 7 && strncmp(fmt + i + 2, "private", 7) == 0)) {
            /* Land on the '}' and let the loop's i++ step past it: in "%{public}s" the '%' at 0 is
               already copied, close is at 8, len is 6, and copying resumes with the 's' at 9. */
            i = (size_t)(close - fmt);
        }
    }
    out[o] = '\0';
}

int HiLogPrintDictNew(LogType type, LogLevel level, unsigned int domain, const char *tag,
                      unsigned int build_id, unsigned int format_offset, const char *fmt, ...)
{
    pthread_once(&g_once, read_threshold);
    if (fmt == NULL) {
        return -1;
    }
    pthread_mutex_lock(&g_lock);
    if ((int)level < g_threshold && g_sink == NULL) {
        pthread_mutex_unlock(&g_lock);
        return -1;
    }
    char plain[HILOG_LINE_MAX];
    char message[HILOG_LINE_MAX];
    strip_markers(fmt, plain, sizeof(plain));
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int len = vsnprintf(message, sizeof(message), plain, args);
#pragma GCC diagnostic pop
    va_end(args);
    if (len < 0) {
        message[0] = '\0';
        len = 0;
    }
    if (g_sink != NULL) {
        /* The record and message live on this stack, so a sink must copy what it wants to keep. It
           must not log either, since the lock it runs under is not recursive. */
        hilog_record record = {type, level, domain, tag, build_id, format_offset, fmt, message};
        g_sink(g_sink_context, &record);
    }
    if ((int)level >= g_threshold) {
        /* Trailing newlines go only now, after the sink has seen the message; len still counts
           them. */
        size_t end = strlen(message);
        while (end > 0 && message[end - 1] == '\n') {
            message[--end] = '\0';
        }
        fprintf(stderr, "%c 0x%07X/%s: %s\n", level_letter(level), domain,
                tag != NULL ? tag : "(null)", message);
    }
    pthread_mutex_unlock(&g_lock);
    return len;
}

void hilog_set_sink(hilog_sink sink, void *context)
{
    /* Set both under the lock, so a logging thread cannot pair the new sink with the old context. */
    pthread_mutex_lock(&g_lock);
    g_sink = sink;
    g_sink_context = context;
    pthread_mutex_unlock(&g_lock);
}
