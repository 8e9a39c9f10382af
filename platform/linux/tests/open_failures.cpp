#include "open_failures.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace parvo::linux_platform::test {

namespace {

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, int>& Failures() {
    static std::map<std::string, int> failures;
    return failures;
}

std::map<std::string, std::vector<int>>& FlagLog() {
    static std::map<std::string, std::vector<int>> log;
    return log;
}

std::map<std::string, std::function<void()>>& Actions() {
    static std::map<std::string, std::function<void()>> actions;
    return actions;
}

void RunArmedAction(const char* path) {
    std::function<void()> action;
    {
        std::lock_guard lock(Mutex());
        const auto it = Actions().find(path);
        if (it == Actions().end()) {
            return;
        }
        action = std::move(it->second);
        Actions().erase(it);
    }
    action();
}

// Notes the open of a device node and returns the failure armed for `path`, if any.
int NoteOpen(const char* path, int flags) {
    std::lock_guard lock(Mutex());
    if (std::string_view(path).starts_with("/dev/")) {
        FlagLog()[path].push_back(flags);
    }
    const auto it = Failures().find(path);
    return it == Failures().end() ? 0 : it->second;
}

using OpenFunction = int (*)(const char*, int, ...);

int ForwardOpen(const char* name, const char* path, int flags, va_list arguments) {
    if (path != nullptr) {
        RunArmedAction(path);
    }
    const int error = path != nullptr ? NoteOpen(path, flags) : 0;
    if (error != 0) {
        errno = error;
        return -1;
    }
    // The next definition is umockdev's preload, which redirects to the testbed.
    const auto function = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return function(path, flags, va_arg(arguments, mode_t));
    }
    return function(path, flags);
}

}  // namespace

void FailOpen(const std::string& node, int error) {
    std::lock_guard lock(Mutex());
    Failures()[node] = error;
}

void BeforeOpen(const std::string& node, std::function<void()> action) {
    std::lock_guard lock(Mutex());
    Actions()[node] = std::move(action);
}

std::vector<int> OpenFlags(const std::string& node) {
    std::lock_guard lock(Mutex());
    const auto it = FlagLog().find(node);
    return it == FlagLog().end() ? std::vector<int>{} : it->second;
}

void ClearOpenFailures() {
    std::lock_guard lock(Mutex());
    Failures().clear();
    FlagLog().clear();
    Actions().clear();
}

}  // namespace parvo::linux_platform::test

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = parvo::linux_platform::test::ForwardOpen("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int fd = parvo::linux_platform::test::ForwardOpen("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}
