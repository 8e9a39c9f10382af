// Sends one harmless vendor command (read the EF64 header record, 64 bytes in) through
// SG_IO on the node given, as whoever runs it, and says what the kernel made of it.
// Exit status: 0 the command completed, 2 the kernel refused it (EPERM), 1 otherwise.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NODE\n", argv[0]);
        return 1;
    }
    const char* node = argv[1];
    const int fd = open(node, O_RDWR);
    if (fd < 0) {
        std::printf("%s: open failed: %s\n", node, std::strerror(errno));
        return 1;
    }
    std::uint8_t cdb[16] = {0xFF, 0xA0, 0x04};
    std::uint8_t data[64] = {};
    std::uint8_t sense[96] = {};
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.cmd_len = sizeof cdb;
    request.cmdp = cdb;
    request.dxfer_len = sizeof data;
    request.dxferp = data;
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.timeout = 30000;
    const int result = ioctl(fd, SG_IO, &request);
    const int error = errno;
    close(fd);
    if (result != 0) {
        std::printf("%s: SG_IO refused: %s\n", node,
                    error == EPERM ? "EPERM" : std::strerror(error));
        return error == EPERM ? 2 : 1;
    }
    std::printf("%s: SG_IO completed: status 0x%x host 0x%x driver 0x%x\n", node, request.status,
                request.host_status, request.driver_status);
    return 0;
}
