// Preloaded into a program that opens sticks (the station), it tells the file named by
// PARVO_HANDLE_LOG when the program opens and closes a disk or generic SCSI node, so that
// a scenario can see from outside which handles were open when, on which USB port:
//   open SECONDS PID FD NODE SYSFS_PATH
//   close SECONDS PID FD
//   exit SECONDS PID        then   left PID FD NODE   for each handle still open
// SECONDS is the wall clock (CLOCK_REALTIME), to set beside the program's own event
// times; SYSFS_PATH is the node's device in sysfs, which names the USB port above it.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWatchedFds = 4096;
std::atomic<bool> watched[kWatchedFds];
char nodes[kWatchedFds][32];

double Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One line, written whole: the log is opened for appending, so lines of several threads
// never mix.
void Log(const char* format, ...) {
    const char* path = std::getenv("PARVO_HANDLE_LOG");
    if (path == nullptr) {
        return;
    }
    char line[PATH_MAX + 128];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length <= 0) {
        return;
    }
    using OpenCall = int (*)(const char*, int, ...);
    static const auto realOpen = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
    const int out = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
        return;
    }
    const size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
    if (::write(out, line, size) < 0) {
        // A line lost here leaves the log short; there is nowhere else to say so.
    }
    ::close(out);  // ours: never a watched descriptor, so it is passed straight on
}

bool IsStickNode(const char* path) {
    return path != nullptr &&
           (std::strncmp(path, "/dev/sg", 7) == 0 || std::strncmp(path, "/dev/sd", 7) == 0);
}

void Opened(int fd, const char* path) {
    if (fd < 0 || fd >= kWatchedFds || !IsStickNode(path)) {
        return;
    }
    char sysfs[PATH_MAX] = "-";
    struct stat node {};
    if (fstat(fd, &node) == 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/sys/dev/%s/%u:%u", S_ISBLK(node.st_mode) ? "block" : "char",
                      major(node.st_rdev), minor(node.st_rdev));
        if (realpath(link, sysfs) == nullptr) {
            std::strcpy(sysfs, "-");
        }
    }
    std::snprintf(nodes[fd], sizeof nodes[fd], "%s", path);
    watched[fd] = true;
    Log("open %.3f %d %d %s %s\n", Now(), getpid(), fd, path, sysfs);
}

void Closing(int fd) {
    if (fd >= 0 && fd < kWatchedFds && watched[fd].exchange(false)) {
        Log("close %.3f %d %d\n", Now(), getpid(), fd);
    }
}

template <typename Call>
Call Next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void AtExit() {
    Log("exit %.3f %d\n", Now(), getpid());
    for (int fd = 0; fd < kWatchedFds; ++fd) {
        if (watched[fd]) {
            Log("left %d %d %s\n", getpid(), fd, nodes[fd]);
        }
    }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = va_arg(arguments, mode_t);
    va_end(arguments);
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    const int fd = next(path, flags, mode);
    Opened(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = va_arg(arguments, mode_t);
    va_end(arguments);
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    const int fd = next(path, flags, mode);
    Opened(fd, path);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = va_arg(arguments, mode_t);
    va_end(arguments);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    const int fd = next(dir, path, flags, mode);
    Opened(fd, path);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = va_arg(arguments, mode_t);
    va_end(arguments);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    const int fd = next(dir, path, flags, mode);
    Opened(fd, path);
    return fd;
}

int close(int fd) {
    static const auto next = Next<int (*)(int)>("close");
    Closing(fd);
    return next(fd);
}

}  // extern "C"
