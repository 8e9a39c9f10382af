#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace parvo::figures {

// Plugs the stick in and pulls it out. The stick is a gadget program that needs root
// (configfs, FunctionFS) while the tool must be measured as the ordinary user it runs as:
// a child process keeps root and starts or ends the stick program when asked, and the
// benchmark then gives up root for good.
class StickConductor {
  public:
    // `program` is the stick; its output is appended to `log`. Call as root.
    StickConductor(std::string program, std::string log);
    ~StickConductor();
    StickConductor(const StickConductor&) = delete;
    StickConductor& operator=(const StickConductor&) = delete;

    bool IsRunning() const { return channel_ >= 0; }
    bool plugged() const { return plugged_; }
    // Starts the stick program with `arguments`; false, with `error` set, when it could not.
    bool Plug(const std::vector<std::string>& arguments, std::string& error);
    // Ends the stick program (it unplugs itself on TERM) and waits for it.
    bool Unplug(std::string& error);

  private:
    bool Ask(const std::string& request, std::string& error);

    int channel_ = -1;
    pid_t child_ = -1;
    bool plugged_ = false;
};

// Gives up root for the user `name`: its groups, group and user ID.
bool BecomeUser(const char* name, std::string& error);

}  // namespace parvo::figures
