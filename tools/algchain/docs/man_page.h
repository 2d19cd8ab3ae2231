// The algchain(1) manual page, made from the tables of commands and options.
#ifndef ALGCHAIN_TOOL_MAN_PAGE_H
#define ALGCHAIN_TOOL_MAN_PAGE_H

#include <string>

namespace algtool {

// roff source of algchain(1).
std::string man_page();

}  // namespace algtool

#endif
