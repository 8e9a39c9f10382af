/*
 * Keeps each request that reaches the simulated platform as an entry holding a copy of its CDB,
 * its direction, its length, a digest of its data and its outcome, and turns those entries into
 * one text line each. Record is meant to run after the request has ended, so the digest covers
 * data that came back; a failed read's buffer is not hashed. Violations are kept in a list of
 * their own, which Clear leaves alone.
 */
#include "transcript.h"

#include <cstdio>
#include <utility>

#include "command_names.h"

namespace parvo::sim {
namespace {

// 32-bit FNV-1a, starting from its offset basis and multiplying by its prime after each byte; no
// buffer or no length gives 0, which FormatTranscript prints as '-'.
std::uint32_t Digest(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length == 0) {
        return 0;
    }
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

}  // namespace

void Transcript::Record(std::string path, const ScsiRequest& request, bool good,
                        std::string outcome) {
    // Data came in only with a good answer; a failed read's buffer says nothing.
    const std::uint32_t digest =
        request.direction == DATA_IN && !good ? 0 : Digest(request.data, request.length);
    entries_.push_back({std::move(path),
                        std::vector<std::uint8_t>(request.cdb.begin(), request.cdb.end()),
                        request.direction, request.length, digest, std::move(outcome)});
}

void Transcript::Violation(std::string what) {
    violations_.push_back(std::move(what));
}

std::string CdbHex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

std::string FormatTranscript(const std::vector<TranscriptEntry>& transcript) {
    std::string text;
    char number[32];
    for (const TranscriptEntry& e : transcript) {
        // Names are looked up as for application code, whatever code the stick was running.
        text += CommandNameOfRequest(e.cdb, e.length, StickCode::Application);
        text += ' ' + CdbHex(e.cdb) + (e.direction == DATA_IN ? " in " : " out ");
        text += std::to_string(e.length) + ' ';
        if (e.digest == 0) {
            text += '-';
        } else {
            std::snprintf(number, sizeof number, "%08x", e.digest);
            text += number;
        }
        text += ' ' + e.outcome + ' ' + e.path + '\n';
    }
    return text;
}

}  // namespace parvo::sim
