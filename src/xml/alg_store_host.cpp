// The host-side calls that hand a tool the store file in records: its
// elements, the rules' findings, and what the parse and construction refuse
// of one chain, located in the file and with the library's own line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algchain_host.h"
#include "config/alg_config_internal.h"
#include "xml/alg_parse_note.h"
#include "xml/alg_store_findings.h"
#include "xml/alg_store_scan.h"

// Turns one store file into calls on a tool's visitors: the elements as scanned, the findings of
// the rules, and a finding for what the lint refuses of a chain. The three exported calls check
// their arguments, scan the file, gather findings in a list on their own stack and deliver them
// last. While alg_chain_lint runs, this pointer leads to a note in which note_place and note_fault
// record where the parse stands and what it refused first. add_refusal then makes a finding of
// that note or of the summary's misfit. The pointer is per thread, and while it is null both note
// functions do nothing.
thread_local alg_parse_note *t_parse_note = nullptr;

// A null query keeps the direction noted before, so a caller can move to another side within the
// same direction. The side is kept as a pointer, not copied, so its text must outlive the note.
void note_place(const char *query, const char *side)
{
    alg_parse_note *n = t_parse_note;
    if (n == nullptr) {
        return;
    }
    if (query != nullptr) {
        n->direction = std::strcmp(query, "-Trconfig") == 0 ? ALG_CHAIN_REVERSE : ALG_CHAIN_FORWARD;
    }
    n->side = side;
}

// The first fault wins: once noted is set, later calls return early, so follow-up errors cannot
// replace the cause. The place is copied into the fault_ fields because module, direction and side
// may still move after the fault.
void note_fault(alg_store_fault fault, const char *property, uint32_t wanted, int32_t position)
{
    alg_parse_note *n = t_parse_note;
    if (n == nullptr || n->noted) {
        return;
    }
    n->noted = true;
    n->fault = fault;
    n->fault_module = n->module;
    n->fault_direction = n->direction;
    n->fault_side = n->side;
    n->property = property;
    n->wanted = wanted;
    n->position = position;
}

namespace {

// Also runs on a scan that stopped at an error, so the tool sees the nodes read up to there. The
// element is rebuilt on the stack for each call, and its strings and attributes point into the
// scan, so a visitor that keeps them must copy them before the scan is destroyed.
void visit_scan(const alg_store_scan &scan, alg_store_element_visitor visit, void *context)
{
    for (uint32_t i = 0; i < scan.node_count && visit != nullptr; i++) {
        const alg_scan_node &n = scan.nodes[i];
        alg_store_element e{};
        e.depth = n.depth;
        e.tag = n.tag;
        e.comment = n.text;
        e.line = n.line;
        e.column = n.column;
        e.attribute_count = n.attr_count;
        // Without attributes the pointer is null, because attr_first may then equal the length of
        // the array, or the array may not exist yet.
        e.attributes = n.attr_count > 0 ? &scan.attrs[n.attr_first] : nullptr;
        e.begin = n.begin;
        e.end = n.end;
        visit(context, &e);
    }
}

// What the lint visits, kept for locating a misfit.
struct lint_visit {
    alg_lint_visitor user;
    void *context;
    alg_module_cfg config[alg_store_max_modules][2];
};

// Copies the two configurations before passing the module on, so that locate_misfit and
// describe_refusal can compare neighbours after the lint has returned. A module past the array is
// not stored but still reaches the user's visitor.
void keep_module(void *context, const alg_lint_module *module)
{
    auto *v = static_cast<lint_visit *>(context);
    if (module->index < alg_store_max_modules) {
        v->config[module->index][0] = module->config[0];
        v->config[module->index][1] = module->config[1];
    }
    if (v->user != nullptr) {
        v->user(v->context, module);
    }
}

const char *name_of(const alg_name_table &table, uint32_t value)
{
    for (size_t i = 0; i < table.count; i++) {
        if (table.entries[i].value == value) {
            return table.entries[i].name;
        }
    }
    return nullptr;
}

// "AUDIO_SAMPLE_RATE_16K", or the number when no name has the value.
void value_text(char *out, size_t size, const alg_name_table *table, uint32_t value)
{
    const char *name = table != nullptr ? name_of(*table, value) : nullptr;
    if (name != nullptr) {
        std::snprintf(out, size, "%s", name);
    } else {
        std::snprintf(out, size, "%u", value);
    }
}

void cfg_text(char *out, size_t size, const alg_cfg &c)
{
    char rate[32], format[40], period[40], interlace[32];
    value_text(rate, sizeof(rate), &g_alg_sample_rate_names, c.sample_rate);
    value_text(format, sizeof(format), &g_alg_format_names, c.format);
    value_text(period, sizeof(period), &g_alg_period_names, c.period);
    value_text(interlace, sizeof(interlace), &g_alg_interlace_names, c.interlace);
    std::snprintf(out, size, "%s, %u ch, %s, %s, %s", rate, c.channel_num, format, period,
                  interlace);
}

// The refusal of one lint and where it stands in the file.
struct refusal {
    const alg_store_scan *scan;  // null when the file could not be scanned
    const alg_parse_note &note;
    const alg_lint_summary &summary;
    const lint_visit &visits;
    const alg_chain_cfg &cfg;
    uint32_t route;
    alg_store_fault fault;
    int32_t module, direction;
    const char *side;
};

// Not symmetric: a null a means the refusal does not name this part and matches whatever b holds,
// while a named a does not match a null b.
bool same_text(const char *a, const char *b)
{
    return a == nullptr || (b != nullptr && std::strcmp(a, b) == 0);
}

// A rules' finding that the refusal is about: the library's line goes there.
bool attach_to_rules_finding(alg_finding_list *list, uint32_t rules_count, const refusal &r)
{
    for (uint32_t i = 0; i < rules_count; i++) {
        alg_held_finding &f = list->items[i];
        const alg_store_finding &rec = f.record;
        const bool chain_level = r.module < 0 && rec.module < 0 && rec.fault == r.fault;
        const bool same_place =
            r.module >= 0 && rec.module == r.module &&
            (r.direction < 0 || rec.direction == r.direction) &&
            (same_text(r.side, rec.element) ||
             (r.fault == ALG_FAULT_MISSING_ELEMENT && rec.fault == ALG_FAULT_MISSING_ELEMENT &&
              same_text(r.side, f.value))) &&
            same_text(r.note.noted ? r.note.property : nullptr, rec.attribute);
        if (rec.refused != 0 && (chain_level || same_place)) {
            std::snprintf(f.log_line, sizeof(f.log_line), "%s", r.note.log_line);
            return true;
        }
    }
    return false;
}

// The deepest element the refusal names, and its attribute.
int32_t locate(const refusal &r, const alg_finding_place &place, const alg_scan_attr **attribute)
{
    *attribute = nullptr;
    const alg_store_scan &scan = *r.scan;
    if (place.chain < 0) {
        return scan.root;
    }
    int32_t node = place.module_node >= 0 ? place.module_node : place.chain;
    if (place.module_node < 0 || r.direction < 0) {
        return node;
    }
    const int32_t dir = scan.child(node, r.direction == ALG_CHAIN_REVERSE ? "rconfig" : "config");
    if (dir < 0) {
        return node;
    }
    const int32_t side = r.side != nullptr ? scan.child(dir, r.side) : -1;
    if (side < 0) {
        return dir;
    }
    if (r.note.noted && r.note.property != nullptr) {
        *attribute = scan.attr(scan.nodes[side], r.note.property);
    }
    return side;
}

// Null for an unknown or null property and for channel_num, which has no name table; value_text
// then prints the plain number.
const alg_name_table *table_of(const char *property)
{
    for (const alg_attribute_rule &rule : alg_side_attributes) {
        if (property != nullptr && std::strcmp(rule.name, property) == 0) {
            return rule.names;
        }
    }
    return nullptr;
}

// Fills the texts that say what was expected. For a value missing from a list, module 0 is
// measured against the stream and a later one against the module before it: for module 2 the text
// names the output of module 1, or says that module 1 has no output when the wanted value is 0.
void describe_refusal(alg_held_finding *f, const refusal &r)
{
    char value[64];
    if (r.fault == ALG_FAULT_NOT_IN_LIST) {
        value_text(value, sizeof(value), table_of(r.note.property), r.note.wanted);
        if (r.module == 0) {
            std::snprintf(f->wanted, sizeof(f->wanted), "%s (the stream)", value);
        } else if (r.note.wanted == 0) {
            std::snprintf(f->wanted, sizeof(f->wanted),
                          "%s (module %d has no output in this direction)", value, r.module - 1);
        } else {
            std::snprintf(f->wanted, sizeof(f->wanted), "%s (the output of module %d)", value,
                          r.module - 1);
        }
    } else if (r.fault == ALG_FAULT_LIST_TOO_SHORT) {
        std::snprintf(f->wanted, sizeof(f->wanted),
                      "item at position %d, where the input's "
                      "list matched",
                      r.note.position);
    } else if (r.fault == ALG_FAULT_MISFIT && r.direction >= 0) {
        // The index r.module - 1 relies on locate_misfit, which sets a direction only after it has
        // checked that the module is at least 1 and inside the array.
        const alg_module_cfg *c = r.visits.config[r.module];
        const alg_module_cfg *p = r.visits.config[r.module - 1];
        cfg_text(f->value, sizeof(f->value), c[r.direction].input);
        char wanted[96];
        cfg_text(wanted, sizeof(wanted), p[r.direction].output);
        std::snprintf(f->wanted, sizeof(f->wanted), "%s", wanted);
    } else if (r.fault == ALG_FAULT_MISFIT) {
        std::snprintf(f->wanted, sizeof(f->wanted), "an output configuration of module %d",
                      r.module - 1);
    }
}

// Construction's fit check, told by direction: which side does not fit.
void locate_misfit(refusal *r)
{
    const int32_t i = r->summary.first_misfit;
    r->fault = ALG_FAULT_MISFIT;
    r->module = i;
    r->side = "input";
    // Module 0 has no module before it, and an index past the array was not kept; the direction
    // then stays -1 and the finding stands at the module.
    if (i <= 0 || i >= static_cast<int32_t>(alg_store_max_modules)) {
        return;
    }
    const alg_module_cfg *c = r->visits.config[i];
    const alg_module_cfg *p = r->visits.config[i - 1];
    if (has_alg_config(&p[0].output)) {
        // If the forward output equals the forward input, that pair is not the cause, which leaves
        // direction 1; otherwise direction 0 is the misfit. Without a forward output the reverse
        // one decides.
        r->direction = is_alg_config_equal(&p[0].output, &c[0].input) ? 1 : 0;
    } else if (has_alg_config(&p[1].output)) {
        r->direction = 1;
    } else {
        r->side = nullptr;  // the module before has no output at all
    }
}

// Takes the cause from the most exact source there is: the parse's own note, then the misfit in
// the summary, then just the module where the parse stood, with the fault the caller put in. The
// refusal is passed by value because these steps rewrite it.
void add_refusal(alg_finding_list *list, uint32_t rules_count, refusal r, const char *path)
{
    if (r.note.noted) {
        r.fault = r.note.fault;
        r.module = r.note.fault_module;
        r.direction = r.note.fault_direction;
        r.side = r.note.fault_side;
    } else if (r.summary.module_count > 0 && r.summary.first_misfit >= 0) {
        locate_misfit(&r);
    } else {
        r.module = r.note.module;
    }
    // Without a scan the list holds the scan failure instead of rules' findings, so there is
    // nothing to attach to.
    if (r.scan != nullptr && attach_to_rules_finding(list, rules_count, r)) {
        return;
    }
    alg_finding_place place{};
    place.file = path;
    place.scan = r.scan;
    place.module = r.module;
    place.direction = r.direction;
    const alg_scan_attr *attribute = nullptr;
    int32_t node = -1;
    if (r.scan != nullptr) {
        place.chain = alg_find_chain_node(*r.scan, r.cfg.name);
        place.module_node = r.module >= 0 ? alg_module_at(*r.scan, place.chain, r.module) : -1;
        place.lib = place.module_node >= 0 ? alg_handle_lib(*r.scan, place.module_node) : nullptr;
        node = locate(r, place, &attribute);
    }
    // Stands in when the file could not be scanned, so that the place still has a scan to point
    // to; node is -1 in that case.
    static const alg_store_scan empty;
    place.scan = r.scan != nullptr ? r.scan : &empty;
    alg_held_finding *f = alg_add_finding(list, place, node, attribute, r.fault, r.route, true);
    if (f == nullptr) {
        return;
    }
    f->record.chain = r.cfg.name;
    if (node >= 0 && place.module_node < 0 && place.chain < 0) {
        f->record.element = nullptr;  // located at the root for want of the chain
    }
    f->record.attribute = r.note.noted ? r.note.property : f->record.attribute;
    std::snprintf(f->log_line, sizeof(f->log_line), "%s", r.note.log_line);
    describe_refusal(f, r);
}

}  // namespace

// Elements are visited first, then a scan failure is reported if there is one. The scan's errors
// are narrowed to three codes: -EBADMSG and -ENOMEM pass through, and the rest become -ENOENT,
// including the -EFBIG of a file over the size limit.
extern "C" ALG_EXPORT int32_t alg_store_read(const char *path, alg_store_element_visitor visit,
                                             alg_store_finding_visitor report, void *context)
{
    if (path == nullptr) {
        return -EINVAL;
    }
    alg_store_scan scan;
    const int32_t result = alg_scan_store(path, &scan);
    visit_scan(scan, visit, context);
    if (result != 0 && report != nullptr) {
        alg_finding_list list;
        alg_add_scan_failure(&list, path, scan, result);
        list.deliver(report, context);
    }
    return result == -EBADMSG ? -EBADMSG
                              : (result == -ENOMEM ? -ENOMEM : (result < 0 ? -ENOENT : 0));
}

extern "C" ALG_EXPORT int32_t alg_store_check(const char *path, const char *chain, uint32_t routes,
                                              alg_store_finding_visitor report, void *context)
{
    // At least one known route bit is needed; other bits are masked off before the rules run.
    if (path == nullptr || report == nullptr || (routes & ALG_ROUTE_BOTH) == 0) {
        return -EINVAL;
    }
    alg_store_scan scan;
    alg_finding_list list;
    const int32_t result = alg_scan_store(path, &scan);
    if (result != 0) {
        alg_add_scan_failure(&list, path, scan, result);
    } else {
        alg_check_chains(scan, path, chain, routes & ALG_ROUTE_BOTH, &list);
    }
    return list.deliver(report, context);
}

extern "C" ALG_EXPORT int32_t alg_chain_lint_report(const char *path, const alg_chain_cfg *cfg,
                                                    alg_lint_visitor visitor,
                                                    alg_store_finding_visitor report, void *context,
                                                    alg_lint_summary *summary)
{
    // The name must end inside its field, since it is used as a C string from here on.
    if (path == nullptr || cfg == nullptr || report == nullptr || summary == nullptr ||
        std::memchr(cfg->name, '\0', sizeof(cfg->name)) == nullptr) {
        return -EINVAL;
    }
    const uint32_t route = cfg->config_by_index != 0 ? ALG_ROUTE_INDEX : ALG_ROUTE_DIRECT;
    alg_store_scan scan;
    alg_finding_list list;
    const int32_t scanned = alg_scan_store(path, &scan);
    if (scanned != 0) {
        alg_add_scan_failure(&list, path, scan, scanned);
    } else {
        alg_check_chains(scan, path, cfg->name, route, &list);
    }
    // Marks where the rules' findings end, so that the refusal is matched against those records
    // and no others.
    const uint32_t rules_count = list.count;
    alg_parse_note note;
    lint_visit visits{visitor, context, {}};
    // Both hooks point at a local note, so they are set right before the lint and cleared right
    // after it; left in place, a later parse on this thread would write into a dead stack frame.
    t_parse_note = &note;
    alg::t_log_catch = &note.log;
    const int32_t result = alg_chain_lint(path, cfg, keep_module, &visits, summary);
    t_parse_note = nullptr;
    alg::t_log_catch = nullptr;
    // Only -EFAULT becomes a finding; other errors reach the caller through the return value
    // alone. Everything the refusal refers to lives in this frame until delivery is done.
    if (result == -EFAULT) {
        refusal r{scanned == 0 ? &scan : nullptr,
                  note,
                  *summary,
                  visits,
                  *cfg,
                  route,
                  ALG_FAULT_REFUSED,
                  -1,
                  -1,
                  nullptr};
        add_refusal(&list, rules_count, r, path);
    }
    const int32_t delivered = list.deliver(report, context);
    // A failed delivery hides the lint's own result.
    return delivered < 0 ? delivered : result;
}
