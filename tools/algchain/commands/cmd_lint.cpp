// algchain lint STORE: checks a store file without loading any module. The
// library reads it and says what is wrong, located (alg_store_check,
// alg_chain_lint_report): the rules of the store, then the parse and
// construction's own checks, on each route and for every stream that a
// by-index chain's lists allow. Lint only gathers and prints.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "commands.h"
#include "json_text.h"
#include "store_file.h"
#include "store_findings.h"

namespace algtool {

namespace {

// What one route of one chain gave.
struct route_verdict {
    bool checked = false;
    size_t streams = 0, clean_streams = 0;
    bool clean = false;
    alg_lint_summary summary{};  // of the first stream, as check builds it
};

struct chain_verdict {
    const store_chain *chain = nullptr;
    std::vector<store_finding> rules;  // on both routes, asked once
    route_verdict direct, index;
};

// One finding as lint prints it, the routes of its repeats joined.
struct lint_line {
    store_finding finding;
    std::string stream;
};

class lint_findings {
public:
    // A repeat (on another stream or route) joins the first one's routes.
    void add(const store_finding &f, const std::string &stream)
    {
        const std::string key = std::to_string(f.line) + ":" + std::to_string(f.column) + " " +
                                finding_place(f) + ": " + finding_text(f);
        auto it = index_.find(key);
        if (it != index_.end()) {
            lines_[it->second].finding.routes |= f.routes;
            return;
        }
        index_.emplace(key, lines_.size());
        lines_.push_back({f, stream});
    }
    std::vector<lint_line> sorted() const
    {
        std::vector<lint_line> out = lines_;
        std::stable_sort(out.begin(), out.end(), [](const lint_line &a, const lint_line &b) {
            return a.finding.line != b.finding.line ? a.finding.line < b.finding.line
                                                    : a.finding.column < b.finding.column;
        });
        return out;
    }

private:
    std::vector<lint_line> lines_;
    std::map<std::string, size_t> index_;
};

struct lint_job {
    std::string file;  // as the user wrote it
    std::string path;  // canonical, as the library reads it
    uint32_t routes;
    lint_findings findings;
};

// The direct route: one lint, no stream.
void lint_direct(lint_job &job, const chain_verdict &c, route_verdict &v)
{
    lint_request request;
    request.path = job.path;
    request.chain = c.chain->name;
    request.rules = &c.rules;
    const chain_lint r = lint_chain(request);
    v.checked = true;
    v.streams = 1;
    v.clean = r.result == 0 && r.findings.empty();
    v.clean_streams = v.clean ? 1 : 0;
    v.summary = r.summary;
    for (const store_finding &f : r.findings) {
        job.findings.add(f, "");
    }
}

// The index route: one lint per stream the lists allow.
void lint_index(lint_job &job, const chain_verdict &c, route_verdict &v)
{
    v.checked = true;
    v.clean = true;
    bool first = true;
    for (const auto &[fwd, rev] : index_streams(*c.chain)) {
        lint_request request;
        request.path = job.path;
        request.chain = c.chain->name;
        request.rules = &c.rules;
        request.by_index = true;
        request.stream = fwd;
        request.rstream = rev;
        const chain_lint r = lint_chain(request);
        const bool clean = r.result == 0 && r.findings.empty();
        v.streams++;
        v.clean_streams += clean ? 1 : 0;
        v.clean = v.clean && clean;
        if (first) {
            v.summary = r.summary;
            first = false;
        }
        for (const store_finding &f : r.findings) {
            job.findings.add(f, stream_text(request));
        }
    }
}

nlohmann::ordered_json buffers_json(const alg_lint_summary &s, int d)
{
    std::vector<uint32_t> sizes(s.buffer_size[d],
                                s.buffer_size[d] + std::min<uint32_t>(s.buffer_count[d], 40));
    return {{"buffers", sizes}, {"out_size", s.out_size[d]}};
}

// The route whose buffers a clean chain shows: direct when it is clean there.
const route_verdict *shown_route(const chain_verdict &c)
{
    if (c.direct.clean) {
        return &c.direct;
    }
    return c.index.clean ? &c.index : nullptr;
}

nlohmann::ordered_json chain_json(const chain_verdict &c)
{
    nlohmann::ordered_json j = {
        {"name", c.chain->name},
        {"line", c.chain->line},
        {"by_index", c.chain->has_lists},
        {"checked", true},
        {"direct",
         c.direct.checked ? nlohmann::ordered_json(c.direct.clean) : nlohmann::ordered_json()},
        {"index",
         c.index.checked ? nlohmann::ordered_json(c.index.clean) : nlohmann::ordered_json()},
        {"streams", c.index.checked ? c.index.streams : c.direct.streams},
        {"clean_streams", c.index.checked ? c.index.clean_streams : c.direct.clean_streams}};
    if (const route_verdict *shown = shown_route(c)) {
        j["modules"] = shown->summary.module_count;
        j["forward"] = buffers_json(shown->summary, 0);
        j["reverse"] = buffers_json(shown->summary, 1);
    }
    return j;
}

std::string direction_text(const alg_lint_summary &s, int d)
{
    if (s.buffer_count[d] == 0) {
        return "passes unchanged";
    }
    std::string out = std::to_string(s.buffer_count[d]) + " buffer(s)";
    for (uint32_t i = 0; i < std::min<uint32_t>(s.buffer_count[d], 40); i++) {
        out += " " + std::to_string(s.buffer_size[d][i]);
    }
    return out + ", output " + std::to_string(s.out_size[d]) + " bytes";
}

// "chain NAME: ok, ..." for a chain clean on a route; "" for one that is not.
std::string chain_line(const chain_verdict &c)
{
    const route_verdict *shown = shown_route(c);
    if (shown == nullptr) {
        return "";
    }
    std::string how;
    if (shown == &c.index) {
        how = ", by index, " + std::to_string(c.index.clean_streams) + " of " +
              std::to_string(c.index.streams) + " stream(s)";
    } else if (c.index.checked && !c.index.clean) {
        how = ", directly only";
    }
    return "chain " + c.chain->name + ": ok" + how + ", " +
           std::to_string(shown->summary.module_count) + " module(s); forward " +
           direction_text(shown->summary, 0) + "; reverse " + direction_text(shown->summary, 1) +
           "\n";
}

void print_text(const lint_job &job, const std::vector<chain_verdict> &chains)
{
    std::set<std::string> hinted;  // each hint once per chain
    for (const lint_line &l : job.findings.sorted()) {
        std::cout << located_message(l.finding, job.file, l.stream) << "\n";
        const std::string hint = finding_hint(l.finding);
        if (!hint.empty() && hinted.insert(l.finding.chain + "\n" + hint).second) {
            std::cout << job.file << ":" << l.finding.line << ":" << l.finding.column
                      << ": hint: " << hint << "\n";
        }
    }
    for (const chain_verdict &c : chains) {
        std::cout << chain_line(c);
    }
}

void print_json(const lint_job &job, const std::vector<chain_verdict> &chains)
{
    nlohmann::ordered_json j;
    j["file"] = job.file;
    j["errors"] = nlohmann::ordered_json::array();
    for (const lint_line &l : job.findings.sorted()) {
        j["errors"].push_back(finding_json(l.finding, job.file, l.stream));
    }
    j["chains"] = nlohmann::ordered_json::array();
    for (const chain_verdict &c : chains) {
        j["chains"].push_back(chain_json(c));
    }
    std::cout << json_text(j);
}

}  // namespace

int cmd_lint(const options &o)
{
    lint_job job{o.store, canonical_store_path(o.store), o.lint_routes, {}};
    std::vector<chain_verdict> chains;
    store_file file;
    try {
        file = read_store_file(job.path);
    } catch (const tool_error &) {
        // A damaged file is one finding of its own.
        for (const store_finding &f : check_store(job.path, "", ALG_ROUTE_BOTH)) {
            job.findings.add(f, "");
        }
        o.json_stdout ? print_json(job, chains) : print_text(job, chains);
        return 1;
    }
    if (!o.chain.empty() && file.find(o.chain) == nullptr) {
        throw tool_error("no chain " + o.chain + " in " + o.store);
    }
    // What no chain's lint says: the file's own faults, a second chain of a name.
    size_t outside = 0;
    for (const store_finding &f : check_store(job.path, o.chain, job.routes)) {
        if (f.chain.empty() || f.fault == ALG_FAULT_DUPLICATE_CHAIN) {
            job.findings.add(f, "");
            outside++;
        }
    }
    for (const store_chain &c : file.chains) {
        if ((!o.chain.empty() && c.name != o.chain) || &c != file.find(c.name)) {
            continue;  // a second chain of a name is a finding of the file
        }
        chain_verdict v;
        v.chain = &c;
        v.rules = check_store(job.path, c.name, ALG_ROUTE_BOTH);
        if ((job.routes & ALG_ROUTE_DIRECT) != 0) {
            lint_direct(job, v, v.direct);
        }
        if ((job.routes & ALG_ROUTE_INDEX) != 0) {
            lint_index(job, v, v.index);
        }
        chains.push_back(v);
    }
    o.json_stdout ? print_json(job, chains) : print_text(job, chains);
    const bool every_chain_clean = std::all_of(
        chains.begin(), chains.end(), [](const auto &c) { return shown_route(c) != nullptr; });
    return every_chain_clean && outside == 0 ? 0 : 1;
}

}  // namespace algtool
