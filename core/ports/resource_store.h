#pragma once

#include <cstdint>
#include <span>

namespace parvo {

enum class ResourceLookup {
    Loaded,
    NotFound,     // no resource of that id
    NotLoadable,  // it exists but its bytes cannot be had
};

struct ResourceResult {
    ResourceLookup lookup = ResourceLookup::NotFound;
    std::span<const std::uint8_t> bytes;  // valid for the life of the process when Loaded
};

// Embedded resources port: the raw-data images compiled into the tool.
class ResourceStore {
  public:
    virtual ~ResourceStore() = default;
    virtual ResourceResult LoadResource(int id) = 0;
};

}  // namespace parvo
