/*
 * Serves the file port over POSIX calls. OpenForReading refuses an empty path or one with a NUL,
 * opens without blocking, accepts only a regular file and wraps its descriptor in a PosixFile. The
 * PosixFile then owns the descriptor and closes it when destroyed.
 */
#include "posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace parvo {

namespace {

class PosixFile : public BinaryFile {
  public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // The current size from fstat on the open descriptor; nullopt when fstat fails.
    std::optional<std::int64_t> Size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(st.st_size);
    }

    // True only when the offset actually became 0.
    bool Rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }

    // Loops over short and interrupted reads until `count` bytes are read; fewer means end of file
    // or an error, and the two are not told apart.
    std::size_t Read(std::uint8_t* destination, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(fd_, destination + done, count - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<BinaryFile> PosixFileSystem::OpenForReading(std::string_view path) {
    // A path with an embedded NUL would open a different, shorter path.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    const std::string whole(path);
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
    const int fd = ::open(whole.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    // fstat on the opened descriptor, so the regular-file check applies to the file actually
    // opened and not to whatever the name points at later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Regular files never block; clear the flag so reads behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<PosixFile>(fd);
}

}  // namespace parvo
