// The manual page and the bash completion in the tree are what the option
// table makes: a new option that is not in them fails here. Regenerate with
//   build/bin/algchain_docs man > tools/algchain/algchain.1
//   build/bin/algchain_docs bash > tools/algchain/algchain.bash
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "man_page.h"
#include "options.h"
#include "read_file.h"

namespace {

using algtest::read_file;

const std::string dir = ALGCHAIN_TOOL_SOURCE_DIR;

TEST(tool_docs, manual_page_is_made_from_the_option_table)
{
    const std::string page = algtool::man_page();
    EXPECT_EQ(read_file(dir + "/algchain.1"), page)
        << "regenerate: build/bin/algchain_docs man > tools/algchain/algchain.1";
    // Every command and option has its entry.
    for (const auto &c : algtool::command_table()) {
        EXPECT_NE(page.find(".SS " + std::string(c.name) + "\n"), std::string::npos) << c.name;
    }
    for (const auto &o : algtool::option_table()) {
        std::string roff_name;
        for (const char *p = o.name; *p != '\0'; p++) {
            roff_name += *p == '-' ? "\\-" : std::string(1, *p);
        }
        const bool listed = page.find(".TP\n\\fB" + roff_name) != std::string::npos ||
                            page.find("\\fR, \\fB" + roff_name) != std::string::npos;
        EXPECT_TRUE(listed) << o.name;
    }
}

TEST(tool_docs, bash_completion_is_made_from_the_option_table)
{
    EXPECT_EQ(read_file(dir + "/algchain.bash"), algtool::bash_completion())
        << "regenerate: build/bin/algchain_docs bash > tools/algchain/algchain.bash";
    const std::string check = "bash -n " + dir + "/algchain.bash";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace
