#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ports/device_io.h"

namespace parvo::sim {

// One request as it reached the platform.
struct TranscriptEntry {
    std::string path;
    std::vector<std::uint8_t> cdb;
    DataDirection direction;
    std::uint32_t length;
    std::uint32_t digest;  // FNV-1a of the data phase after the request (0 when none)
    std::string outcome;   // "GOOD", "CHECK CONDITION", "NOT COMPLETED", "TIMEOUT", or
                           // "NOT COMPLETED (answer lost: GOOD)" and the like
};

// What the tool sent and how each request ended, and every request it should never have
// made.
class Transcript {
  public:
    // After the request has ended, so that the digest covers what came back.
    void Record(std::string path, const ScsiRequest& request, bool good, std::string outcome);
    void Violation(std::string what);

    const std::vector<TranscriptEntry>& entries() const { return entries_; }
    // The requests only: a violation stays until the end of the run.
    void Clear() { entries_.clear(); }
    const std::vector<std::string>& violations() const { return violations_; }

  private:
    std::vector<TranscriptEntry> entries_;
    std::vector<std::string> violations_;
};

// The bytes in lowercase hexadecimal, without separators.
std::string CdbHex(std::span<const std::uint8_t> bytes);

// The transcript as text, one line per request:
// "NAME CDB-HEX in|out LENGTH DIGEST|- OUTCOME PATH".
std::string FormatTranscript(const std::vector<TranscriptEntry>& transcript);

}  // namespace parvo::sim
