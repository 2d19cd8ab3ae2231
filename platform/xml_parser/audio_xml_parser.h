/*
 * Workstation stand-in for the platform's XML utility, built on libxml2 as
 * libaudio_xml_parser.so. Its one export, open_audio_utils_lib, fills ten
 * slots of an audio_utils_ops table (see algchain.h); the other slots, and
 * the caller's handle slot, are left as the caller set them.
 *
 * Cursors. An xml_cursor holds the document, the element at which it was
 * found or copied (its scope) and the element it is on. A cursor filled by
 * open_xml owns the document; copies share it and become invalid when the
 * owner is closed. A zero-filled cursor that was never opened, a null
 * argument or a query that is not "-T" followed by a tag gives a negative
 * (non-zero) result, never a crash.
 *
 * Queries are "-T<tag>"; tags compare byte for byte with the element's local
 * name. Searches look at elements only (text, comments and processing
 * instructions are passed over).
 *
 * Safety. The file may be damaged or hostile: it is read only when it is a
 * regular file of at most ALG_XML_MAX_FILE_SIZE bytes; the parser uses no
 * network, loads no DTD, substitutes no entity and keeps libxml2's default
 * limits. A document that declares any entity is refused, which stops
 * entity expansion attacks and external entities before they are read.
 *
 * Logging. Nothing is printed directly. Each refused file gets one ERROR
 * line (tag "audio_xml_parser") saying why: too big (with the limit),
 * malformed (libxml2's first error and its line), declares an entity, not a
 * regular file, or unreadable. libxml2's diagnostics of a parse, those with
 * a parser context and those without (encoding conversion, I/O), go to a
 * handler of the parse: warnings of an accepted file become WARN lines (the
 * first few), the first error becomes the refusal line.
 *
 * The file is parsed as it is read, without a copy in memory; blank text
 * and the parser's working state are gone before open_xml returns.
 */
#ifndef AUDIO_XML_PARSER_H
#define AUDIO_XML_PARSER_H

#include "algchain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A store of 1000 chains of 20 modules is about 8.5 MiB. */
#define ALG_XML_MAX_FILE_SIZE (16u * 1024u * 1024u)

/*
 * Fills deinit, open_xml, close_xml, copy_cursor, find_node, find_child,
 * next_node, count_nodes, get_prop_str and get_prop_int of ops.
 * Returns 0, or -22 for a null ops.
 *
 * The filled operations:
 * - deinit(ops): clears the ten slots again; leaves ops->handle for the
 *   caller's dlclose and never tears down libxml2's process-wide state,
 *   which other users in the process may hold. 0, or -22 for null.
 * - open_xml(path, cursor): parses the file; the cursor owns the document
 *   and is on the root element, which is also its scope. 0, or negative
 *   (-22 bad argument or not a regular file, -27 file too large, -74
 *   malformed or refused document, -12 no memory, another -errno when the
 *   file cannot be read); on failure nothing stays allocated and the cursor
 *   is unchanged; a refused file gets one ERROR line saying why.
 * - close_xml(cursor): frees the document of an owning cursor and zeroes the
 *   cursor. 0; -22 for a null or unopened cursor or a copy (nothing freed).
 * - copy_cursor(dst, src): dst is on src's element, which becomes dst's
 *   scope; dst does not own the document. 0, or -22.
 * - find_node(cursor, "-T<tag>"): the first child of the cursor's element
 *   with that tag, or else the first such element among its deeper
 *   descendants in document order; the cursor moves there and that element
 *   becomes its scope. 0, -2 none (cursor unchanged), -22 bad argument.
 * - find_child(cursor, "-T<tag>"): the first child of the cursor's scope
 *   with that tag; the cursor moves there, its scope stays. 0, -2, -22.
 * - next_node(cursor, "-T<tag>"): on the scope itself, the scope's first
 *   child with that tag; otherwise the next sibling of the cursor's element
 *   with that tag. 0 moved; -2 none (cursor unchanged), -22 bad argument.
 * - count_nodes(cursor, "-T<tag>"): the number of children of the cursor's
 *   element with that tag, or -22.
 * - get_prop_str(cursor, name, &text, &aux): 0 and *text a heap copy of the
 *   attribute of the cursor's element, released by the caller with free();
 *   *aux, when aux is not null, gets its length in bytes. -2 when the
 *   attribute is missing, -22 bad argument, -12 no memory; *text and *aux
 *   untouched on failure.
 * - get_prop_int(cursor, name, &value): 0 when the attribute is a whole
 *   decimal integer (an optional sign, digits, nothing else) in int range;
 *   -2 missing, -22 not such an integer or bad argument; *value untouched on
 *   failure.
 */
__attribute__((visibility("default"))) int open_audio_utils_lib(audio_utils_ops *ops);

#ifdef __cplusplus
}
#endif

#endif
