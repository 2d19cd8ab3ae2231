// algchain completion: the bash script, and the lists the script asks for
// while it completes (chain names of a store, module library names).
#include <cstdio>

#include "commands.h"
#include "module_search.h"
#include "store_file.h"

namespace algtool {

int cmd_completion(const options &o)
{
    if (!o.chains_of.empty()) {
        for (const store_chain &c : read_store_file(o.chains_of).chains) {
            std::printf("%s\n", c.name.c_str());
        }
        return 0;
    }
    if (o.list_modules) {
        for (const found_module &m : list_module_libraries(module_search_path(o.module_paths))) {
            std::printf("%s\n", m.name.c_str());
        }
        return 0;
    }
    std::fputs(bash_completion().c_str(), stdout);
    return 0;
}

}  // namespace algtool
