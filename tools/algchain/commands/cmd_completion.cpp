#include <cstdio>

#include "commands.h"

namespace algtool {

int cmd_completion(const options &)
{
    std::fputs(bash_completion().c_str(), stdout);
    return 0;
}

}  // namespace algtool
