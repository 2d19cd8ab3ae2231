/*
 * Reads an XML file into a libxml2 tree and lets callers walk it through small cursors, reached by
 * a table of function pointers that open_audio_utils_lib fills. Opening checks the file, parses it
 * through a bounded reader with its own error handlers, and yields a cursor on the root that owns
 * the tree. The find, next and count calls match elements by tag, and the property calls read
 * attributes of the current node. Copies borrow the same tree, so they are usable only until the
 * owning cursor is closed. Failures come back as negative errno values.
 */
#include "audio_xml_parser.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "hilog.h"

/* Lines in the platform's log convention: the step and line in front, the
 * formats together in the "_hilog_" section. */
#define XML_LOG_DOMAIN 0xD002560u
#define XML_LOG_TAG "audio_xml_parser"
/* The linker defines this symbol as the start of the "_hilog_" section, so subtracting it from a
   format's address gives the format_offset passed to the logger. */
extern const char __start__hilog_[] __attribute__((visibility("hidden")));
#define XML_LOG(level, fmt, ...)                                                                   \
    do {                                                                                           \
        __attribute__((section("_hilog_"))) static const char xml_log_fmt_[] =                     \
            "[%{public}s:%{public}d]: " fmt;                                                       \
        HiLogPrintDictNew(LOG_CORE, level, XML_LOG_DOMAIN, XML_LOG_TAG, 0,                         \
                          (unsigned int)(xml_log_fmt_ - __start__hilog_), xml_log_fmt_, __func__,  \
                          __LINE__, ##__VA_ARGS__);                                                \
    } while (0)
#define XML_LOGW(fmt, ...) XML_LOG(LOG_WARN, fmt, ##__VA_ARGS__)
#define XML_LOGE(fmt, ...) XML_LOG(LOG_ERROR, fmt, ##__VA_ARGS__)

#define CURSOR_MAGIC 0x4158434bu /* "AXCK" */
/* Set by open_xml and cleared in copies; close_xml frees the tree only for a cursor that carries
   it. */
#define CURSOR_OWNER 1u

/* What an xml_cursor holds; copied in and out, never aliased. */
typedef struct cursor_rep {
    uint32_t magic;
    uint32_t flags;
    xmlDocPtr doc;
    /* The parent whose children find_child and next_node search; node is the current element. When
       both are equal, no child has been visited yet. */
    xmlNodePtr scope;
    xmlNodePtr node;
    uint64_t spare[2];
} cursor_rep;
/* Load and store both move sizeof(cursor_rep) bytes, so a size mismatch would overrun the cursor
   or leave part of it unset. */
_Static_assert(sizeof(cursor_rep) == sizeof(xml_cursor), "cursor_rep fills xml_cursor");

/* Copies the cursor out and accepts it only with the magic and all three pointers set, so a zeroed
   cursor, such as one after close_xml, gives -EINVAL. */
static int load_cursor(const xml_cursor *cursor, cursor_rep *rep)
{
    if (cursor == NULL) {
        return -EINVAL;
    }
    memcpy(rep, cursor, sizeof(*rep));
    if (rep->magic != CURSOR_MAGIC || rep->doc == NULL || rep->scope == NULL || rep->node == NULL) {
        return -EINVAL;
    }
    return 0;
}

static void store_cursor(xml_cursor *cursor, const cursor_rep *rep)
{
    memcpy(cursor, rep, sizeof(*rep));
}

/* The tag of a "-T<tag>" query, or NULL. */
static const xmlChar *query_tag(const char *query)
{
    /* The tests run left to right and stop at the first mismatch, so a short string is not read
       past its end. "-Tchain" gives "chain"; a bare "-T" is refused. */
    if (query == NULL || query[0] != '-' || query[1] != 'T' || query[2] == '\0') {
        return NULL;
    }
    return (const xmlChar *)(query + 2);
}

static int is_element(const xmlNode *node, const xmlChar *tag)
{
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, tag);
}

static xmlNodePtr first_child_with(xmlNodePtr parent, const xmlChar *tag)
{
    for (xmlNodePtr n = parent->children; n != NULL; n = n->next) {
        if (is_element(n, tag)) {
            return n;
        }
    }
    return NULL;
}

static xmlNodePtr next_sibling_with(xmlNodePtr node, const xmlChar *tag)
{
    for (xmlNodePtr n = node->next; n != NULL; n = n->next) {
        if (is_element(n, tag)) {
            return n;
        }
    }
    return NULL;
}

/* Pre-order walk of the subtree below root, root itself excluded. */
static xmlNodePtr first_descendant_with(xmlNodePtr root, const xmlChar *tag)
{
    xmlNodePtr n = root->children;
    while (n != NULL) {
        if (is_element(n, tag)) {
            return n;
        }
        if (n->type == XML_ELEMENT_NODE && n->children != NULL) {
            n = n->children;
            continue;
        }
        /* At the end of a sibling list, climb until an ancestor has a next sibling. For root(a(b),
           c) the walk goes a, b, back up to a, then c. Reaching root ends it, which keeps the
           search from running on into root's own siblings. */
        while (n != NULL && n->next == NULL) {
            n = n->parent;
            if (n == root) {
                return NULL;
            }
        }
        if (n != NULL) {
            n = n->next;
        }
    }
    return NULL;
}

/*
 * What one parse learnt besides the document: the first error libxml2
 * reported, an entity declaration, and how the file read went. Handlers
 * called with the parser context find it there (_private); libxml2 reports
 * some errors without a context (encoding conversion, I/O), and those reach
 * the thread's handler, whose own context is this record.
 */
typedef struct parse_state {
    xmlParserCtxtPtr ctxt;
    int fd;
    uint64_t bytes_read;
    int read_errno;
    int too_big;
    int entity;
    char entity_name[64];
    int error;
    int error_line;
    char error_message[256];
    unsigned warnings;
} parse_state;

enum { max_warnings_logged = 8 };

/* Cuts to cap - 1 bytes, then drops newlines and spaces at the end; a null src gives an empty
   string. cap must be at least 1 for the terminator. */
static void copy_trimmed(char *dst, size_t cap, const char *src)
{
    size_t n = 0;
    if (src != NULL) {
        while (src[n] != '\0' && n + 1 < cap) {
            dst[n] = src[n];
            n++;
        }
    }
    while (n > 0 && (dst[n - 1] == '\n' || dst[n - 1] == ' ')) {
        n--;
    }
    dst[n] = '\0';
    for (size_t i = 0; i < n; i++) {
        if (dst[i] == '\n') {
            dst[i] = ' '; /* one message, one line */
        }
    }
}

/* Every libxml2 diagnostic of a parse comes here, never to stderr. */
static void on_diagnostic(parse_state *state, xmlErrorPtr error)
{
    if (error == NULL) {
        return;
    }
    if (state == NULL) {
        /* Outside a parse (start-up, property reads): one line each. */
        char message[256];
        copy_trimmed(message, sizeof(message), error->message);
        if (error->level == XML_ERR_WARNING) {
            XML_LOGW("libxml2: %{public}s", message);
        } else {
            XML_LOGE("libxml2: %{public}s", message);
        }
        return;
    }
    if (error->level == XML_ERR_WARNING) {
        /* The count goes on rising past the cap, so the first 8 warnings are logged and later ones
           are dropped. */
        if (state->warnings++ < max_warnings_logged) {
            char message[256];
            copy_trimmed(message, sizeof(message), error->message);
            XML_LOGW("%{public}s at line %{public}d", message, error->line);
        }
        return;
    }
    /* Keep the first error only; what follows in a broken document is often a consequence of it.
       parse_document logs it once the parse is over. */
    if (!state->error) {
        state->error = 1;
        /* Errors raised without a context (encoding) carry no line. */
        state->error_line = error->line;
        if (state->error_line == 0 && state->ctxt != NULL && state->ctxt->input != NULL) {
            state->error_line = state->ctxt->input->line;
        }
        copy_trimmed(state->error_message, sizeof(state->error_message), error->message);
    }
}

static void on_context_diagnostic(void *ctx, xmlErrorPtr error)
{
    on_diagnostic((parse_state *)((xmlParserCtxtPtr)ctx)->_private, error);
}

static void on_thread_diagnostic(void *ctx, xmlErrorPtr error)
{
    on_diagnostic((parse_state *)ctx, error);
}

/*
 * libxml2's handler for what it reports without a parser context is the
 * thread's; while we call into libxml2 it is ours, then put back as it was
 * for other users of libxml2 in the process.
 */
typedef struct diag_scope {
    xmlStructuredErrorFunc saved;
    void *saved_context;
} diag_scope;

/* Saves the thread's current handler before replacing it. Each call needs a diag_leave on every
   way out, or the thread keeps a handler whose state may be a dead stack record. */
static diag_scope diag_enter(parse_state *state)
{
    diag_scope scope = {xmlStructuredError, xmlStructuredErrorContext};
    xmlSetStructuredErrorFunc(state, on_thread_diagnostic);
    return scope;
}

static void diag_leave(const diag_scope *scope)
{
    xmlSetStructuredErrorFunc(scope->saved_context, scope->saved);
}

/* A store file has no use for entities; any declaration ends the parse. */
static void refuse_entity(void *ctx, const xmlChar *name, int type, const xmlChar *public_id,
                          const xmlChar *system_id, xmlChar *content)
{
    (void)type;
    (void)public_id;
    (void)system_id;
    (void)content;
    parse_state *state = ((xmlParserCtxtPtr)ctx)->_private;
    /* Record the first name, then stop: the flag is what makes parse_document report an entity
       instead of a syntax error. */
    if (state != NULL && !state->entity) {
        state->entity = 1;
        copy_trimmed(state->entity_name, sizeof(state->entity_name), (const char *)name);
    }
    xmlStopParser((xmlParserCtxtPtr)ctx); /* leaves XML_ERR_USER_STOP in errNo as well */
}

static void refuse_unparsed_entity(void *ctx, const xmlChar *name, const xmlChar *public_id,
                                   const xmlChar *system_id, const xmlChar *notation)
{
    refuse_entity(ctx, name, 0, public_id, system_id, (xmlChar *)notation);
}

/* libxml2 pulls the file through this; past the bound the read fails. */
static int read_bounded(void *context, char *buffer, int len)
{
    parse_state *state = context;
    for (;;) {
        ssize_t r = read(state->fd, buffer, (size_t)len);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            /* Saved at once, since errno may change before parse_document looks at it. */
            state->read_errno = errno;
            return -1;
        }
        /* A file of exactly ALG_XML_MAX_FILE_SIZE bytes passes; one byte more fails. A read of 0
           is returned as is and tells libxml2 the input has ended. */
        state->bytes_read += (uint64_t)r;
        if (state->bytes_read > ALG_XML_MAX_FILE_SIZE) {
            state->too_big = 1; /* the file grew since it was measured */
            return -1;
        }
        return (int)r;
    }
}

/* On 0 the caller owns *out and must free it; on failure a partial tree is freed here and a
   negative errno value is returned. */
static int parse_document(const char *path, parse_state *state, xmlDocPtr *out)
{
    diag_scope scope = diag_enter(state);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == NULL) {
        diag_leave(&scope);
        XML_LOGE("no memory to parse %{public}s", path);
        return -ENOMEM;
    }
    /* The sax table belongs to this context, so the replacements do not touch other parsers. They
       must be in place before the read starts. */
    ctxt->sax->entityDecl = refuse_entity;
    ctxt->sax->unparsedEntityDecl = refuse_unparsed_entity;
    ctxt->sax->serror = on_context_diagnostic;
    ctxt->_private = state;
    state->ctxt = ctxt;

    /* No NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE; blank text is dropped
     * and short text kept inside its node, which the cursors never read. */
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                  XML_PARSE_COMPACT;
    xmlDocPtr doc = xmlCtxtReadIO(ctxt, read_bounded, NULL, state, path, NULL, options);
    /* Taken before the context is freed. errNo is the stricter test: a namespace error sets it
       while wellFormed stays true. */
    int well_formed = ctxt->wellFormed && ctxt->errNo == XML_ERR_OK;
    /* Clear the pointer so that a diagnostic raised from here on cannot reach a freed context
       through it in on_diagnostic. */
    state->ctxt = NULL;
    xmlFreeParserCtxt(ctxt);
    if (doc != NULL && well_formed && !state->entity && !state->too_big && state->read_errno == 0 &&
        xmlDocGetRootElement(doc) != NULL) {
        diag_leave(&scope);
        *out = doc;
        return 0;
    }
    xmlFreeDoc(doc);
    diag_leave(&scope);
    /* Specific causes come first: a failed read or a stopped parser also leaves libxml2 with an
       error of its own, which would otherwise be reported as malformed XML. */
    if (state->too_big) {
        XML_LOGE("%{public}s is %{public}llu bytes or more, above the limit of %{public}u bytes",
                 path, (unsigned long long)state->bytes_read, ALG_XML_MAX_FILE_SIZE);
        return -EFBIG;
    }
    if (state->read_errno != 0) {
        XML_LOGE("cannot read %{public}s: %{public}s", path, strerror(state->read_errno));
        return -state->read_errno;
    }
    if (state->entity) {
        XML_LOGE("%{public}s declares entity %{public}s; entities are refused", path,
                 state->entity_name);
        return -EBADMSG;
    }
    if (state->error) {
        XML_LOGE("%{public}s is malformed: %{public}s at line %{public}d", path,
                 state->error_message, state->error_line);
    } else {
        XML_LOGE("%{public}s is malformed: no root element", path);
    }
    return -EBADMSG;
}

static int open_xml(const char *path, xml_cursor *cursor)
{
    if (path == NULL || cursor == NULL) {
        return -EINVAL;
    }
    parse_state state;
    memset(&state, 0, sizeof(state));
    /* O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test below
       then refuses it. O_NOCTTY stops a terminal path from becoming the controlling terminal. */
    state.fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (state.fd < 0) {
        int err = errno;
        XML_LOGE("cannot read %{public}s: %{public}s", path, strerror(err));
        return -err;
    }
    struct stat st;
    int ret = 0;
    if (fstat(state.fd, &st) != 0) {
        ret = -errno;
        XML_LOGE("cannot read %{public}s: %{public}s", path, strerror(-ret));
    } else if (!S_ISREG(st.st_mode)) {
        XML_LOGE("%{public}s is not a regular file", path);
        ret = -EINVAL;
    } else if (st.st_size > (off_t)ALG_XML_MAX_FILE_SIZE) {
        XML_LOGE("%{public}s is %{public}lld bytes, above the limit of %{public}u bytes", path,
                 (long long)st.st_size, ALG_XML_MAX_FILE_SIZE);
        ret = -EFBIG;
    }
    xmlDocPtr doc = NULL;
    if (ret == 0) {
        ret = parse_document(path, &state, &doc);
    }
    close(state.fd);
    if (ret != 0) {
        return ret;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    cursor_rep rep = {CURSOR_MAGIC, CURSOR_OWNER, doc, root, root, {0, 0}};
    store_cursor(cursor, &rep);
    return 0;
}

static int close_xml(xml_cursor *cursor)
{
    cursor_rep rep;
    /* A copy is refused, so the tree is freed once. Zeroing clears the magic of this cursor alone;
       copies keep their pointers and must not be used afterwards. */
    if (load_cursor(cursor, &rep) != 0 || (rep.flags & CURSOR_OWNER) == 0) {
        return -EINVAL;
    }
    xmlFreeDoc(rep.doc);
    memset(cursor, 0, sizeof(*cursor));
    return 0;
}

static int copy_cursor(xml_cursor *dst, const xml_cursor *src)
{
    cursor_rep rep;
    if (dst == NULL || load_cursor(src, &rep) != 0) {
        return -EINVAL;
    }
    /* The copy borrows the tree and takes the current node as its scope, so it can step through
       that node's children without moving src. */
    rep.flags &= ~CURSOR_OWNER;
    rep.scope = rep.node;
    store_cursor(dst, &rep);
    return 0;
}

static int find_node(xml_cursor *cursor, const char *query)
{
    cursor_rep rep;
    const xmlChar *tag = query_tag(query);
    if (tag == NULL || load_cursor(cursor, &rep) != 0) {
        return -EINVAL;
    }
    /* Chains are the root's children: look there before descending. */
    xmlNodePtr found = first_child_with(rep.node, tag);
    if (found == NULL) {
        found = first_descendant_with(rep.node, tag);
    }
    if (found == NULL) {
        return -ENOENT;
    }
    /* Moving the scope too makes next_node continue with the children of the found node, not its
       siblings. On -ENOENT the cursor is unchanged. */
    rep.node = found;
    rep.scope = found;
    store_cursor(cursor, &rep);
    return 0;
}

static int find_child(xml_cursor *cursor, const char *query)
{
    cursor_rep rep;
    const xmlChar *tag = query_tag(query);
    if (tag == NULL || load_cursor(cursor, &rep) != 0) {
        return -EINVAL;
    }
    /* The search starts from the scope, not the current node, so repeating a query returns the
       same first match; next_node moves on from there. */
    xmlNodePtr found = first_child_with(rep.scope, tag);
    if (found == NULL) {
        return -ENOENT;
    }
    rep.node = found;
    store_cursor(cursor, &rep);
    return 0;
}

static int next_node(xml_cursor *cursor, const char *query)
{
    cursor_rep rep;
    const xmlChar *tag = query_tag(query);
    if (tag == NULL || load_cursor(cursor, &rep) != 0) {
        return -EINVAL;
    }
    /* The first call straight after open_xml, copy_cursor or find_node takes the first matching
       child; later calls take the next matching sibling. With two matches, the third call returns
       -ENOENT and the cursor stays on the second. */
    xmlNodePtr found =
        rep.node == rep.scope ? first_child_with(rep.scope, tag) : next_sibling_with(rep.node, tag);
    if (found == NULL) {
        return -ENOENT;
    }
    rep.node = found;
    store_cursor(cursor, &rep);
    return 0;
}

static int count_nodes(xml_cursor *cursor, const char *query)
{
    cursor_rep rep;
    const xmlChar *tag = query_tag(query);
    if (tag == NULL || load_cursor(cursor, &rep) != 0) {
        return -EINVAL;
    }
    int count = 0;
    /* Counts direct children of the current node, not of the scope, and does not move the cursor.
       No match gives 0 rather than -ENOENT. */
    for (xmlNodePtr n = first_child_with(rep.node, tag); n != NULL; n = next_sibling_with(n, tag)) {
        if (count == INT_MAX) {
            break;
        }
        count++;
    }
    return count;
}

/* The attribute's value in libxml2's heap, or NULL. */
static int read_prop(xml_cursor *cursor, const char *name, xmlChar **value)
{
    cursor_rep rep;
    if (name == NULL || load_cursor(cursor, &rep) != 0) {
        return -EINVAL;
    }
    diag_scope scope = diag_enter(NULL);
    *value = xmlGetNoNsProp(rep.node, (const xmlChar *)name);
    diag_leave(&scope);
    return *value == NULL ? -ENOENT : 0;
}

static int get_prop_str(xml_cursor *cursor, const char *name, char **text, int *aux)
{
    xmlChar *value = NULL;
    if (text == NULL) {
        return -EINVAL;
    }
    int ret = read_prop(cursor, name, &value);
    if (ret != 0) {
        return ret;
    }
    /* Callers release with free(), which need not be libxml2's allocator. */
    size_t len = strlen((const char *)value);
    char *copy = malloc(len + 1);
    if (copy == NULL) {
        xmlFree(value);
        return -ENOMEM;
    }
    memcpy(copy, value, len + 1);
    xmlFree(value);
    *text = copy;
    /* aux is optional and receives the length without the terminator, capped at INT_MAX. */
    if (aux != NULL) {
        *aux = len > INT_MAX ? INT_MAX : (int)len;
    }
    return 0;
}

static int parse_whole_int(const char *s, int *value)
{
    const char *digits = (*s == '+' || *s == '-') ? s + 1 : s;
    if (*digits < '0' || *digits > '9') {
        return -EINVAL; /* also refuses the blanks strtol would skip */
    }
    char *end = NULL;
    errno = 0;
    long v = strtol(s, &end, 10);
    /* *end catches trailing text as in "12ms"; the INT bounds matter where long is wider than int. */
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return -EINVAL;
    }
    *value = (int)v;
    return 0;
}

static int get_prop_int(xml_cursor *cursor, const char *name, int *value)
{
    xmlChar *text = NULL;
    if (value == NULL) {
        return -EINVAL;
    }
    int ret = read_prop(cursor, name, &text);
    if (ret != 0) {
        return ret;
    }
    ret = parse_whole_int((const char *)text, value);
    xmlFree(text);
    return ret;
}

/* Only the table is cleared; trees still held by cursors are not freed, so close them first, while
   close_xml is reachable. */
static int deinit(audio_utils_ops *ops)
{
    if (ops == NULL) {
        return -EINVAL;
    }
    /* libxml2's global state stays: another user in the process may hold it. */
    ops->open_xml = NULL;
    ops->close_xml = NULL;
    ops->copy_cursor = NULL;
    ops->find_node = NULL;
    ops->find_child = NULL;
    ops->next_node = NULL;
    ops->count_nodes = NULL;
    ops->get_prop_str = NULL;
    ops->get_prop_int = NULL;
    ops->deinit = NULL;
    return 0;
}

int open_audio_utils_lib(audio_utils_ops *ops)
{
    if (ops == NULL) {
        return -EINVAL;
    }
    /* A null state logs what the library reports during start-up. A repeated xmlInitParser does
       nothing, so the table can be filled again after deinit. */
    diag_scope scope = diag_enter(NULL);
    xmlInitParser();
    diag_leave(&scope);
    ops->deinit = deinit;
    ops->open_xml = open_xml;
    ops->close_xml = close_xml;
    ops->copy_cursor = copy_cursor;
    ops->find_node = find_node;
    ops->find_child = find_child;
    ops->next_node = next_node;
    ops->count_nodes = count_nodes;
    ops->get_prop_str = get_prop_str;
    ops->get_prop_int = get_prop_int;
    return 0;
}
