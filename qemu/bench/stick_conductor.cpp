/*
 * A child forked over a Unix socket pair keeps the benchmark's privileges and serves one-line
 * requests. For "plug" it forks and execs the stick program; for "unplug" it sends TERM and reaps
 * it. The parent's Ask writes one request and blocks for one answer line, so requests are strictly
 * one at a time. Closing the parent's end makes the child's read hit end of stream, end any
 * running stick, and exit; the destructor waits for that. BecomeUser then drops the benchmark to a
 * named user and checks that root cannot be regained.
 */
#include "stick_conductor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace parvo::figures {

namespace {

// One line from `fd`, without its newline; false at the end of the stream.
bool ReadLine(int fd, std::string& line) {
    // Reading one byte at a time consumes nothing past the newline, so the next line stays in the
    // socket.
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of stream or an error other than EINTR returns false, even when part of a line has
        // been read.
        if (got <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

bool WriteLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    // A short write counts as failure and is not retried.
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

pid_t StartStick(const std::string& program, const std::string& log,
                 const std::vector<std::string>& arguments) {
    // The parent gets the child's pid, or -1 when fork failed, and Serve reports errno in that
    // case.
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // If the log cannot be opened, the stick keeps the server's stdout and stderr. The dup2 copies
    // have no close-on-exec, so they survive execv.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// TERM, then up to fifteen seconds for the stick to unplug and end; KILL after that.
bool EndStick(pid_t pid) {
    ::kill(pid, SIGTERM);
    // 1500 checks with 10 ms sleeps make the fifteen seconds.
    for (int waited = 0; waited < 1500; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The stick is reaped after KILL too, but false tells the caller TERM was not enough.
    return false;
}

// The child that keeps root: "plug ARG..." and "unplug", one per line, each answered "ok"
// or "error WHY". The stick is ended when the benchmark goes away.
[[noreturn]] void Serve(int channel, const std::string& program, const std::string& log) {
    // -1 means no stick is running; a positive value is the running stick's pid.
    pid_t stick = -1;
    std::string request;
    // The loop ends when the benchmark closes its end of the channel.
    while (ReadLine(channel, request)) {
        std::istringstream words(request);
        std::string verb;
        words >> verb;
        std::string answer = "ok";
        if (verb == "plug") {
            std::vector<std::string> arguments;
            for (std::string word; words >> word;) {
                arguments.push_back(word);
            }
            // A second plug is refused, so at most one stick process runs at a time.
            if (stick > 0) {
                answer = "error the stick is already plugged in";
            } else if ((stick = StartStick(program, log, arguments)) < 0) {
                answer = std::string("error fork: ") + std::strerror(errno);
            }
        } else if (verb == "unplug") {
            if (stick <= 0) {
                answer = "error no stick is plugged in";
            } else if (!EndStick(std::exchange(stick, -1))) {
                answer = "error the stick did not end within 15 s of TERM";
            }
        } else {
            answer = "error unknown request " + verb;
        }
        // An answer that cannot be written means the benchmark is gone, so the server goes on to
        // end the stick.
        if (!WriteLine(channel, answer)) {
            break;
        }
    }
    if (stick > 0) {
        EndStick(stick);
    }
    ::_exit(0);
}

}  // namespace

StickConductor::StickConductor(std::string program, std::string log) {
    int pair[2];
    // On failure channel_ stays -1, so IsRunning is false and Ask reports the conductor gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return;
    }
    child_ = ::fork();
    // The child never returns from Serve, which ends in _exit, so it does not run the rest of this
    // constructor.
    if (child_ == 0) {
        ::close(pair[0]);
        Serve(pair[1], program, log);
    }
    ::close(pair[1]);
    if (child_ < 0) {
        ::close(pair[0]);
        return;
    }
    channel_ = pair[0];
}

StickConductor::~StickConductor() {
    // Only a started child is waited for; without a channel there is none.
    if (channel_ >= 0) {
        ::close(channel_);  // the child ends the stick and itself
        ::waitpid(child_, nullptr, 0);
    }
}

bool StickConductor::Ask(const std::string& request, std::string& error) {
    std::string answer;
    if (channel_ < 0 || !WriteLine(channel_, request) || !ReadLine(channel_, answer)) {
        error = "the stick's conductor is gone";
        return false;
    }
    if (answer != "ok") {
        // "error WHY" yields WHY. An answer with no space gives npos + 1 = 0, which keeps the
        // whole answer.
        error = answer.substr(answer.find(' ') + 1);
        return false;
    }
    return true;
}

bool StickConductor::Plug(const std::vector<std::string>& arguments, std::string& error) {
    std::string request = "plug";
    for (const std::string& argument : arguments) {
        request += " " + argument;
    }
    // plugged_ becomes true only when the child answered "ok".
    plugged_ = Ask(request, error);
    return plugged_;
}

bool StickConductor::Unplug(std::string& error) {
    // plugged_ is cleared before asking, so a failed unplug still leaves plugged() false.
    plugged_ = false;
    return Ask("unplug", error);
}

bool BecomeUser(const char* name, std::string& error) {
    const passwd* user = ::getpwnam(name);
    if (user == nullptr) {
        error = std::string("no user ") + name;
        return false;
    }
    // initgroups and setgid need root, so they must come before setuid gives it up.
    if (::initgroups(name, user->pw_gid) != 0 || ::setgid(user->pw_gid) != 0 ||
        ::setuid(user->pw_uid) != 0) {
        error = std::string("cannot become ") + name + ": " + std::strerror(errno);
        return false;
    }
    // Once the user ID is dropped, setuid(0) must fail; success would mean root can be taken back,
    // and that is reported as an error.
    if (::setuid(0) == 0) {
        error = "root could be taken back";
        return false;
    }
    return true;
}

}  // namespace parvo::figures
