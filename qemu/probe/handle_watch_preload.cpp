// Preloaded into a program that opens sticks (the station), it tells the file named by
// PARVO_HANDLE_LOG when the program opens and closes a disk or generic SCSI node, so that
// a scenario can see from outside which handles were open when, on which USB port:
//   open SECONDS PID FD NODE SYSFS_PATH
//   close SECONDS PID FD
//   exit SECONDS PID        then   left PID FD NODE   for each handle still open
//   thread PID TID PARENT USER SYSTEM OPENS SYSFS IOCTLS POLLS [FOLDER:OPENS]...
//                           as each thread ends (the main thread's at exit): its CPU seconds,
//                           the thread that started it (0: none), how many files (of them
//                           in /sys), ioctl and poll calls it made, and where it opened files
// SECONDS is the wall clock (CLOCK_REALTIME), to set beside the program's own event
// times; SYSFS_PATH is the node's device in sysfs, which names the USB port above it.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The calling thread's own calls, for the thread's line at its end.
thread_local unsigned opens;
thread_local unsigned sysfsOpens;
thread_local unsigned ioctls;
thread_local unsigned polls;

bool IsStickNode(const char* path) {
    return path != nullptr &&
           (std::strncmp(path, "/dev/sg", 7) == 0 || std::strncmp(path, "/dev/sd", 7) == 0);
}

// The folders the calling thread opened files in (their first two components), and how
// often, for the thread's line at its end.
struct Folder {
    char name[40];
    unsigned count;
};
thread_local Folder folders[12];

void CountFolder(const char* path) {
    char name[40] = "(relative)";
    if (path[0] == '/') {
        const char* end = std::strchr(path + 1, '/');
        end = end != nullptr ? std::strchr(end + 1, '/') : nullptr;
        const size_t length = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(length), path);
    }
    for (Folder& folder : folders) {
        if (folder.count == 0 || std::strcmp(folder.name, name) == 0) {
            std::memcpy(folder.name, name, sizeof name);
            ++folder.count;
            return;
        }
    }
}

void Opened(int fd, const char* path) {
    ++opens;
    if (path != nullptr && std::strncmp(path, "/sys/", 5) == 0) {
        ++sysfsOpens;
    }
    if (path != nullptr) {
        CountFolder(path);
    }
    if (fd < 0 || fd >= kWatchedFds || !IsStickNode(path)) {
        return;
    }
    char sysfs[PATH_MAX] = "-";
    struct stat node {};
    if (fstat(fd, &node) == 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/sys/dev/%s/%u:%u",
                      S_ISBLK(node.st_mode) ? "block" : "char", major(node.st_rdev),
                      minor(node.st_rdev));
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

long ThreadId() {
    return ::syscall(SYS_gettid);
}

// The calling thread's CPU time, to tell which of the program's threads spends it.
void LogThreadTimes(long parent) {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) {
        return;
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    char where[512] = "";
    size_t used = 0;
    for (const Folder& folder : folders) {
        if (folder.count != 0 && used < sizeof where) {
            used += static_cast<size_t>(std::snprintf(where + used, sizeof where - used, " %s:%u",
                                                      folder.name, folder.count));
        }
    }
    Log("thread %d %ld %ld %.3f %.3f %u %u %u %u%s\n", getpid(), ThreadId(), parent,
        seconds(usage.ru_utime), seconds(usage.ru_stime), opens, sysfsOpens, ioctls, polls, where);
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    long parent;
};

void* Started(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    void* result = start.routine(start.argument);
    LogThreadTimes(start.parent);
    return result;
}

__attribute__((destructor)) void AtExit() {
    LogThreadTimes(0);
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

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
    static const auto next =
        Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    auto* start = new Start{routine, argument, ThreadId()};
    const int status = next(thread, attributes, Started, start);
    if (status != 0) {
        delete start;
    }
    return status;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto next = Next<int (*)(int, unsigned long, void*)>("ioctl");
    ++ioctls;
    return next(fd, request, argument);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static const auto next = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    ++polls;
    return next(fds, count, timeout);
}

int close(int fd) {
    static const auto next = Next<int (*)(int)>("close");
    Closing(fd);
    return next(fd);
}

}  // extern "C"
