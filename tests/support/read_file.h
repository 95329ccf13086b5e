// A whole file read back as bytes, for tests that check what was written.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace kxtest {

// The file's bytes as they are on disk; empty when it cannot be read.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kxtest
