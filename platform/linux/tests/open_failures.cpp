#include "open_failures.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace parvo::linux_platform::test {

namespace {

std::mutex& Mutex() {
    static auto* mutex = new std::mutex;  // close(2) may come from other threads at exit
    return *mutex;
}

std::map<std::string, int>& Failures() {
    static std::map<std::string, int> failures;
    return failures;
}

std::map<std::string, std::vector<int>>& FlagLog() {
    static std::map<std::string, std::vector<int>> log;
    return log;
}

// Descriptors open on device nodes, to play the kernel's exclusive opens: umockdev's nodes
// are plain files and sockets that any number of opens share. Never destroyed, since other
// threads may still close descriptors while the process exits.
struct Holder {
    std::string node;
    ino_t file = 0;  // the node's file: a disk that took a departed one's name has another
    bool exclusive = false;
};

std::map<int, Holder>& Holders() {
    static auto* holders = new std::map<int, Holder>;
    return *holders;
}

ino_t FileOf(const char* node) {
    struct stat status {};
    return ::stat(node, &status) == 0 ? status.st_ino : 0;
}

// EBUSY where the kernel gives it to an O_NONBLOCK open: an sg node takes no open beside
// an O_EXCL one, and a block node no second O_EXCL one. A departed disk's descriptor holds
// nothing of the disk that took its names.
int ExclusiveConflict(const char* node, int flags) {
    const bool generic = std::string_view(node).starts_with("/dev/sg");
    const bool exclusive = (flags & O_EXCL) != 0;
    const ino_t file = FileOf(node);
    for (const auto& [fd, holder] : Holders()) {
        if (holder.node == node && holder.file == file &&
            (generic ? exclusive || holder.exclusive : exclusive && holder.exclusive)) {
            return EBUSY;
        }
    }
    return 0;
}

// Closes held by HoldCloses, and the closes that have returned.
std::condition_variable& HoldsChanged() {
    static auto* changed = new std::condition_variable;
    return *changed;
}

std::set<std::string>& HeldNodes() {
    static auto* held = new std::set<std::string>;
    return *held;
}

std::map<std::string, int>& ClosesReturned() {
    static auto* returned = new std::map<std::string, int>;
    return *returned;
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
    if (!std::string_view(path).starts_with("/dev/")) {
        return 0;
    }
    FlagLog()[path].push_back(flags);
    const auto it = Failures().find(path);
    return it != Failures().end() ? it->second : ExclusiveConflict(path, flags);
}

void NoteHolder(const char* path, int flags, int fd) {
    if (fd >= 0 && std::string_view(path).starts_with("/dev/")) {
        std::lock_guard lock(Mutex());
        Holders()[fd] = {path, FileOf(path), (flags & O_EXCL) != 0};
    }
}

using OpenFunction = int (*)(const char*, int, ...);

bool NeedsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t ModeArgument(int flags, va_list arguments) {
    return NeedsMode(flags) ? va_arg(arguments, mode_t) : 0;
}

// `mode` is read only when the flags call for one.
int ForwardOpen(const char* name, const char* path, int flags, mode_t mode) {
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
    const int fd = NeedsMode(flags) ? function(path, flags, mode) : function(path, flags);
    if (path != nullptr) {
        NoteHolder(path, flags, fd);
    }
    return fd;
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
    HeldNodes().clear();
    ClosesReturned().clear();
    HoldsChanged().notify_all();
}

void HoldCloses(const std::string& node) {
    std::lock_guard lock(Mutex());
    HeldNodes().insert(node);
}

void ReleaseCloses() {
    std::lock_guard lock(Mutex());
    HeldNodes().clear();
    HoldsChanged().notify_all();
}

int ClosesDone(const std::string& node) {
    std::lock_guard lock(Mutex());
    const auto it = ClosesReturned().find(node);
    return it == ClosesReturned().end() ? 0 : it->second;
}

}  // namespace parvo::linux_platform::test

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = parvo::linux_platform::test::ModeArgument(flags, arguments);
    va_end(arguments);
    return parvo::linux_platform::test::ForwardOpen("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = parvo::linux_platform::test::ModeArgument(flags, arguments);
    va_end(arguments);
    return parvo::linux_platform::test::ForwardOpen("open64", path, flags, mode);
}

// With _FORTIFY_SOURCE (Debian's build flags), an open whose flags the compiler cannot see
// calls glibc's checking entry points instead; they take no mode.
extern "C" int __open_2(const char* path, int flags) {
    return parvo::linux_platform::test::ForwardOpen("__open_2", path, flags, 0);
}

extern "C" int __open64_2(const char* path, int flags) {
    return parvo::linux_platform::test::ForwardOpen("__open64_2", path, flags, 0);
}

namespace parvo::linux_platform::test {

namespace {

std::atomic<bool>& SgIoSignalsBlocked() {
    static std::atomic<bool> blocked{false};
    return blocked;
}

}  // namespace

bool SignalsBlockedAtLastSgIo() {
    return SgIoSignalsBlocked().load();
}

}  // namespace parvo::linux_platform::test

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == SG_IO) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        bool all = true;
        for (int signal = 1; signal < 32; ++signal) {  // the standard signals
            if (signal != SIGKILL && signal != SIGSTOP && sigismember(&mask, signal) != 1) {
                all = false;
            }
        }
        parvo::linux_platform::test::SgIoSignalsBlocked() = all;
    }
    using IoctlFunction = int (*)(int, unsigned long, ...);
    static const auto function = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return function(fd, request, argument);
}

extern "C" int close(int fd) {
    using namespace parvo::linux_platform::test;
    std::string node;
    {
        std::unique_lock lock(Mutex());
        const auto holder = Holders().find(fd);
        if (holder != Holders().end()) {
            node = holder->second.node;
            HoldsChanged().wait_for(lock, std::chrono::seconds(10),
                                    [&] { return !HeldNodes().contains(node); });
            Holders().erase(fd);
        }
    }
    using CloseFunction = int (*)(int);
    static const auto function = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    const int result = function(fd);
    if (!node.empty()) {
        std::lock_guard lock(Mutex());
        ++ClosesReturned()[node];
    }
    return result;
}
