// Turns raw image files into a C++ source that holds them as arrays and a lookup table,
// so that the images are compiled into the executable.
// Usage: embed_resources OUTPUT.cpp SYMBOL ID=FILE [ID=FILE ...]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Writes OUTPUT.cpp, holding each FILE as a 16-byte-aligned unsigned char array named image_ID
// with 24 values per line. It then writes a table of {ID, array, size} and a function SYMBOL that
// returns the table as a span. ID is pasted as written into both the array name and the table
// entry, so it must read as an integer literal. An empty file gets a single 0 element so that its
// array is legal, but its recorded size is 0. Exit status is 2 for a usage or argument error, 1
// for an unreadable input or a failed stream, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: embed_resources OUTPUT.cpp SYMBOL ID=FILE...\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    const std::string symbol = argv[2];
    out << "#include \"embedded_resource_table.h\"\n\nnamespace {\n";
    std::vector<std::pair<std::string, std::size_t>> entries;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "embed_resources: expected ID=FILE, got %s\n", arg.c_str());
            return 2;
        }
        const std::string id = arg.substr(0, eq);
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "embed_resources: cannot read %s\n", arg.c_str() + eq + 1);
            return 1;
        }
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        out << "alignas(16) const unsigned char image_" << id << "[] = {";
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            out << (b % 24 == 0 ? "\n" : "") << int(bytes[b]) << ',';
        }
        if (bytes.empty()) {
            out << "0";
        }
        out << "\n};\n";
        entries.emplace_back(id, bytes.size());
    }
    out << "const parvo::EmbeddedResource entries[] = {\n";
    for (const auto& [id, size] : entries) {
        out << "    {" << id << ", image_" << id << ", " << size << "},\n";
    }
    out << "};\n}  // namespace\n\n"
        << "std::span<const parvo::EmbeddedResource> " << symbol << "() { return entries; }\n";
    return out ? 0 : 1;
}
