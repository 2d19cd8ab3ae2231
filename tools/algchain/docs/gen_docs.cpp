// Prints the manual page or the bash completion made from the option
// table: algchain_docs man > tools/algchain/algchain.1,
// algchain_docs bash > tools/algchain/algchain.bash.
#include <cstdio>
#include <cstring>

#include "man_page.h"
#include "options.h"

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "man") == 0) {
        std::fputs(algtool::man_page().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "bash") == 0) {
        std::fputs(algtool::bash_completion().c_str(), stdout);
        return 0;
    }
    std::fputs("usage: algchain_docs man|bash\n", stderr);
    return 2;
}
