/*
 * Workstation stand-in for the platform logger.
 *
 * HiLogPrintDictNew renders one line per call to stderr:
 *   <L> 0x<domain %07X>/<tag>: <message>
 * with L one of D I W E F. The "{public}" and "{private}" markers of the
 * format are dropped before rendering; a null %s prints "(null)". Lines of
 * different threads never interleave. The threshold is read once from the
 * environment variable HILOG_LEVEL (D, I, W, E or NONE; default I).
 *
 * Tests install a sink with hilog_set_sink: it receives every call, whatever
 * the threshold, with the rendered message as the format produced it.
 */
#ifndef PLATFORM_HILOG_H
#define PLATFORM_HILOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LOG_APP = 0,
    LOG_INIT = 1,
    LOG_CORE = 3,
    LOG_KMSG = 4,
} LogType;

typedef enum {
    LOG_DEBUG = 3,
    LOG_INFO = 4,
    LOG_WARN = 5,
    LOG_ERROR = 6,
    LOG_FATAL = 7,
} LogLevel;

/*
 * One log line. build_id is a word of the caller's build identifier and
 * format_offset the offset of fmt within the caller's format section; the
 * stand-in keeps them only for the sink. Returns the rendered length, or
 * -1 when the line is below the threshold and no sink is installed.
 */
int HiLogPrintDictNew(LogType type, LogLevel level, unsigned int domain, const char *tag,
                      unsigned int build_id, unsigned int format_offset, const char *fmt, ...);

typedef struct hilog_record {
    LogType type;
    LogLevel level;
    unsigned int domain;
    const char *tag;
    unsigned int build_id;
    unsigned int format_offset;
    const char *format;  /* the format as passed, markers included */
    const char *message; /* rendered, markers dropped */
} hilog_record;

typedef void (*hilog_sink)(void *context, const hilog_record *record);

/* Installs sink (null removes it). The sink runs under the logger's lock. */
void hilog_set_sink(hilog_sink sink, void *context);

#ifdef __cplusplus
}
#endif

#endif
