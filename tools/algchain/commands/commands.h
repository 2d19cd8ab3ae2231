// The commands: one entry point each. Each returns the exit status or
// throws tool_error. What two commands share lives in a file of its own
// (hosting/chain_setup.h, store/, report/), never in a command's file.
#ifndef ALGCHAIN_TOOL_COMMANDS_H
#define ALGCHAIN_TOOL_COMMANDS_H

#include "options.h"

namespace algtool {

int cmd_run(const options &o);
int cmd_check(const options &o);
int cmd_graph(const options &o);
int cmd_completion(const options &o);
int cmd_describe(const options &o);
int cmd_lint(const options &o);
int cmd_live(const options &o);
int cmd_summarize(const options &o);

}  // namespace algtool

#endif
