/*
 * Builds, rebinds and tears down a configfs USB gadget with one FunctionFS function. Create makes
 * the gadget directory, its strings, one configuration and the function, links the function into
 * the configuration and mounts functionfs for the endpoint files. Bind and Unbind write the UDC
 * attribute to attach or detach the gadget, and SetIdentity rewrites vendor, product and serial
 * between them. Remove undoes Create in reverse order and also runs from the destructor, using
 * created_, mounted_ and the bound UDC to know what is left to undo.
 */
#include "usb_gadget.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace parvo::gadget {
namespace {

// Flushing before the check makes a write the kernel rejects show up as a failed stream here
// rather than unnoticed in the destructor.
bool WriteAttribute(const std::string& path, const std::string& value, std::string& error) {
    std::ofstream out(path);
    out << value;
    out.flush();
    if (!out) {
        error = "cannot write \"" + value + "\" to " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool MakeDir(const std::string& path, std::string& error) {
    // EEXIST counts as success, so Create can run over directories that already exist.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    // Hex4(0x0A81) gives "0x0a81", six characters plus the terminator, inside the 8-byte buffer.
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

}  // namespace

UsbGadget::~UsbGadget() {
    Remove();
}

bool UsbGadget::Create(const GadgetIdentity& identity, std::string& error) {
    const std::string dir = Dir();
    // Set before any step so that a Create failing halfway still lets Remove clear away the parts
    // it did make.
    created_ = true;
    if (!MakeDir(dir, error) || !WriteAttribute(dir + "/bcdUSB", "0x0200", error) ||
        !WriteAttribute(dir + "/bcdDevice", "0x0100", error) ||
        !MakeDir(dir + "/strings/0x409", error) ||
        !WriteAttribute(dir + "/strings/0x409/manufacturer", "N-TORVA", error) ||
        !WriteAttribute(dir + "/strings/0x409/product", "Parvo USB flash stick", error) ||
        !SetIdentity(identity, error) || !MakeDir(dir + "/configs/c.1", error) ||
        !WriteAttribute(dir + "/configs/c.1/MaxPower", "100", error) ||
        !MakeDir(dir + "/configs/c.1/strings/0x409", error) ||
        !WriteAttribute(dir + "/configs/c.1/strings/0x409/configuration", "Mass storage", error) ||
        !MakeDir(dir + "/functions/ffs." + name_, error)) {
        return false;
    }
    const std::string link = dir + "/configs/c.1/ffs." + name_;
    // An existing link is accepted, as MakeDir accepts an existing directory.
    if (symlink((dir + "/functions/ffs." + name_).c_str(), link.c_str()) != 0 && errno != EEXIST) {
        error =
            "cannot link the function into the configuration: " + std::string(std::strerror(errno));
        return false;
    }
    const std::string mountPoint = FunctionFsMount();
    if (!MakeDir(mountPoint, error)) {
        return false;
    }
    // The source name must match the ffs.<name> function directory for functionfs to attach to
    // that instance.
    if (mount(name_.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) != 0) {
        error = "cannot mount functionfs at " + mountPoint + ": " + std::strerror(errno);
        return false;
    }
    // Only after a successful mount does Remove try to unmount and delete the mount point.
    mounted_ = true;
    return true;
}

bool UsbGadget::SetIdentity(const GadgetIdentity& identity, std::string& error) {
    const std::string dir = Dir();
    return WriteAttribute(dir + "/idVendor", Hex4(identity.vendorId), error) &&
           WriteAttribute(dir + "/idProduct", Hex4(identity.productId), error) &&
           WriteAttribute(dir + "/strings/0x409/serialnumber", identity.serial, error);
}

bool UsbGadget::Bind(const std::string& udc, std::string& error) {
    if (!WriteAttribute(Dir() + "/UDC", udc, error)) {
        return false;
    }
    // Recorded only after the kernel accepted the write, so a failed bind leaves the gadget
    // counted as unbound.
    boundUdc_ = udc;
    return true;
}

bool UsbGadget::Unbind(std::string& error) {
    // An empty line detaches the gadget: the host sees the device disconnect.
    if (!WriteAttribute(Dir() + "/UDC", "\n", error)) {
        return false;
    }
    boundUdc_.clear();
    return true;
}

void UsbGadget::Remove() {
    // Remove runs from Stop and again from the destructor; the cleared flag makes the second call
    // do nothing.
    if (!created_) {
        return;
    }
    std::string ignored;
    if (bound()) {
        Unbind(ignored);
    }
    const std::string dir = Dir();
    if (mounted_) {
        umount(FunctionFsMount().c_str());
        rmdir(FunctionFsMount().c_str());
        mounted_ = false;
    }
    // The configfs entries go in the reverse of the order Create made them: link, configuration
    // strings, configuration, function, gadget strings, gadget.
    unlink((dir + "/configs/c.1/ffs." + name_).c_str());
    rmdir((dir + "/configs/c.1/strings/0x409").c_str());
    rmdir((dir + "/configs/c.1").c_str());
    rmdir((dir + "/functions/ffs." + name_).c_str());
    rmdir((dir + "/strings/0x409").c_str());
    // Failures of these calls are ignored, and created_ is cleared regardless.
    rmdir(dir.c_str());
    created_ = false;
}

}  // namespace parvo::gadget
