// algchain summarize: the per-call JSON lines of batches (the shards of one
// corpus) merged into the summary the whole batch prints.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "batch_run.h"
#include "batch_summary.h"
#include "commands.h"

namespace algtool {

int cmd_summarize(const options &o)
{
    std::vector<call_record> records;
    for (const std::string &path : o.positional) {
        std::ifstream in(path);
        if (!in) {
            throw tool_error("cannot read " + path + ": " + std::strerror(errno));
        }
        std::vector<call_record> more = read_records(in, path);
        records.insert(records.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    }
    const batch_summary s = summarize_calls(std::move(records));
    write_batch_outputs(o, s, false);
    std::fputs(format_batch_summary(s).c_str(), stdout);
    return 0;
}

}  // namespace algtool
