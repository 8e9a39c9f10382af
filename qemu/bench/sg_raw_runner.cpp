/*
 * Runs sg_raw as a child under the preload library, which appends one line per SG_IO call to a
 * temporary file named in PARVO_SGIO_CLOCK. The parent waits for the child, then reads that file
 * back. The process figure is the span from before fork to after waitpid, and the ioctl figure
 * comes from the one line's nanoseconds. After mkstemp succeeds, every return path unlinks the
 * file.
 */
#include "sg_raw_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "samples.h"

namespace parvo::figures {

std::optional<SgRawCall> RunSgRaw(const std::string& sgRaw, const std::string& preload,
                                  const std::string& node, std::span<const std::uint8_t> cdb,
                                  const std::string& dataFile, std::uint32_t length,
                                  std::string& error) {
    char clockPath[] = "/tmp/parvo-sgio-clock.XXXXXX";
    // mkstemp replaces the X's in clockPath in place, so the same buffer then names the file in
    // the child's environment. The descriptor is closed because the preload opens the path itself,
    // in append mode.
    const int clockFd = ::mkstemp(clockPath);
    if (clockFd < 0) {
        error = "no file for the SG_IO clock";
        return std::nullopt;
    }
    ::close(clockFd);

    std::vector<std::string> words = {sgRaw, "--nosense", "--send=" + std::to_string(length),
                                      "--infile=" + dataFile, node};
    // Each CDB byte becomes its own two-digit hex word after the node; 0x2a becomes "2a".
    for (std::uint8_t byte : cdb) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        words.emplace_back(hex);
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string preloadEnv = "LD_PRELOAD=" + preload;
    const std::string clockEnv = std::string("PARVO_SGIO_CLOCK=") + clockPath;
    // These two variables are the child's whole environment; none of the parent's is passed on.
    char* envp[] = {const_cast<char*>(preloadEnv.c_str()), const_cast<char*>(clockEnv.c_str()),
                    nullptr};

    const auto begun = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only stdout goes to /dev/null; sg_raw's stderr stays the parent's.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::execve(sgRaw.c_str(), argv.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        ::unlink(clockPath);
        error = "sg_raw could not be run";
        return std::nullopt;
    }
    const double process = Milliseconds(Clock::now() - begun);

    // The file is read and unlinked before the exit status is checked, so a failed run leaves no
    // file behind.
    std::ifstream clock(clockPath);
    std::vector<std::string> calls;
    for (std::string line; std::getline(clock, line);) {
        calls.push_back(line);
    }
    ::unlink(clockPath);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "sg_raw ended with status " + std::to_string(status);
        return std::nullopt;
    }
    // No line means no SG_IO call was recorded.
    if (calls.size() != 1) {
        error = "sg_raw made " + std::to_string(calls.size()) + " SG_IO calls, not one";
        return std::nullopt;
    }
    std::istringstream fields(calls.front());
    std::string word;
    long long nanoseconds = 0;
    // The -1 defaults make a short or malformed line fail the check below.
    int result = -1, scsiStatus = -1, host = -1, driver = -1, residue = -1;
    fields >> word >> nanoseconds >> result >> scsiStatus >> host >> driver >> residue;
    if (word != "sgio" || result != 0 || scsiStatus != 0 || host != 0 || driver != 0 ||
        residue != 0) {
        error = "sg_raw's call was not answered GOOD with its whole data phase: " + calls.front();
        return std::nullopt;
    }
    // Nanoseconds to milliseconds: 2500000 ns gives 2.5 ms.
    return SgRawCall{static_cast<double>(nanoseconds) / 1e6, process};
}

}  // namespace parvo::figures
