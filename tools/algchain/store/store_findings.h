// What the library finds wrong with a store file, as the tool keeps and
// prints it: one located message per finding, the same in every command
// (FILE:LINE:COL: chain C, module N (lib), config input format: ...).
#ifndef ALGCHAIN_TOOL_STORE_FINDINGS_H
#define ALGCHAIN_TOOL_STORE_FINDINGS_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algchain_host.h"
#include "options.h"

namespace algtool {

// A copy of the library's record.
struct store_finding {
    uint32_t line = 0, column = 0;
    std::string chain;
    int module = -1;
    std::string lib;
    int direction = -1;
    std::string element, attribute, value, expected, valid, wanted, log_line;
    alg_store_fault fault = ALG_FAULT_NONE;
    uint32_t routes = ALG_ROUTE_BOTH;
    bool refused = false;

    store_finding() = default;
    explicit store_finding(const alg_store_finding &f);
};

// "chain c, module 0 (gain), config input format", or "" for the file.
std::string finding_place(const store_finding &f);
// What is wrong, with the valid values: "\"X\" is not a format name; valid
// values: ...".
std::string finding_text(const store_finding &f);
// "FILE:LINE:COL: place: text", the route it holds for when only one, and
// the stream for a fault that depends on it.
std::string located_message(const store_finding &f, const std::string &file,
                            const std::string &stream = "");
// A hint where one helps; "" otherwise.
std::string finding_hint(const store_finding &f);
nlohmann::ordered_json finding_json(const store_finding &f, const std::string &file,
                                    const std::string &stream = "");

// One lint of one chain on one route and stream (alg_chain_lint_report), the
// routes of each finding widened to those the rules give it.
struct chain_lint {
    int32_t result = 0;
    alg_lint_summary summary{};
    std::vector<store_finding> findings;
};

struct lint_request {
    std::string path;  // canonical, as the library reads it
    std::string chain;
    bool by_index = false;
    stream_arg stream, rstream;
    // The rules' findings of the chain on both routes, when the caller has
    // them already (lint, once per chain); else they are asked for.
    const std::vector<store_finding> *rules = nullptr;
};

chain_lint lint_chain(const lint_request &request);

// The rules' findings of the whole file (chain empty) or one chain.
std::vector<store_finding> check_store(const std::string &path, const std::string &chain,
                                       uint32_t routes);

// The canonical path of a store file; throws tool_error when it cannot be read.
std::string canonical_store_path(const std::string &path);

// "forward 16000 Hz, 2 ch, PCM_16_BIT; reverse ..." of a by-index lint.
std::string stream_text(const lint_request &request);

// The located lines of one chain as run, check and graph print them.
std::vector<std::string> chain_messages(const lint_request &request, const std::string &file);

}  // namespace algtool

#endif
