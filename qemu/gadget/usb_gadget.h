#pragma once

#include <cstdint>
#include <string>

namespace parvo::gadget {

// How the stick shows itself on the bus; it changes when the stick restarts into other code.
struct GadgetIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;
};

// A configfs gadget with one configuration and one FunctionFS function. Binding it to a
// UDC plugs the stick in; unbinding pulls it out.
class UsbGadget {
  public:
    explicit UsbGadget(std::string name) : name_(std::move(name)) {}
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    // Makes the gadget and mounts its FunctionFS instance at FunctionFsMount().
    bool Create(const GadgetIdentity& identity, std::string& error);
    bool SetIdentity(const GadgetIdentity& identity, std::string& error);
    bool Bind(const std::string& udc, std::string& error);
    bool Unbind(std::string& error);
    bool bound() const { return !boundUdc_.empty(); }
    std::string FunctionFsMount() const { return "/dev/ffs-" + name_; }
    // Unbinds, unmounts and removes what Create made; safe to call more than once.
    void Remove();

  private:
    std::string Dir() const { return "/sys/kernel/config/usb_gadget/" + name_; }

    std::string name_;
    std::string boundUdc_;
    bool created_ = false;
    bool mounted_ = false;
};

}  // namespace parvo::gadget
