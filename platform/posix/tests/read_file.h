#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace parvo::test {

// A file's whole content, or "" when it cannot be read.
inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace parvo::test
