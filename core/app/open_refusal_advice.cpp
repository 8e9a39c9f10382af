#include "app/open_refusal_advice.h"

namespace parvo {

std::string OpenRefusalAdvice(const OpenFailure& failure) {
    switch (failure.error) {
        case OpenError::PermissionDenied:
            return std::string(kPermissionRefusedText);
        case OpenError::Busy:
            return std::string(kStickHeldText);
        case OpenError::Mounted: {
            std::string text = "The stick's volume at " + failure.mountPoint +
                               " is in use and could not be unmounted";
            text += failure.reason.empty() ? "." : ": " + failure.reason;
            if (text.back() != '.') {
                text += '.';
            }
            text +=
                "\r\n\r\nNothing was sent to the stick. Close every file and window open on "
                "the volume, or eject it in the file manager, then press Update F/W again.";
            return text;
        }
        case OpenError::None:
        case OpenError::NotFound:
        case OpenError::Other:
            break;
    }
    return {};
}

}  // namespace parvo
