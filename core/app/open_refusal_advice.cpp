/*
 * Turns a refused open into advice for the operator. A refused permission or a busy stick takes
 * the platform's words as they are, while a mounted volume or a held stick gets a composed message
 * whose system-supplied parts pass through ShownText and whose reason Because ends. Refusals that
 * need no act of the operator yield an empty string, which callers read as nothing to tell.
 */
#include "app/open_refusal_advice.h"

#include "ports/shown_text.h"

namespace parvo {

namespace {

// ": reason." or ".", the sentence ended once whatever the system's reason ends with.
std::string Because(const std::string& reason) {
    // An empty reason gives just "."; otherwise ": " and the shown reason, with a period added
    // only if the shown text does not already end in one.
    std::string text = reason.empty() ? "." : ": " + ShownText(reason);
    if (text.back() != '.') {
        text += '.';
    }
    return text;
}

}  // namespace

std::string OpenRefusalAdvice(const OpenFailure& failure, const OpenRefusalWords& words) {
    switch (failure.error) {
        case OpenError::PermissionDenied:
            return std::string(words.permissionDenied);
        case OpenError::Busy:
            return std::string(words.busy);
        case OpenError::Mounted:
            // Mount points, labels and the system's messages may hold line breaks and
            // markup of anyone's choosing: shown escaped.
            return "The stick's volume at " + ShownText(failure.mountPoint) +
                   " is in use and could not be unmounted" + Because(failure.reason) +
                   "\r\n\r\nNothing was sent to the stick. Close every file and window open on "
                   "the volume, or eject it in the file manager, then press Update F/W again.";
        case OpenError::Held:
            // An empty holder means the holder could not be learned, so the message says so
            // instead of naming nobody.
            if (failure.holder.empty()) {
                return "What holds the stick could not be found out" + Because(failure.reason) +
                       "\r\n\r\nNothing was sent to the stick: it is not taken while anything "
                       "may still use it. Press Update F/W again; should this stay, tell the "
                       "support desk.";
            }
            return "The stick is held by " + ShownText(failure.holder) +
                   " and could not be released" + Because(failure.reason) +
                   "\r\n\r\nNothing was sent to the stick. Once that no longer holds it (eject "
                   "the stick's volumes in the file manager, or release it in a disk utility), "
                   "press Update F/W again.";
        case OpenError::None:
        case OpenError::NotFound:
        case OpenError::Other:
            break;
    }
    return {};
}

}  // namespace parvo
