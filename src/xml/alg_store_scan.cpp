// The located reading of a store file: elements, attributes and comments
// with their line and column, the nodes in one array, the strings in one
// pool. It refuses what the XML utility refuses that matters here (broken
// markup, a document type with declarations of its own, a second root) and
// says where.
#include "xml/alg_store_scan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a store file into memory and turns it into an array of nodes linked by index, an array of
// attributes and a pool of strings, with a line and column for each node and attribute.
// alg_scan_store loads the file and runs read_document, which hands each piece to read_markup or
// read_text; the stack of open elements gives a new node its parent and depth. The first failure
// is recorded by reader::fail with its place and unwinds as false. What was read before it stays
// in the scan, which owns the arrays and the pool and frees them in its destructor.
constexpr uint64_t k_max_file = 16ULL * 1024 * 1024;
constexpr uint32_t k_max_depth = 256;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes from 0x80 up pass as name bytes, so UTF-8 names work without decoding. The parameter is
// unsigned because with a signed char those bytes would be negative and fail the test.
bool is_name_start(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Where the reading stands; line and column follow every byte passed.
struct reader {
    const char *text = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint32_t line = 1, column = 1;
    char *pool = nullptr;
    size_t pool_used = 0;
    alg_store_scan *scan = nullptr;
    uint32_t node_room = 0, attr_room = 0;

    bool at_end() const { return pos >= size; }
    // Past the end this gives a zero byte, so comparing it with a markup character needs no
    // separate end test.
    char peek(size_t ahead = 0) const { return pos + ahead < size ? text[pos + ahead] : '\0'; }
    bool starts(const char *s) const
    {
        size_t n = std::strlen(s);
        return size - pos >= n && std::memcmp(text + pos, s, n) == 0;
    }
    // Must not be called at the end, as it reads text[pos] unchecked. Columns count bytes, so a
    // two-byte UTF-8 letter takes two, and only a line feed starts a new line.
    void step()
    {
        if (text[pos] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
        pos++;
    }
    void skip(size_t n)
    {
        for (size_t i = 0; i < n && !at_end(); i++) {
            step();
        }
    }
    void skip_space()
    {
        while (!at_end() && is_space(peek())) {
            step();
        }
    }
    // Passes everything up to and including end; false when it never comes.
    bool skip_past(const char *end)
    {
        while (!at_end() && !starts(end)) {
            step();
        }
        if (at_end()) {
            return false;
        }
        skip(std::strlen(end));
        return true;
    }
    // Keeps the first error and its place, and returns false so that callers can write return
    // r.fail(...). The text is stored as a pointer and must be a string literal or live as long.
    bool fail(const char *why)
    {
        if (!scan->malformed) {
            scan->malformed = true;
            scan->error = why;
            scan->error_line = line;
            scan->error_column = column;
        }
        return false;
    }
    // Has no bounds check: it relies on the pool size chosen in alg_scan_store, and on each piece
    // of the file being copied at most once.
    char *pool_copy(const char *s, size_t n)
    {
        char *out = pool + pool_used;
        std::memcpy(out, s, n);
        out[n] = '\0';
        pool_used += n + 1;
        return out;
    }
};

// Doubles the room from 64 on. The array may move, so pointers and references to its elements are
// invalid after a call; that is why nodes are linked by index. On failure the old array stays
// valid and is still owned by the scan. T must be a type that can be moved as plain bytes.
template <typename T> bool grow(T **array, uint32_t count, uint32_t *room)
{
    if (count < *room) {
        return true;
    }
    uint32_t next = *room == 0 ? 64 : *room * 2;
    auto *bigger = static_cast<T *>(std::realloc(*array, sizeof(T) * next));
    if (bigger == nullptr) {
        return false;
    }
    *array = bigger;
    *room = next;
    return true;
}

bool read_name(reader &r, const char **name)
{
    size_t start = r.pos;
    if (r.at_end() || !is_name_start(static_cast<unsigned char>(r.peek()))) {
        return r.fail("a name was expected");
    }
    while (!r.at_end() && is_name_char(static_cast<unsigned char>(r.peek()))) {
        r.step();
    }
    *name = r.pool_copy(r.text + start, r.pos - start);
    return true;
}

// One entity reference at '&' into out (at most 4 bytes of UTF-8).
bool read_reference(reader &r, char *out, size_t *len)
{
    static const struct {
        const char *name;
        char c;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto &n : named) {
        if (r.starts(n.name)) {
            r.skip(std::strlen(n.name));
            out[0] = n.c;
            *len = 1;
            return true;
        }
    }
    if (!r.starts("&#")) {
        return r.fail("an entity reference that is not predefined");
    }
    r.skip(2);
    const bool hex = r.peek() == 'x';
    r.skip(hex ? 1 : 0);
    unsigned long code = 0;
    size_t digits = 0;
    // Eight digits at most keep code within 32 bits; if no semicolon follows them, the check after
    // the loop refuses the reference.
    for (char c = r.peek(); c != ';' && !r.at_end() && digits < 8; c = r.peek(), digits++) {
        const char *set = hex ? "0123456789abcdefABCDEF" : "0123456789";
        // strchr also finds the terminating zero of the set, so a zero byte in the file has to be
        // refused separately.
        if (std::strchr(set, c) == nullptr || c == '\0') {
            return r.fail("a malformed character reference");
        }
        // Setting bit 0x20 folds upper case into lower, so 'F' and 'f' both give 15.
        unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        code = code * (hex ? 16 : 10) + d;
        r.step();
    }
    if (r.peek() != ';' || digits == 0 || code == 0 || code > 0x10FFFF) {
        return r.fail("a malformed character reference");
    }
    r.step();
    // The length follows from the code's range. For "&#xE9;" the code is 233: 233 >> 6 is 3 and
    // gives 0xC3, and the low six bits, 41, give 0xA9.
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        *len = 1;
    } else if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        *len = 2;
    } else if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        *len = 3;
    } else {
        out[0] = static_cast<char>(0xF0 | (code >> 18));
        out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (code & 0x3F));
        *len = 4;
    }
    return true;
}

// A quoted value, references replaced and blanks normalised as XML reads
// attribute values (a line break, tab or return is a space; CR LF is one).
bool read_value(reader &r, const char **value)
{
    const char quote = r.peek();
    if (quote != '"' && quote != '\'') {
        return r.fail("an attribute value in quotes was expected");
    }
    r.step();
    // The value is built directly in the free part of the pool and claimed only once it is
    // complete, so nothing else may take pool space during this loop. A failed value leaves
    // pool_used as it was.
    char *out = r.pool + r.pool_used;
    size_t n = 0;
    while (!r.at_end() && r.peek() != quote) {
        char c = r.peek();
        if (c == '<') {
            return r.fail("'<' in an attribute value");
        }
        if (c == '&') {
            size_t len = 0;
            if (!read_reference(r, out + n, &len)) {
                return false;
            }
            // Skips the blank handling below, so a line feed written as "&#10;" stays a line feed
            // instead of becoming a space.
            n += len;
            continue;
        }
        // Steps onto the line feed, so that the pair gives one space and the line is still
        // counted.
        if (c == '\r' && r.peek(1) == '\n') {
            r.step();
        }
        out[n++] = is_space(c) ? ' ' : c;
        r.step();
    }
    if (r.at_end()) {
        return r.fail("an attribute value without its closing quote");
    }
    r.step();
    out[n] = '\0';
    r.pool_used += n + 1;
    *value = out;
    return true;
}

// Appends a node at the reader's present place and links it to its parent and to the sibling
// before it. Call it while the reader still stands on the '<', since line, column and begin are
// taken from there. end is filled in by the caller once the markup is closed.
int32_t add_node(reader &r, int32_t parent, uint32_t depth, int32_t *last_child)
{
    alg_store_scan *s = r.scan;
    if (!grow(&s->nodes, s->node_count, &r.node_room)) {
        return -1;
    }
    const auto index = static_cast<int32_t>(s->node_count++);
    alg_scan_node &n = s->nodes[index];
    n = alg_scan_node{};
    n.line = r.line;
    n.column = r.column;
    n.depth = depth;
    n.parent = parent;
    n.first_child = -1;
    n.next_sibling = -1;
    n.attr_first = s->attr_count;
    n.begin = r.pos;
    if (parent >= 0) {
        // Holds when this parent already has a child at this depth; otherwise the node is the
        // first. Nodes at depth 0 have no parent and are not linked.
        if (last_child[depth] >= 0 && s->nodes[last_child[depth]].parent == parent) {
            s->nodes[last_child[depth]].next_sibling = index;
        } else {
            s->nodes[parent].first_child = index;
        }
    }
    last_child[depth] = index;
    return index;
}

// The attributes of a node lie side by side from attr_first on, because they are all read before
// another node is added. The node pointer stays valid for the same reason: only the attribute
// array grows here.
bool read_attributes(reader &r, alg_scan_node *node)
{
    alg_store_scan *s = r.scan;
    for (;;) {
        // Noted before the blanks are skipped, so that a="1"b="2" is refused for want of one. The
        // same test covers the gap between the tag and its first attribute.
        const bool spaced = is_space(r.peek());
        r.skip_space();
        if (r.at_end() || r.peek() == '>' || r.peek() == '/') {
            return true;
        }
        if (!spaced) {
            return r.fail("a blank was expected between attributes");
        }
        alg_scan_attr a{};
        a.line = r.line;
        a.column = r.column;
        if (!read_name(r, &a.name)) {
            return false;
        }
        r.skip_space();
        if (r.peek() != '=') {
            return r.fail("'=' was expected after an attribute name");
        }
        r.step();
        r.skip_space();
        if (!read_value(r, &a.value)) {
            return false;
        }
        for (uint32_t i = node->attr_first; i < s->attr_count; i++) {
            if (std::strcmp(s->attrs[i].name, a.name) == 0) {
                // Moves the reader's place back to the start of the repeated name, so that fail
                // reports that and not the end of its value.
                r.line = a.line;
                r.column = a.column;
                return r.fail("an attribute given twice");
            }
        }
        if (!grow(&s->attrs, s->attr_count, &r.attr_room)) {
            return r.fail("out of memory");
        }
        s->attrs[s->attr_count++] = a;
        node->attr_count++;
    }
}

// The stack of open elements.
struct open_elements {
    int32_t node[k_max_depth];
    // One slot more than node, because a comment inside the deepest allowed element stands at
    // depth 256.
    int32_t last_child[k_max_depth + 1];
    uint32_t depth = 0;
};

// The node is added before its tag is read, so a start tag that fails midway is still in the scan,
// perhaps without a tag. An element that closes itself is not pushed on the stack.
bool read_start_tag(reader &r, open_elements &open)
{
    if (open.depth == 0 && r.scan->root >= 0) {
        return r.fail("a second root element");
    }
    if (open.depth >= k_max_depth) {
        return r.fail("elements nested too deep");
    }
    const int32_t parent = open.depth > 0 ? open.node[open.depth - 1] : -1;
    const int32_t index = add_node(r, parent, open.depth, open.last_child);
    if (index < 0) {
        return r.fail("out of memory");
    }
    r.step();  // '<'
    const char *tag = nullptr;
    if (!read_name(r, &tag)) {
        return false;
    }
    r.scan->nodes[index].tag = tag;
    if (!read_attributes(r, &r.scan->nodes[index])) {
        return false;
    }
    // The root is set even if its tag turns out to close itself, so a later element at depth 0 is
    // refused as a second root.
    if (open.depth == 0) {
        r.scan->root = index;
    }
    if (r.starts("/>")) {
        r.skip(2);
        r.scan->nodes[index].end = r.pos;
        return true;
    }
    if (r.peek() != '>') {
        return r.fail("'>' was expected at the end of a start tag");
    }
    r.step();
    open.node[open.depth++] = index;
    // Clears the slot of the new level, which may still hold a child of an element closed earlier.
    open.last_child[open.depth] = -1;
    return true;
}

bool read_end_tag(reader &r, open_elements &open)
{
    if (open.depth == 0) {
        return r.fail("an end tag without its start tag");
    }
    r.skip(2);
    const char *tag = nullptr;
    if (!read_name(r, &tag)) {
        return false;
    }
    // A reference is fine here, since nothing adds a node before end is written. The end lies
    // behind the '>', so begin and end enclose the element with both its tags.
    alg_scan_node &n = r.scan->nodes[open.node[open.depth - 1]];
    if (std::strcmp(tag, n.tag) != 0) {
        return r.fail("an end tag that does not match the open element");
    }
    r.skip_space();
    if (r.peek() != '>') {
        return r.fail("'>' was expected at the end of an end tag");
    }
    r.step();
    n.end = r.pos;
    open.depth--;
    return true;
}

bool read_comment(reader &r, open_elements &open)
{
    const int32_t parent = open.depth > 0 ? open.node[open.depth - 1] : -1;
    const int32_t index = add_node(r, parent, open.depth, open.last_child);
    if (index < 0) {
        return r.fail("out of memory");
    }
    // Passes the opening before the search, so "<!-->" does not close itself with its own dashes.
    r.skip(4);
    const size_t start = r.pos;
    if (!r.skip_past("-->")) {
        return r.fail("a comment without its end");
    }
    // The reader now stands behind the closing mark, and the 3 takes its length off the text.
    r.scan->nodes[index].text = r.pool_copy(r.text + start, r.pos - 3 - start);
    r.scan->nodes[index].end = r.pos;
    return true;
}

// The order matters: read_start_tag takes whatever is left, so the longer openings must be tested
// before it. Processing instructions and CDATA sections are passed over without a node.
bool read_markup(reader &r, open_elements &open)
{
    if (r.starts("<!--")) {
        return read_comment(r, open);
    }
    if (r.starts("<?")) {
        return r.skip_past("?>") || r.fail("a processing instruction without its end");
    }
    if (r.starts("<![CDATA[")) {
        return open.depth > 0 ? (r.skip_past("]]>") || r.fail("a CDATA section without its end"))
                              : r.fail("text outside the root element");
    }
    if (r.starts("<!DOCTYPE")) {
        if (r.scan->root >= 0 || open.depth > 0) {
            return r.fail("a document type after the root element");
        }
        while (!r.at_end() && r.peek() != '>' && r.peek() != '[') {
            r.step();
        }
        // Declarations of its own could define entities, which are refused.
        return r.peek() == '>' ? (r.step(), true) : r.fail("a document type with declarations");
    }
    if (r.starts("</")) {
        return read_end_tag(r, open);
    }
    return read_start_tag(r, open);
}

// Text makes no node, but its references must be well formed, so an undefined entity stops the
// scan here as well.
bool read_text(reader &r, const open_elements &open)
{
    while (!r.at_end() && r.peek() != '<') {
        if (r.peek() == '&') {
            char ignored[4];
            size_t len = 0;
            if (!read_reference(r, ignored, &len)) {
                return false;
            }
            continue;
        }
        if (open.depth == 0 && !is_space(r.peek())) {
            return r.fail("text outside the root element");
        }
        r.step();
    }
    return true;
}

bool read_document(reader &r)
{
    open_elements open;
    open.last_child[0] = -1;
    if (r.starts("\xEF\xBB\xBF")) {
        r.pos += 3;  // a byte order mark takes no column
    }
    // Both readers either fail or consume at least one byte, so the loop ends.
    while (!r.at_end()) {
        if (!(r.peek() == '<' ? read_markup(r, open) : read_text(r, open))) {
            return false;
        }
    }
    if (open.depth > 0) {
        return r.fail("the file ends inside an element");
    }
    return r.scan->root >= 0 || r.fail("no root element");
}

// Returns a buffer the caller frees, or null with error set. A path that is missing or not a
// regular file gives -ENOENT; a file of exactly 16 MiB is still read.
char *read_file(const char *path, size_t *size, int32_t *error)
{
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = -ENOENT;
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > k_max_file) {
        *error = -EFBIG;
        return nullptr;
    }
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        *error = -ENOENT;
        return nullptr;
    }
    // The extra byte keeps the request above zero for an empty file, so that null means a failed
    // allocation and nothing else.
    auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(st.st_size) + 1));
    size_t n = text != nullptr ? std::fread(text, 1, static_cast<size_t>(st.st_size), f) : 0;
    std::fclose(f);
    if (text == nullptr) {
        *error = -ENOMEM;
        // The size is what fread delivered, so a file that shrank since the stat is read only as
        // far as it goes.
        return nullptr;
    }
    *size = n;
    return text;
}

}  // namespace

alg_store_scan::~alg_store_scan()
{
    std::free(pool);
    std::free(nodes);
    std::free(attrs);
}

// Names are unique within a node because read_attributes refuses repeats, so the first match is
// the only one.
const alg_scan_attr *alg_store_scan::attr(const alg_scan_node &node, const char *name) const
{
    for (uint32_t i = 0; i < node.attr_count; i++) {
        if (std::strcmp(attrs[node.attr_first + i].name, name) == 0) {
            return &attrs[node.attr_first + i];
        }
    }
    return nullptr;
}

// Comments sit among the children but have no tag, and are passed over. A negative after starts at
// the first child, otherwise the search goes on behind that node; a null tag takes the next
// element of whatever name.
int32_t alg_store_scan::child(int32_t parent, const char *tag, int32_t after) const
{
    if (parent < 0) {
        return -1;
    }
    int32_t n = after < 0 ? nodes[parent].first_child : nodes[after].next_sibling;
    for (; n >= 0; n = nodes[n].next_sibling) {
        if (nodes[n].tag != nullptr && (tag == nullptr || std::strcmp(nodes[n].tag, tag) == 0)) {
            return n;
        }
    }
    return -1;
}

int32_t alg_scan_store(const char *path, alg_store_scan *scan)
{
    size_t size = 0;
    int32_t error = 0;
    char *text = read_file(path, &size, &error);
    if (text == nullptr) {
        return error;
    }
    // Every string is a copy of at most its own bytes in the file, plus a
    // terminator: twice the file is room enough.
    scan->pool = static_cast<char *>(std::malloc(2 * size + 1));
    if (scan->pool == nullptr) {
        std::free(text);
        return -ENOMEM;
    }
    reader r;
    r.text = text;
    r.size = size;
    r.pool = scan->pool;
    r.scan = scan;
    const bool ok = read_document(r);
    // The text can go even though the scan lives on, since its strings are copies in the pool.
    std::free(text);
    if (ok) {
        return 0;
    }
    // The reason text is what tells a failed allocation from bad markup, so it must stay the same
    // as in the fail calls that use it.
    return scan->error != nullptr && std::strcmp(scan->error, "out of memory") == 0 ? -ENOMEM
                                                                                    : -EBADMSG;
}
