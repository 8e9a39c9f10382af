// The station's events: a line of any bytes is judged by the schema's check without a
// crash, and any text a stick or the operator may bring (a serial, a port's name, a reason,
// log lines) goes into events that the check accepts, escaped so that it stays one line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "station/station_events.h"

namespace parvo::test {
namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "finding: %s %s\n", what, detail.c_str());
    std::abort();
}

void Accepted(const std::string& event) {
    if (event.find('\n') != std::string::npos) {
        Finding("an event spans lines:", event);
    }
    if (const std::string error = station::CheckEvent(event); !error.empty()) {
        Finding(("the check refuses an event made here: " + error).c_str(), event);
    }
}

}  // namespace
}  // namespace parvo::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parvo;
    const std::string text(reinterpret_cast<const char*>(data), size);
    station::CheckEvent(text);  // must only ever answer

    const auto time = station::WallClock::time_point(std::chrono::milliseconds(size * 7919));
    StickRow row;
    row.port = "1-1." + std::to_string(size % 16);
    row.visit = 1;
    row.present = true;
    row.serial = text;
    row.name = text.substr(0, text.size() / 2);
    row.code = "application";
    row.fileVersion = "100.2.0.0";
    row.plan = static_cast<Plan>(size % 5);
    row.phase = static_cast<Phase>(size % 10);
    row.progress = static_cast<int>(size % 1001);
    row.underWay = true;
    row.status = text;
    row.result = size % 2 == 0 ? Result::Pass : Result::Fail;
    row.reason = text;
    row.ef64After = "100.2.0.0";
    row.lastLines = {text, text.substr(text.size() / 3)};
    station::EventStream stream;
    for (const std::string& event :
         stream.RowChanged(row, kRowFound | kRowResult | kRowVersions | kRowLeft, time)) {
        test::Accepted(event);
    }
    test::Accepted(station::NoteEvent(text, time));
    test::Accepted(station::ErrorEvent(text, time));
    test::Accepted(station::StationStartEvent(text, text, time));
    return 0;
}
