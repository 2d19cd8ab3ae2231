// The rules of the store table walked over a scanned file: every element
// where it may stand and as often as it may, every attribute it has, every
// value on each route. What the library reads past is a finding too, marked
// as not refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xml/alg_store_findings.h"

namespace {

using role = alg_element_role;

// Cuts text that is too long and still terminates it; null becomes an empty string, which deliver
// later reports as an absent text.
void copy_text(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

uint64_t place_key(const alg_store_finding &f)
{
    return (static_cast<uint64_t>(f.line) << 32) | f.column;
}

// The checks of one chain share where they stand and where they write.
struct chain_check {
    // Borrowed from the caller of alg_check_chains, like the scan that place points to.
    alg_finding_list *list;
    // Changed as the walk goes down and put back on the way up; each finding copies it at the
    // moment it is added.
    alg_finding_place place;
    uint32_t routes;
};

// Passing routes as 0 means the routes of the whole check. The result is null when memory ran out,
// so callers test it before filling in details.
alg_held_finding *add(chain_check &c, int32_t node, const alg_scan_attr *attribute,
                      alg_store_fault fault, bool refused, uint32_t routes = 0)
{
    return alg_add_finding(c.list, c.place, node, attribute, fault, routes != 0 ? routes : c.routes,
                           refused);
}

// A finding for the value of one attribute, per route; one for both when
// the two routes find the same.
void check_attribute_value(chain_check &c, int32_t node, const alg_scan_attr &attr,
                           const alg_attribute_rule &rule)
{
    // Both verdicts start without a fault, so a route that was not asked for stays that way and is
    // skipped when the findings are written.
    struct verdict {
        uint32_t route;
        alg_store_fault fault;
        char item[256];
    } verdicts[2] = {{ALG_ROUTE_DIRECT, ALG_FAULT_NONE, {}}, {ALG_ROUTE_INDEX, ALG_FAULT_NONE, {}}};
    for (verdict &v : verdicts) {
        if ((c.routes & v.route) != 0) {
            v.fault = alg_check_value(rule, attr.value, v.route, v.item, sizeof(v.item));
        }
    }
    // Equal faults are not enough: the failing item must match too, since each route may stumble
    // over a different part of the value.
    const bool same = verdicts[0].fault == verdicts[1].fault &&
                      std::strcmp(verdicts[0].item, verdicts[1].item) == 0;
    for (const verdict &v : verdicts) {
        if (v.fault == ALG_FAULT_NONE || (same && v.route == ALG_ROUTE_INDEX)) {
            continue;
        }
        // When both routes agree, the index verdict is skipped above and the direct one reports
        // for both. If they differ, each finding carries its own route alone.
        const uint32_t routes = same ? (c.routes & ALG_ROUTE_BOTH) : v.route;
        // Runs of commas give no empty item to the index route's reading.
        const bool refused = v.fault != ALG_FAULT_EMPTY_ITEM || (routes & ALG_ROUTE_DIRECT) != 0;
        alg_held_finding *f = add(c, node, &attr, v.fault, refused, routes);
        if (f != nullptr) {
            // Replaces the full attribute text that alg_add_finding stored with the item that
            // failed.
            copy_text(f->value, sizeof(f->value), v.item);
            alg_valid_values(rule, f->valid, sizeof(f->valid));
            // These two faults concern the form of the list, so the names the rule accepts,
            // written just before, give way to a description of the form.
            if (v.fault == ALG_FAULT_EMPTY_ITEM) {
                copy_text(f->valid, sizeof(f->valid), "items separated by single commas");
            } else if (v.fault == ALG_FAULT_LIST_IN_DIRECT) {
                copy_text(f->valid, sizeof(f->valid), "a single value");
            }
            f->record.expected = rule.what;
        }
    }
}

void list_attribute_names(const alg_element_rule &rule, char *out, size_t size)
{
    out[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; i < rule.attribute_count && used + 1 < size; i++) {
        int n = std::snprintf(out + used, size - used, "%s%s", i > 0 ? ", " : "",
                              rule.attributes[i].name);
        // snprintf returns the length it wanted, not what it wrote. After a cut, used is therefore
        // at least size and the loop ends before size - used could wrap: with size 10, used 6 and
        // a piece of 8, used becomes 14.
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (rule.attribute_count == 0) {
        copy_text(out, size, "none");
    }
}

// Works in two passes: first the attributes present are checked against the rule, then the rule's
// required attributes are looked up in the element. An unknown attribute is reported as not
// refused, a missing required one as refused.
void check_attributes(chain_check &c, int32_t node, const alg_element_rule &rule)
{
    const alg_scan_node &n = c.place.scan->nodes[node];
    for (uint32_t i = 0; i < n.attr_count; i++) {
        const alg_scan_attr &attr = c.place.scan->attrs[n.attr_first + i];
        const alg_attribute_rule *a = alg_find_attribute_rule(rule, attr.name);
        if (a != nullptr) {
            check_attribute_value(c, node, attr, *a);
            continue;
        }
        alg_held_finding *f = add(c, node, &attr, ALG_FAULT_UNKNOWN_ATTRIBUTE, false);
        if (f != nullptr) {
            list_attribute_names(rule, f->valid, sizeof(f->valid));
        }
    }
    for (size_t i = 0; i < rule.attribute_count; i++) {
        if (rule.attributes[i].required &&
            c.place.scan->attr(n, rule.attributes[i].name) == nullptr) {
            // There is no attribute to point at, so the finding takes the element's place, and the
            // name is filled in from the rule.
            alg_held_finding *f = add(c, node, nullptr, ALG_FAULT_MISSING_ATTRIBUTE, true);
            if (f != nullptr) {
                f->record.attribute = rule.attributes[i].name;
                f->record.expected = rule.attributes[i].what;
            }
        }
    }
}

// The order of the children a parent of role takes, as "handle, config, rconfig".
void child_order(role parent, char *out, size_t size)
{
    // A parent without known children leaves this empty, and deliver then passes null for the
    // valid text.
    out[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; i < alg_store_element_count && used + 1 < size; i++) {
        const alg_element_rule &e = alg_store_elements[i];
        if (e.role != role::root && e.parent == parent && e.tag != nullptr) {
            int n = std::snprintf(out + used, size - used, "%s%s", used > 0 ? ", " : "", e.tag);
            used += n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
}

void check_element(chain_check &c, int32_t node, const alg_element_rule &rule);

// The period of a side against each rate it lists: one finding per rate at
// which it is no whole number of frames, at the period attribute, naming
// the nearest periods that are. A list of rates is read by index only (a
// list read directly is a finding of its own); a value that is no name is
// one too, and is left to it.
void check_period_frames(chain_check &c, int32_t node)
{
    const alg_store_scan &scan = *c.place.scan;
    const alg_scan_attr *rates = scan.attr(scan.nodes[node], "sample_rate");
    const alg_scan_attr *period = scan.attr(scan.nodes[node], "period");
    // A missing period and a value that is no known name both end in the early return below;
    // neither is reported here.
    const int32_t period_us =
        period != nullptr ? lookup_alg_name(g_alg_period_names, period->value) : -1;
    if (rates == nullptr || period_us <= 0) {
        return;
    }
    const bool list = std::strchr(rates->value, alg_store_list_separator) != nullptr;
    // Becomes 0 for a list when the index route is not being checked. The loop must then not run
    // at all, because add would read 0 as all routes of the check.
    const uint32_t routes = list ? (c.routes & ALG_ROUTE_INDEX) : (c.routes & ALG_ROUTE_BOTH);
    char item[64];
    for (const char *begin = rates->value; routes != 0 && *begin != '\0';) {
        const char *comma = std::strchr(begin, alg_store_list_separator);
        const size_t length =
            comma != nullptr ? static_cast<size_t>(comma - begin) : std::strlen(begin);
        // Copies one item out of the list, since the name lookup needs a terminated string. For
        // "a,b" the first turn takes "a" and moves begin past the comma; the second takes "b" and
        // stops at the end.
        std::snprintf(item, sizeof(item), "%.*s", static_cast<int>(length), begin);
        begin += length + (comma != nullptr ? 1 : 0);
        const int32_t rate = lookup_alg_name(g_alg_sample_rate_names, item);
        // A rate that is no known name is passed over here; check_attributes has already run on
        // the same side and judges the value itself.
        if (rate <= 0 ||
            alg_period_is_whole(static_cast<uint32_t>(rate), static_cast<uint32_t>(period_us))) {
            continue;
        }
        alg_held_finding *f = add(c, node, period, ALG_FAULT_PERIOD_FRAMES, false, routes);
        if (f != nullptr) {
            copy_text(f->wanted, sizeof(f->wanted), item);
            alg_whole_periods(static_cast<uint32_t>(rate), static_cast<uint32_t>(period_us),
                              f->valid, sizeof(f->valid));
            f->record.expected = "a period of whole frames at the side's sample rate";
        }
    }
}

// The children of an element against the table: unknown, too many, out of
// order, missing; each known child is checked in turn (the first of each).
void check_children(chain_check &c, int32_t node, role parent_role)
{
    const alg_store_scan &scan = *c.place.scan;
    // Counts children by the position of their rule in alg_store_elements, so that table may hold
    // at most 16 rules. Adding more needs a larger array here.
    uint32_t seen[16] = {};
    uint32_t last_order = 0;
    for (int32_t k = scan.child(node, nullptr); k >= 0; k = scan.child(node, nullptr, k)) {
        const alg_element_rule *rule = alg_find_element_rule(parent_role, scan.nodes[k].tag);
        if (rule == nullptr) {
            alg_held_finding *f = add(c, k, nullptr, ALG_FAULT_UNKNOWN_ELEMENT, false);
            if (f != nullptr) {
                child_order(parent_role, f->valid, sizeof(f->valid));
            }
            continue;
        }
        const auto r = static_cast<size_t>(rule - alg_store_elements);
        // A surplus child is reported once and its contents are not checked. It also leaves
        // last_order alone, so it cannot make later siblings look misplaced.
        if (++seen[r] > rule->max) {
            add(c, k, nullptr, ALG_FAULT_EXTRA_ELEMENT, false);
            continue;
        }
        if (rule->order < last_order) {
            alg_held_finding *f = add(c, k, nullptr, ALG_FAULT_ORDER, false);
            if (f != nullptr) {
                child_order(parent_role, f->valid, sizeof(f->valid));
            }
        }
        // Keeps the highest order seen so far. For children of order 1, 3, 2 the last is reported
        // because 2 is below 3, and the mark stays at 3. A misplaced child is still checked like
        // the others.
        last_order = rule->order > last_order ? rule->order : last_order;
        check_element(c, k, *rule);
    }
    for (size_t r = 0; r < alg_store_element_count; r++) {
        const alg_element_rule &e = alg_store_elements[r];
        if (e.role != role::root && e.parent == parent_role && e.tag != nullptr &&
            seen[r] < e.min) {
            // Reported at the parent, as the child has no place in the file; the value names the
            // missing tag. One finding is made per rule, however many elements are short.
            alg_held_finding *f = add(c, node, nullptr, ALG_FAULT_MISSING_ELEMENT, true);
            if (f != nullptr) {
                copy_text(f->value, sizeof(f->value), e.tag);
            }
        }
    }
}

void check_element(chain_check &c, int32_t node, const alg_element_rule &rule)
{
    // Saved here and restored at the end, so that findings for a later sibling or for the module
    // itself do not carry this direction.
    const int32_t direction = c.place.direction;
    if (rule.role == role::direction) {
        c.place.direction = std::strcmp(rule.tag, "config") == 0 ? 0 : 1;
    }
    check_attributes(c, node, rule);
    // Runs after the attributes, because it relates two of them to each other and leaves bad names
    // to the check of single values.
    if (rule.role == role::side) {
        check_period_frames(c, node);
    }
    // Recursion ends at sides and handles: check_children calls back into this function for the
    // other roles, and the children of these two are not looked at.
    if (rule.role != role::side && rule.role != role::handle) {
        check_children(c, node, rule.role);
    }
    c.place.direction = direction;
}

void check_modules(chain_check &c, int32_t chain)
{
    const alg_store_scan &scan = *c.place.scan;
    uint32_t count = 0;
    for (int32_t k = scan.child(chain, nullptr); k >= 0; k = scan.child(chain, nullptr, k)) {
        const alg_element_rule *rule = alg_find_element_rule(role::chain, scan.nodes[k].tag);
        if (rule == nullptr) {
            alg_held_finding *f = add(c, k, nullptr, ALG_FAULT_UNKNOWN_ELEMENT, false);
            if (f != nullptr) {
                child_order(role::chain, f->valid, sizeof(f->valid));
            }
            continue;
        }
        // Modules are numbered from 0 and unknown elements are not counted, so a stray tag between
        // two modules does not shift the index of the second.
        c.place.module = static_cast<int32_t>(count++);
        c.place.module_node = k;
        // Looked up before the module is checked, so that findings inside it name the library even
        // when they come before the handle.
        c.place.lib = alg_handle_lib(scan, k);
        check_element(c, k, *rule);
    }
    // Cleared before the count is judged, so that a wrong number of modules is reported against
    // the chain and not against its last module.
    c.place.module = -1;
    c.place.module_node = -1;
    c.place.lib = nullptr;
    if (count < alg_store_min_modules || count > alg_store_max_modules) {
        alg_held_finding *f = add(c, chain, nullptr, ALG_FAULT_MODULE_COUNT, true);
        if (f != nullptr) {
            std::snprintf(f->value, sizeof(f->value), "%u", count);
            std::snprintf(f->valid, sizeof(f->valid), "%u to %u modules", alg_store_min_modules,
                          alg_store_max_modules);
        }
    }
}

// Stops at chain itself, so the first of several equal names is not a duplicate and the later ones
// are.
bool earlier_chain(const alg_store_scan &scan, int32_t root, int32_t chain)
{
    for (int32_t k = scan.child(root, nullptr); k >= 0 && k != chain;
         k = scan.child(root, nullptr, k)) {
        if (std::strcmp(scan.nodes[k].tag, scan.nodes[chain].tag) == 0) {
            return true;
        }
    }
    return false;
}

void check_chain(chain_check &c, int32_t root, int32_t chain)
{
    const alg_store_scan &scan = *c.place.scan;
    // Set before the first finding, as alg_add_finding takes the chain's name from here.
    // alg_check_chains resets it after the chain is done.
    c.place.chain = chain;
    const char *name = scan.nodes[chain].tag;
    // A reserved or repeated name ends the check of this chain, with its contents unread. A name
    // that is too long is reported as well, but the walk goes on.
    if (alg_is_inner_tag(name)) {
        add(c, chain, nullptr, ALG_FAULT_RESERVED_NAME, false);
        return;
    }
    if (earlier_chain(scan, root, chain)) {
        add(c, chain, nullptr, ALG_FAULT_DUPLICATE_CHAIN, false);
        return;
    }
    if (std::strlen(name) > alg_store_max_chain_name) {
        alg_held_finding *f = add(c, chain, nullptr, ALG_FAULT_TOO_LONG, true);
        if (f != nullptr) {
            std::snprintf(f->valid, sizeof(f->valid), "1 to %u characters",
                          alg_store_max_chain_name);
        }
    }
    const alg_element_rule *rule = alg_find_element_rule(role::root, name);
    if (rule != nullptr) {
        check_attributes(c, chain, *rule);
    }
    check_modules(c, chain);
}

}  // namespace

alg_finding_list::~alg_finding_list()
{
    std::free(items);
}

// Grows the array to 8, 16, 32 and so on. Growing may move the records, so a returned pointer
// holds only until the next add, and no record may keep a pointer into itself before deliver.
alg_held_finding *alg_finding_list::add()
{
    if (count == room) {
        const uint32_t next = room == 0 ? 8 : room * 2;
        auto *bigger =
            static_cast<alg_held_finding *>(std::realloc(items, sizeof(alg_held_finding) * next));
        if (bigger == nullptr) {
            // The old array stays valid and owned. The flag is not cleared again, so deliver still
            // reports what was collected but returns -ENOMEM.
            out_of_memory = true;
            return nullptr;
        }
        items = bigger;
        room = next;
    }
    alg_held_finding *f = &items[count++];
    std::memset(f, 0, sizeof(*f));
    // Zero is a real module index and a real direction, so the zeroed record needs -1 to say that
    // there is none.
    f->record.module = -1;
    f->record.direction = -1;
    return f;
}

// Sorts the findings by place, completes their pointers and reports them one by one. The strict
// comparison keeps findings at the same place in the order they were added. The pointers a visitor
// receives lead into this list or the scan, so it must copy what it keeps beyond their lifetime.
int32_t alg_finding_list::deliver(alg_store_finding_visitor report, void *context)
{
    // Stable by place: an insertion sort, the lists are short.
    for (uint32_t i = 1; i < count; i++) {
        for (uint32_t j = i; j > 0 && place_key(items[j - 1].record) > place_key(items[j].record);
             j--) {
            alg_held_finding t = items[j];
            items[j] = items[j - 1];
            items[j - 1] = t;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        alg_held_finding &f = items[i];
        // The texts live in the record itself; its pointers are set last,
        // as the records moved.
        f.record.value = f.value[0] != '\0' ? f.value : f.record.value;
        f.record.valid = f.valid[0] != '\0' ? f.valid : nullptr;
        f.record.wanted = f.wanted[0] != '\0' ? f.wanted : nullptr;
        f.record.log_line = f.log_line[0] != '\0' ? f.log_line : nullptr;
        report(context, &f.record);
    }
    return out_of_memory ? -ENOMEM : static_cast<int32_t>(count);
}

// Builds a finding from the current place, then from the node, then from the attribute, each step
// refining the one before. Names are borrowed from the scan, while the value is copied into the
// record. A negative node leaves line and column at 0.
alg_held_finding *alg_add_finding(alg_finding_list *list, const alg_finding_place &place,
                                  int32_t node, const alg_scan_attr *attribute,
                                  alg_store_fault fault, uint32_t routes, bool refused)
{
    alg_held_finding *f = list->add();
    if (f == nullptr) {
        return nullptr;
    }
    alg_store_finding &r = f->record;
    r.file = place.file;
    r.fault = fault;
    r.routes = routes;
    r.refused = refused ? 1 : 0;
    r.module = place.module;
    r.direction = place.direction;
    r.lib = place.lib;
    const alg_store_scan &scan = *place.scan;
    r.chain = place.chain >= 0 ? scan.nodes[place.chain].tag : nullptr;
    if (node >= 0) {
        const alg_scan_node &n = scan.nodes[node];
        r.line = n.line;
        r.column = n.column;
        // The chain element is already named by r.chain, so it is not repeated as the element.
        r.element = node != place.chain ? n.tag : nullptr;
        r.value = nullptr;
        // These faults are about the element's name, so its tag serves as the value.
        if (fault == ALG_FAULT_UNKNOWN_ELEMENT || fault == ALG_FAULT_EXTRA_ELEMENT ||
            fault == ALG_FAULT_ORDER || fault == ALG_FAULT_RESERVED_NAME ||
            fault == ALG_FAULT_DUPLICATE_CHAIN || fault == ALG_FAULT_TOO_LONG) {
            copy_text(f->value, sizeof(f->value), n.tag);
        }
    }
    // An attribute is the more exact place, so its line, column and value replace those of the
    // element.
    if (attribute != nullptr) {
        r.line = attribute->line;
        r.column = attribute->column;
        r.attribute = attribute->name;
        copy_text(f->value, sizeof(f->value), attribute->value);
    }
    return f;
}

// Gives null when the module has no handle or the handle has no lib. The text belongs to the scan.
const char *alg_handle_lib(const alg_store_scan &scan, int32_t module)
{
    const int32_t handle = scan.child(module, "handle");
    const alg_scan_attr *lib = handle >= 0 ? scan.attr(scan.nodes[handle], "lib") : nullptr;
    return lib != nullptr ? lib->value : nullptr;
}

// Counts "module" children from 0: index 2 takes the first and then steps on twice. Running out of
// modules early gives a negative node.
int32_t alg_module_at(const alg_store_scan &scan, int32_t chain, int32_t index)
{
    int32_t k = scan.child(chain, "module");
    for (int32_t i = 0; i < index && k >= 0; i++) {
        k = scan.child(chain, "module", k);
    }
    return k;
}

// With repeated names this finds the first, the same one that check_chain examines in full.
int32_t alg_find_chain_node(const alg_store_scan &scan, const char *name)
{
    for (int32_t k = scan.child(scan.root, nullptr); k >= 0;
         k = scan.child(scan.root, nullptr, k)) {
        if (std::strcmp(scan.nodes[k].tag, name) == 0) {
            return k;
        }
    }
    return -1;
}

// With only set, just the chains of that name are checked and the root's own attributes are left
// out; without it the whole file is walked. A scan without a root adds nothing here.
void alg_check_chains(const alg_store_scan &scan, const char *file, const char *only,
                      uint32_t routes, alg_finding_list *list)
{
    chain_check c{list, {}, routes};
    c.place.file = file;
    c.place.scan = &scan;
    const int32_t root = scan.root;
    if (root < 0) {
        return;
    }
    if (only == nullptr) {
        // Relies on the first entry of alg_store_elements being the rule of the root element.
        check_attributes(c, root, alg_store_elements[0]);
    }
    for (int32_t k = scan.child(root, nullptr); k >= 0; k = scan.child(root, nullptr, k)) {
        if (only == nullptr || std::strcmp(scan.nodes[k].tag, only) == 0) {
            check_chain(c, root, k);
            c.place.chain = -1;
        }
    }
}

// Records a scan that gave nothing to check, as one refused finding for both routes. result is a
// negative errno value: -EBADMSG means malformed text and takes its place from the scan, while
// other values become an unreadable file without a line.
void alg_add_scan_failure(alg_finding_list *list, const char *file, const alg_store_scan &scan,
                          int32_t result)
{
    alg_held_finding *f = list->add();
    if (f == nullptr) {
        return;
    }
    f->record.file = file;
    f->record.routes = ALG_ROUTE_BOTH;
    f->record.refused = 1;
    if (result == -EBADMSG) {
        f->record.fault = ALG_FAULT_MALFORMED;
        f->record.line = scan.error_line;
        f->record.column = scan.error_column;
        copy_text(f->value, sizeof(f->value), scan.error);
        return;
    }
    f->record.fault = ALG_FAULT_UNREADABLE;
    // strerror expects the positive number, hence the sign change; the size limit gets its own
    // wording.
    copy_text(f->value, sizeof(f->value),
              result == -EFBIG ? "larger than 16 MiB" : std::strerror(-result));
}
