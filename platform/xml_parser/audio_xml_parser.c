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

#define CURSOR_MAGIC 0x4158434bu /* "AXCK" */
#define CURSOR_OWNER 1u

/* What an xml_cursor holds; copied in and out, never aliased. */
typedef struct cursor_rep {
    uint32_t magic;
    uint32_t flags;
    xmlDocPtr doc;
    xmlNodePtr scope;
    xmlNodePtr node;
    uint64_t spare[2];
} cursor_rep;
_Static_assert(sizeof(cursor_rep) == sizeof(xml_cursor), "cursor_rep fills xml_cursor");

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

/* Reads a regular file of bounded size into a heap buffer. */
static int read_bounded(const char *path, char **data, int *size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return -errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    if (st.st_size > (off_t)ALG_XML_MAX_FILE_SIZE) {
        close(fd);
        return -EFBIG;
    }
    /* One byte beyond the bound tells a file that grew since fstat. */
    size_t cap = (size_t)st.st_size + 1;
    char *buf = malloc(cap);
    if (buf == NULL) {
        close(fd);
        return -ENOMEM;
    }
    size_t len = 0;
    for (;;) {
        ssize_t r = read(fd, buf + len, cap - len);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = -errno;
            free(buf);
            close(fd);
            return err;
        }
        if (r == 0) {
            break;
        }
        len += (size_t)r;
        if (len == cap) {
            if (cap > ALG_XML_MAX_FILE_SIZE) {
                free(buf);
                close(fd);
                return -EFBIG;
            }
            size_t grown =
                cap * 2 > ALG_XML_MAX_FILE_SIZE + 1 ? ALG_XML_MAX_FILE_SIZE + 1 : cap * 2;
            char *more = realloc(buf, grown);
            if (more == NULL) {
                free(buf);
                close(fd);
                return -ENOMEM;
            }
            buf = more;
            cap = grown;
        }
    }
    close(fd);
    *data = buf;
    *size = (int)len;
    return 0;
}

/* A store file has no use for entities; any declaration ends the parse. */
static void refuse_entity(void *ctx, const xmlChar *name, int type, const xmlChar *public_id,
                          const xmlChar *system_id, xmlChar *content)
{
    (void)name;
    (void)type;
    (void)public_id;
    (void)system_id;
    (void)content;
    xmlParserCtxtPtr ctxt = (xmlParserCtxtPtr)ctx;
    if (ctxt->_private != NULL) {
        *(int *)ctxt->_private = 1;
    }
    xmlStopParser(ctxt); /* leaves XML_ERR_USER_STOP in errNo as well */
}

static void refuse_unparsed_entity(void *ctx, const xmlChar *name, const xmlChar *public_id,
                                   const xmlChar *system_id, const xmlChar *notation)
{
    refuse_entity(ctx, name, 0, public_id, system_id, (xmlChar *)notation);
}

static void silent_error(void *ctx, xmlErrorPtr error)
{
    (void)ctx;
    (void)error;
}

static int parse_document(const char *path, const char *data, int size, xmlDocPtr *out)
{
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == NULL) {
        return -ENOMEM;
    }
    int refused = 0;
    ctxt->_private = &refused;
    ctxt->sax->entityDecl = refuse_entity;
    ctxt->sax->unparsedEntityDecl = refuse_unparsed_entity;
    ctxt->sax->serror = silent_error;
    /* No XML_PARSE_NOENT, DTDLOAD, DTDATTR, XINCLUDE or HUGE. */
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data, size, path, NULL, options);
    int well_formed = ctxt->wellFormed && ctxt->errNo == XML_ERR_OK;
    xmlFreeParserCtxt(ctxt);
    if (doc == NULL || !well_formed || refused || xmlDocGetRootElement(doc) == NULL) {
        xmlFreeDoc(doc);
        return -EBADMSG;
    }
    *out = doc;
    return 0;
}

static int open_xml(const char *path, xml_cursor *cursor)
{
    if (path == NULL || cursor == NULL) {
        return -EINVAL;
    }
    char *data = NULL;
    int size = 0;
    int ret = read_bounded(path, &data, &size);
    if (ret != 0) {
        return ret;
    }
    xmlDocPtr doc = NULL;
    ret = parse_document(path, data, size, &doc);
    free(data);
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
    xmlNodePtr found = first_descendant_with(rep.node, tag);
    if (found == NULL) {
        return -ENOENT;
    }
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
    *value = xmlGetNoNsProp(rep.node, (const xmlChar *)name);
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
    xmlInitParser();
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
