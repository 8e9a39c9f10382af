/*
 * Gathers a file's name without its folder, its byte count and its SHA-256 hex digest through the
 * file port, hashing the file in 8192-byte chunks.
 */
#include "history/file_facts.h"

#include <array>
#include <memory>
#include <span>

#include "ports/sha256.h"

namespace parvo::history {

FileFacts ReadFileFacts(FileSystem& files, const std::string& path) {
    FileFacts facts;
    const std::size_t slash = path.find_last_of("/\\");
    facts.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A file that cannot be opened keeps size 0 and an empty digest, though its name is still set.
    if (std::unique_ptr<BinaryFile> file = files.OpenForReading(path)) {
        Sha256 digest;
        std::array<std::uint8_t, 8192> chunk{};
        for (std::size_t got; (got = file->Read(chunk.data(), chunk.size())) != 0;) {
            digest.Add(std::span(chunk.data(), got));
            facts.size += got;
        }
        facts.sha256 = digest.HexDigest();
    }
    return facts;
}

}  // namespace parvo::history
