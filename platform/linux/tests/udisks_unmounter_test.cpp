/*
 * Tests UdisksUnmounter against a fake udisks2 served on a dbus-daemon that the test starts
 * itself. PrivateBus spawns the daemon and reads back its address. FakeUdisks joins that bus from
 * its own thread, serves the Manager, Filesystem, Encrypted and Loop interfaces, and notes each
 * call as a line of text. Each test builds an unmounter on the same address, asks it to unmount,
 * lock or delete, and compares the outcome and the noted calls. The bus must be declared before
 * the fake so that it outlives it.
 */
#include "udisks_unmounter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The environment is copied from here for the daemon, less LD_PRELOAD.
extern char** environ;

namespace parvo::linux_platform::test {
namespace {

// A message bus of the test's own: dbus-daemon with the session configuration, in a child
// that ends with the test.
class PrivateBus {
  public:
    PrivateBus() {
        // O_CLOEXEC keeps both ends out of the daemon; only the dup2 copy at descriptor 3 survives
        // exec, because a dup2 target never carries the close-on-exec flag.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With --print-address=3 the daemon writes its address, ended by a newline, to the
        // descriptor this action sets up.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
        char* arguments[] = {
            const_cast<char*>("dbus-daemon"),       const_cast<char*>("--session"),
            const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
            const_cast<char*>("--print-address=3"), nullptr};
        // The daemon needs none of umockdev's redirections.
        std::vector<char*> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // 11 is the length of "LD_PRELOAD=", so only that variable's own entry is dropped.
            if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) {
                environment.push_back(*variable);
            }
        }
        // posix_spawnp needs a null-terminated environment, as it does the argument list.
        environment.push_back(nullptr);
        // posix_spawnp searches PATH and reports failure through its return value, not errno.
        const int spawned =
            posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, arguments, environment.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("dbus-daemon could not be started");
        }
        // The parent has closed its write end, so if the daemon exits without printing, read
        // returns 0 and the loop ends instead of blocking.
        char c = 0;
        // Collects one line byte by byte; the newline itself is left out of address_.
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        ::close(pipeFds[0]);
        // A constructor that throws runs no destructor, so the child is stopped here or it would
        // outlive the test.
        if (address_.empty()) {
            Stop();
            throw std::runtime_error("dbus-daemon gave no address");
        }
    }
    ~PrivateBus() { Stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    // Setting pid_ to -1 makes a second call do nothing, so the constructor's call and the
    // destructor's never signal or reap the same child twice.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string address_;
};

// The fake serves both Filesystem and Encrypted at kStickObject, and Loop at kLoopObject.
constexpr const char* kStickObject = "/org/freedesktop/UDisks2/block_devices/sdb1";
constexpr const char* kLoopObject = "/org/freedesktop/UDisks2/block_devices/loop0";

// udisks2's stand-in on the private bus, served by a thread of its own: the Manager's
// ResolveDevice knows /dev/sdb1 (a filesystem and an encrypted device) and /dev/loop0 (a
// loop device) only, and each method answers as told. Each call is noted as a line of text
// with the options it carried.
class FakeUdisks {
  public:
    // A default Behaviour serves ResolveDevice and lets every release succeed.
    struct Behaviour {
        bool resolveDevice = true;  // false: an udisks2 older than ResolveDevice
        std::string errorName;      // empty: the method succeeds
        std::string errorMessage;
    };

    // get() blocks until Serve reports whether it connected and registered everything, so a
    // constructed fake is already reachable by name.
    FakeUdisks(const std::string& address, Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        std::promise<bool> ready;
        std::future<bool> started = ready.get_future();
        thread_ = std::thread([this, address, &ready] { Serve(address, ready); });
        // Serve returns at once after reporting failure; it must be joined before the throw,
        // because destroying a joinable std::thread calls std::terminate.
        if (!started.get()) {
            thread_.join();
            throw std::runtime_error("the fake udisks2 did not start");
        }
    }
    ~FakeUdisks() {
        // The serving loop wakes at least every 20 ms, so the join waits at most about that long.
        stop_ = true;
        thread_.join();
    }
    FakeUdisks(const FakeUdisks&) = delete;
    FakeUdisks& operator=(const FakeUdisks&) = delete;

    // Returns a copy under the lock, since the serving thread may append while the test reads.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // An a{sv} of options as text, "{auth.no_user_interaction=true}": booleans and strings
    // by value, anything else by its type.
    static std::string Options(sd_bus_message* message) {
        std::string text;
        // An unbalanced enter and exit would leave the message at the wrong place for the next
        // read; the closing exit is at the end.
        sd_bus_message_enter_container(message, 'a', "{sv}");
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(message, "s", &key);
            const char* type = nullptr;
            // For a variant, peek reports the signature of its contents, such as "b" or "s".
            sd_bus_message_peek_type(message, nullptr, &type);
            std::string value = type != nullptr ? type : "?";
            int flag = 0;
            const char* string = nullptr;
            if (value == "b" && sd_bus_message_read(message, "v", "b", &flag) > 0) {
                value = flag ? "true" : "false";
            } else if (value == "s" && sd_bus_message_read(message, "v", "s", &string) > 0) {
                value = string;
            } else {
                // Values of other types are skipped so the next entry is read from its start.
                sd_bus_message_skip(message, "v");
            }
            // For two entries a=true and b=x the text becomes "a=true,b=x", with no comma before
            // the first.
            text += std::string(text.empty() ? "" : ",") + key + "=" + value;
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        return "{" + text + "}";
    }

    static int OnResolveDevice(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<FakeUdisks*>(data);
        // ResolveDevice carries two a{sv}; the first Options call consumes the device spec and the
        // second the options, giving lines such as "ResolveDevice {path=/dev/sdb1} options={}".
        const std::string asked = Options(message);
        self.Note("ResolveDevice " + asked + " options=" + Options(message));
        // Only a spec holding exactly that one key and value matches; any other yields an empty
        // array, which the tests expect the unmounter to report as an unknown device.
        if (asked == "{path=/dev/sdb1}") {
            // For "ao" the element count comes first, then the paths.
            return sd_bus_reply_method_return(message, "ao", 1, kStickObject);
        }
        if (asked == "{path=/dev/loop0}") {
            return sd_bus_reply_method_return(message, "ao", 1, kLoopObject);
        }
        return sd_bus_reply_method_return(message, "ao", 0);
    }

    // Unmount, Lock and Delete share this handler; the member name in the noted line tells them
    // apart.
    static int OnRelease(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<FakeUdisks*>(data);
        const std::string options = Options(message);
        self.Note(std::string(sd_bus_message_get_member(message)) + " " +
                  sd_bus_message_get_path(message) + " options=" + options + " interactive=" +
                  std::to_string(sd_bus_message_get_allow_interactive_authorization(message)));
        // With errorName set, every release fails with that D-Bus error, whose message the tests
        // expect back as the reason.
        if (!self.behaviour_.errorName.empty()) {
            return sd_bus_reply_method_errorf(message, self.behaviour_.errorName.c_str(), "%s",
                                              self.behaviour_.errorMessage.c_str());
        }
        return sd_bus_reply_method_return(message, "");
    }

    void Note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    void Serve(const std::string& address, std::promise<bool>& ready) {
        // The tables are static because sd_bus keeps pointers to them as long as the objects stay
        // registered.
        static const sd_bus_vtable kManager[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", OnResolveDevice,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        // The Manager object still exists for an udisks2 without ResolveDevice; it just lacks the
        // method.
        static const sd_bus_vtable kOldManager[] = {SD_BUS_VTABLE_START(0),
                                                    SD_BUS_PROPERTY("Version", "s", nullptr, 0, 0),
                                                    SD_BUS_VTABLE_END};
        static const sd_bus_vtable kFilesystem[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Unmount", "a{sv}", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable kEncrypted[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Lock", "a{sv}", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        static const sd_bus_vtable kLoop[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Delete", "a{sv}", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END};
        sd_bus* bus = nullptr;
        // The chain stops at the first failure. The bus-client flag makes sd_bus_start register
        // with the daemon, and the name is requested last so that no client can reach it before
        // every object is in place.
        const bool started =
            sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
            sd_bus_add_object_vtable(
                bus, nullptr, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                behaviour_.resolveDevice ? kManager : kOldManager, this) >= 0 &&
            sd_bus_add_object_vtable(bus, nullptr, kStickObject,
                                     "org.freedesktop.UDisks2.Filesystem", kFilesystem,
                                     this) >= 0 &&
            sd_bus_add_object_vtable(bus, nullptr, kStickObject,
                                     "org.freedesktop.UDisks2.Encrypted", kEncrypted, this) >= 0 &&
            sd_bus_add_object_vtable(bus, nullptr, kLoopObject, "org.freedesktop.UDisks2.Loop",
                                     kLoop, this) >= 0 &&
            sd_bus_request_name(bus, "org.freedesktop.UDisks2", 0) >= 0;
        // Set on failure too, or the constructor would wait forever.
        ready.set_value(started);
        // If the fake failed to start, the loop is skipped and the bus is only released.
        while (started && !stop_) {
            // Negative means the connection is broken; zero means nothing was pending, so the
            // thread waits up to 20 ms (the timeout is in microseconds) and then checks stop_
            // again.
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) {
                break;
            }
            if (processed == 0) {
                sd_bus_wait(bus, 20'000);
            }
        }
        sd_bus_flush_close_unref(bus);
    }

    Behaviour behaviour_;
    std::thread thread_;
    // Atomic because the destructor writes it on the test's thread while Serve reads it on its
    // own.
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST(UdisksUnmounter, UnmountsThroughUdisks2AndSaysWhyNot) {
    struct Case {
        const char* name;
        FakeUdisks::Behaviour behaviour;
        std::string device;
        bool unmounted;
        std::string reason;
        std::vector<std::string> calls;
    };
    // ResolveDevice is expected to be asked with empty options, whatever the prompt setting.
    const std::string resolve = "ResolveDevice {path=/dev/sdb1} options={}";
    // AuthenticationPrompt::Never is expected to show as the option set to true and the header
    // flag cleared.
    const std::string unmount = std::string("Unmount ") + kStickObject +
                                " options={auth.no_user_interaction=true}" + " interactive=0";
    // Without ResolveDevice only the Unmount call is expected: the object path is built from the
    // node's name. For an unknown device, nothing after the resolve call is expected.
    const Case cases[] = {
        {"unmounted", {}, "/dev/sdb1", true, "", {resolve, unmount}},
        {"files open on it",
         {true, "org.freedesktop.UDisks2.Error.DeviceBusy",
          "Error unmounting /dev/sdb1: target is busy"},
         "/dev/sdb1",
         false,
         "Error unmounting /dev/sdb1: target is busy",
         {resolve, unmount}},
        {"authorisation refused",
         {true, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
          "Not authorized to perform operation"},
         "/dev/sdb1",
         false,
         "Not authorized to perform operation",
         {resolve, unmount}},
        // Before ResolveDevice, udisks2's objects are found by the node's name.
        {"udisks2 without ResolveDevice", {false, "", ""}, "/dev/sdb1", true, "", {unmount}},
        {"a device udisks2 does not know",
         {},
         "/dev/sdc1",
         false,
         "udisks2 knows no block device /dev/sdc1",
         {"ResolveDevice {path=/dev/sdc1} options={}"}},
    };
    PrivateBus bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's fake is destroyed at the end of its iteration, closing its connection before
        // the next one asks for the name.
        FakeUdisks udisks(bus.address(), c.behaviour);
        UdisksUnmounter unmounter(AuthenticationPrompt::Never, bus.address(),
                                  std::chrono::seconds(10));
        // The fake looks only at the device; the second field plays no part in what it answers.
        const UnmountOutcome outcome = unmounter.Unmount({c.device, "/media/ann/STICK"});
        EXPECT_EQ(outcome.unmounted, c.unmounted);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_EQ(udisks.Calls(), c.calls);
    }
}

// udisks2 lets polkit ask the operator (through the session's authentication agent) unless
// the options say auth.no_user_interaction: the desk's window lets it ask, a program with no
// one at the desk says so, and every release carries the choice. The header's flag follows
// it, though udisks2 reads only the option.
TEST(UdisksUnmounter, EveryReleaseSaysWhetherPolkitMayAskTheOperator) {
    struct Case {
        const char* name;
        AuthenticationPrompt prompt;
        std::string choice;
    };
    const Case cases[] = {
        {"the desk's window", AuthenticationPrompt::Allowed,
         "options={auth.no_user_interaction=false} interactive=1"},
        {"nobody at the desk", AuthenticationPrompt::Never,
         "options={auth.no_user_interaction=true} interactive=0"},
    };
    PrivateBus bus;
    FakeUdisks udisks(bus.address(), {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdisksUnmounter unmounter(c.prompt, bus.address(), std::chrono::seconds(10));
        // One fake serves both cases, so its calls add up; only those made after this count are
        // compared.
        const std::size_t before = udisks.Calls().size();
        EXPECT_TRUE(unmounter.Unmount({"/dev/sdb1", "/media/ann/STICK"}).unmounted);
        EXPECT_TRUE(unmounter.DeleteLoop("/dev/loop0").unmounted);
        EXPECT_TRUE(unmounter.Lock("/dev/sdb1").unmounted);
        const std::vector<std::string> all = udisks.Calls();
        // The count is cast to a signed type for iterator arithmetic.
        const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(calls, (std::vector<std::string>{
                             "ResolveDevice {path=/dev/sdb1} options={}",
                             std::string("Unmount ") + kStickObject + " " + c.choice,
                             "ResolveDevice {path=/dev/loop0} options={}",
                             std::string("Delete ") + kLoopObject + " " + c.choice,
                             "ResolveDevice {path=/dev/sdb1} options={}",
                             std::string("Lock ") + kStickObject + " " + c.choice,
                         }));
    }
}

// Without udisks2, or without a bus, nothing is unmounted and the reason says which.
TEST(UdisksUnmounter, NamesWhatIsMissing) {
    // No fake is started, so nothing owns the udisks2 name on this bus, and the reason is expected
    // to name it.
    PrivateBus bus;
    UdisksUnmounter withoutUdisks(AuthenticationPrompt::Never, bus.address(),
                                  std::chrono::seconds(10));
    const UnmountOutcome noService = withoutUdisks.Unmount({"/dev/sdb1", "/media/ann/STICK"});
    EXPECT_FALSE(noService.unmounted);
    EXPECT_NE(noService.reason.find("org.freedesktop.UDisks2"), std::string::npos)
        << noService.reason;

    // No socket exists at that path, and the reason is expected to end with the system's text for
    // ENOENT.
    UdisksUnmounter withoutBus(AuthenticationPrompt::Never, "unix:path=/nonexistent/bus_socket",
                               std::chrono::seconds(10));
    const UnmountOutcome noBus = withoutBus.Unmount({"/dev/sdb1", "/media/ann/STICK"});
    EXPECT_FALSE(noBus.unmounted);
    EXPECT_EQ(noBus.reason, "the system bus cannot be reached: No such file or directory");
}

TEST(UdisksUnmounter, NamesObjectsAsUdisks2Does) {
    EXPECT_EQ(UdisksBlockObjectPath("sdb1"), "/org/freedesktop/UDisks2/block_devices/sdb1");
    // The cases pair '-' with "_2d" and '_' with "_5f", an underscore followed by the character's
    // code in hex; letters and digits stay as they are.
    EXPECT_EQ(UdisksBlockObjectPath("dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
    EXPECT_EQ(UdisksBlockObjectPath("a_b"), "/org/freedesktop/UDisks2/block_devices/a_5fb");
}

}  // namespace
}  // namespace parvo::linux_platform::test
