// Preloaded into another program (sg_raw), it times each SG_IO call that program makes and
// appends one line per call to the file named by PARVO_SGIO_CLOCK:
//   sgio NANOSECONDS RESULT STATUS HOST_STATUS DRIVER_STATUS RESIDUE
// so that its data phase is timed exactly as the benchmark times the tool's, without
// the program's own start and end.
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using IoctlCall = int (*)(int, unsigned long, ...);

long long Nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto next = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl"));
    if (next == nullptr) {
        return -1;
    }
    if (request != SG_IO) {
        return next(fd, request, argument);
    }
    const long long begun = Nanoseconds();
    const int result = next(fd, request, argument);
    const long long took = Nanoseconds() - begun;
    if (const char* path = std::getenv("PARVO_SGIO_CLOCK")) {
        const auto* header = static_cast<const sg_io_hdr_t*>(argument);
        const bool v3 = header->interface_id == 'S';
        const int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            dprintf(out, "sgio %lld %d %d %d %d %d\n", took, result, v3 ? header->status : -1,
                    v3 ? header->host_status : -1, v3 ? header->driver_status : -1,
                    v3 ? header->resid : -1);
            close(out);
        }
    }
    return result;
}
