/*
 * Turns each dialog control call into one flushed "KIND: text" line on the output stream and keeps
 * the few values the loop reads back. The picture and the progress are printed only when they
 * differ from the last value shown, and the button only when its enabled state changes. A PASS or
 * FAIL picture is also held in result_ until the loop takes it.
 */
#include "headless_controls.h"

#include <cstdio>

namespace parvo::headless {
namespace {

// Any picture other than PASS or FAIL, idle included, is printed as "idle".
const char* PictureName(Picture picture) {
    switch (picture) {
        case PICTURE_PASS:
            return "PASS";
        case PICTURE_FAIL:
            return "FAIL";
        default:
            return "idle";
    }
}

}  // namespace

void HeadlessControls::Print(const char* kind, std::string_view text) {
    // The "%.*s" with the view's size prints exactly the view's characters, since a string_view
    // need not end in a null.
    std::fprintf(out_, "%s: %.*s\n", kind, static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

void HeadlessControls::LogAppended(std::string_view line) {
    // The core hands the line with its "\r\n"; one stdout line each is enough here.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    Print("LOG", line);
}

void HeadlessControls::LogCleared() {
    Print("EVENT", "log cleared");
}

void HeadlessControls::ShowStatusPicture(Picture picture) {
    // The idle picture is redrawn at every tick without a result; say it once.
    if (picture != shownPicture_) {
        Print("EVENT", std::string("picture ") + PictureName(picture));
        shownPicture_ = picture;
    }
    // Kept even when the picture did not change, so the same PASS shown again after a take is
    // reported once more.
    if (picture == PICTURE_PASS || picture == PICTURE_FAIL) {
        result_ = picture;
    }
}

void HeadlessControls::ShowProgress(int position) {
    // progress_ starts empty, so the first position is always printed, even 0.
    if (progress_ != position) {
        Print("EVENT", "progress " + std::to_string(position));
        progress_ = position;
    }
}

void HeadlessControls::EnableUpdateButton(bool enabled) {
    if (enabled != buttonEnabled_) {
        Print("EVENT", enabled ? "Update F/W enabled" : "Update F/W disabled");
    }
    buttonEnabled_ = enabled;
}

void HeadlessControls::ShowUpdateButtonHint(std::string_view hint) {
    // An empty hint prints nothing.
    if (!hint.empty()) {
        Print("EVENT", "Update F/W hint: " + std::string(hint));
    }
}

void HeadlessControls::ShowFilePath(std::string_view path) {
    Print("EVENT", "file " + std::string(path));
}

void HeadlessControls::ShowMessageBox(std::string_view text) {
    Print("MESSAGE", text);
}

void HeadlessControls::ShowAboutDialog() {
    Print("EVENT", "about dialog");
}

void HeadlessControls::ShowHelpDialog() {
    Print("EVENT", "help dialog");
}

void HeadlessControls::DisableDiagnosticControls() {
    Print("EVENT", "diagnostic controls disabled");
}

void HeadlessControls::StartSupervisionTimer() {
    timerStarted_ = true;
    Print("EVENT", "supervision timer started");
}

}  // namespace parvo::headless
