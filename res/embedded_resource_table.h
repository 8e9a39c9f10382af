#pragma once

#include <cstddef>
#include <span>

namespace parvo {

// One image compiled into the executable.
struct EmbeddedResource {
    int id;
    const unsigned char* bytes;
    std::size_t size;
};

}  // namespace parvo
