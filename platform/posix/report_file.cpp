/*
 * Writes a problem report. Without replace it creates the path exclusively; with replace it writes
 * a mkostemp file beside the path and renames that over it. WriteAll pushes the whole text through
 * write. Every failure removes the file that was made and says why in `why`.
 */
#include "report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace parvo {

namespace {

// Retries interrupted and short writes; a write that returns 0 sets errno to EIO, so the caller's
// strerror still has a reason to give.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool WriteReportFile(const std::string& path, std::string_view text, bool replace,
                     std::string& why) {
    if (path.empty()) {
        why = "no file name was given";
        return false;
    }
    std::string made = path;
    int fd = -1;
    if (replace) {
        // mkstemp makes the file 0600 and exclusively, beside the one it replaces.
        made = path + ".XXXXXX";
        fd = ::mkostemp(made.data(), O_CLOEXEC);
    } else {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        // EEXIST can only come from the exclusive open without replace, since mkostemp picks a
        // free name itself.
        why = errno == EEXIST ? path + " already exists: it is not replaced"
                              : "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, text);
    // Saved before close, which may change errno; if the write succeeded but close failed, close's
    // errno is reported instead.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = "cannot write " + path + ": " + std::strerror(written ? errno : writeError);
        ::unlink(made.c_str());
        return false;
    }
    if (replace && ::rename(made.c_str(), path.c_str()) != 0) {
        why = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(made.c_str());
        return false;
    }
    return true;
}

}  // namespace parvo
