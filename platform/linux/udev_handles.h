/*
 * Wraps libudev's reference-counted handles in std::unique_ptr, so each owned reference is dropped
 * with its matching unref when the pointer leaves scope. One deleter type serves all four handle
 * kinds through overloads. Attribute reads a sysfs attribute as text and also accepts a null
 * device.
 */
#pragma once

#include <libudev.h>

#include <memory>
#include <string>
#include <string_view>

namespace parvo::linux_platform {

struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
};

using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevDeleter>;

// A sysfs attribute as text, or nothing when the device does not have it.
inline const char* Attribute(udev_device* device, const char* name) {
    // A null device gives null here instead of being passed on to libudev.
    return device == nullptr ? nullptr : udev_device_get_sysattr_value(device, name);
}

}  // namespace parvo::linux_platform
