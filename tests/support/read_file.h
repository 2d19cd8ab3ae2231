// A whole file as a string, for tests that start from a file of the tree
// (an example store file, a fixture); empty when it cannot be read.
#ifndef ALGCHAIN_TEST_READ_FILE_H
#define ALGCHAIN_TEST_READ_FILE_H

#include <fstream>
#include <sstream>
#include <string>

namespace algtest {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace algtest

#endif
