/*
 * Answers resource lookups from a table of compiled-in images by searching it in order by id. The
 * span does not own the table, so the table must outlive the store.
 */
#pragma once

#include <span>

#include "embedded_resource_table.h"
#include "ports/resource_store.h"

namespace parvo {

// The resources port over images compiled into the executable.
class EmbeddedResourceStore : public ResourceStore {
  public:
    explicit EmbeddedResourceStore(std::span<const EmbeddedResource> table) : table_(table) {}
    ResourceResult LoadResource(int id) override {
        // The first entry with a matching id wins; if none matches, the result is NotFound with an
        // empty span.
        for (const EmbeddedResource& entry : table_) {
            if (entry.id == id) {
                return {ResourceLookup::Loaded, {entry.bytes, entry.size}};
            }
        }
        return {ResourceLookup::NotFound, {}};
    }

  private:
    std::span<const EmbeddedResource> table_;
};

}  // namespace parvo
