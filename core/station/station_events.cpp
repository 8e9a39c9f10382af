/*
 * Builds the station's JSON event lines and checks lines against the event schema. An Object
 * writes schema, time and event first and then appends each field in call order; JsonString
 * escapes every key and text value, and TimeStamp gives the UTC time with milliseconds.
 * EventStream::RowChanged compares a stick row with what it last reported for that port and emits
 * only the events whose values changed, plus those that the change flags force. CheckEvent parses
 * one line with a small Reader, then tests it against Shapes, Words and IsTimeStamp, so the lines
 * built here and the rules checked here must change together.
 */
#include "station/station_events.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

namespace parvo::station {

namespace {

// One event under construction: fields in the order they are added.
class Object {
  public:
    // The text stays open, without a closing brace, so that Raw can keep appending ",key:value";
    // the three leading fields are why every appended field can start with a comma.
    Object(std::string_view event, WallClock::time_point time) {
        text_ = "{\"schema\":" + std::to_string(kEventSchema) +
                ",\"time\":" + JsonString(TimeStamp(time)) + ",\"event\":" + JsonString(event);
    }
    // Only Text and Texts escape their values; Number and Bool write bare JSON literals.
    Object& Text(std::string_view key, std::string_view value) {
        return Raw(key, JsonString(value));
    }
    Object& Number(std::string_view key, long long value) {
        return Raw(key, std::to_string(value));
    }
    Object& Bool(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }
    // A comma goes in only once the list holds more than its "[", so {"a","b"} becomes ["a","b"]
    // and an empty vector becomes [].
    Object& Texts(std::string_view key, const std::vector<std::string>& values) {
        std::string list = "[";
        for (const std::string& value : values) {
            list += (list.size() > 1 ? "," : "") + JsonString(value);
        }
        return Raw(key, list + "]");
    }
    // Done appends the brace to a copy, so the builder itself stays open.
    std::string Done() const { return text_ + "}"; }

  private:
    // The key is escaped but the value is written as given, so every caller must pass text that is
    // already valid JSON.
    Object& Raw(std::string_view key, std::string_view value) {
        text_ += "," + JsonString(key) + ":" + std::string(value);
        return *this;
    }
    std::string text_;
};

// Port, name and serial are the three fields that CheckEvent requires on every event whose shape
// has stick set.
Object StickObject(std::string_view event, const StickRow& row, WallClock::time_point time) {
    Object object(event, time);
    object.Text("port", row.port).Text("name", row.name).Text("serial", row.serial);
    return object;
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text) {
    // The text must not be empty; both callers pass a suffix that starts before the end.
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte's high bits give the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx
    // is 3 and 11110xxx is 4. A stray continuation byte 10xxxxxx, or a lead of F8 or above, gives
    // 0.
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    // A sequence that would run past the end is refused, as are the two-byte leads C0 and C1,
    // which could only encode ASCII in more bytes.
    if (length == 0 || length > text.size() || (length == 2 && lead < 0xC2)) {
        return 0;
    }
    // Each following byte must be a continuation byte. For example, C3 A9 gives 2, but C3 followed
    // by 'A' gives 0.
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// The time is split into whole seconds and the remaining milliseconds; a time 1500 ms past a
// second boundary prints ".500".
std::string TimeStamp(WallClock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
#ifdef _WIN32
    // Both calls fill the caller's own tm instead of a shared static one; note that their argument
    // order differs between the two platforms.
    gmtime_s(&utc, &whole);
#else
    gmtime_r(&whole, &utc);
#endif
    // 96 bytes leaves room beyond the 24 characters of the format in case a field prints wider
    // than its width.
    char text[96];
    // The format matches IsTimeStamp's shape, so CheckEvent accepts what this writes whenever the
    // year has four digits.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis.count()));
    return text;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c >= 0x80) {
            const std::size_t length = Utf8Length(text.substr(i));
            if (length == 0) {
                out += "\\ufffd";
                // Only one byte is skipped, so the next byte is judged on its own. A truncated E2
                // 82 at the end therefore yields two replacements, one for each byte.
                ++i;
                continue;
            }
            out.append(text.substr(i, length));
            // The sequence's full length has already been consumed, so continue skips the shared
            // single-byte step below.
            i += length;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string StationStartEvent(std::string_view file, std::string_view version,
                              WallClock::time_point time) {
    return Object("station", time).Text("file", file).Text("version", version).Done();
}

std::string NoteEvent(std::string_view text, WallClock::time_point time) {
    return Object("note", time).Text("text", text).Done();
}

std::string ErrorEvent(std::string_view message, WallClock::time_point time) {
    return Object("error", time).Text("message", message).Done();
}

// Writes the four counts together with SummaryLine's text of the same summary, in the fields that
// the "summary" shape requires.
std::string SummaryEvent(const Summary& summary, WallClock::time_point time) {
    return Object("summary", time)
        .Number("pass", summary.pass)
        .Number("fail", summary.fail)
        .Number("waiting", summary.waiting)
        .Number("inProgress", summary.inProgress)
        .Text("line", SummaryLine(summary))
        .Done();
}

// Told holds what this stream last reported for the port. An event goes out only when its value
// differs, except that kRowFound, kRowResult and kRowLeft force theirs. Within one call the order
// is always found, plan, phase, progress, status, result, after and then left.
std::vector<std::string> EventStream::RowChanged(const StickRow& row, unsigned changes,
                                                 WallClock::time_point time) {
    std::vector<std::string> events;
    // The first sight of a port creates a default entry; kRowLeft erases it again.
    Told& told = told_[row.port];
    if (changes & kRowFound) {
        // The product ID is printed as lowercase hex, at least four digits wide, so 0x00ff becomes
        // "00ff".
        char product[8];
        std::snprintf(product, sizeof product, "%04x", row.productId);
        events.push_back(StickObject("found", row, time)
                             .Text("code", row.code)
                             .Text("productId", product)
                             .Done());
        // Forgetting what was told makes the new visit report its plan, phase, progress and status
        // afresh, even when they equal those of the stick's previous visit.
        told = Told{};
    }
    // The whole PlanLine is compared, so any change in that line, and not only a change in the
    // plan kind, emits a new plan event.
    const std::string plan = row.plan == Plan::Unknown ? std::string() : row.PlanLine();
    if (!(changes & kRowLeft) && row.plan != Plan::Unknown && plan != told.plan) {
        told.plan = plan;
        events.push_back(StickObject("plan", row, time)
                             .Text("fileVersion", row.fileVersion)
                             .Text("ef64Before", row.ef64Before)
                             .Text("ef32Before", row.ef32Before)
                             .Text("plan", PlanText(row.plan))
                             .Bool("needsConfirmation", row.needsConfirmation)
                             .Done());
    }
    // A row whose visit is 0 emits no phase events, nor does a row that is leaving.
    if (!(changes & kRowLeft) && row.visit != 0 && row.phase != told.phase) {
        told.phase = row.phase;
        events.push_back(StickObject("phase", row, time)
                             .Text("phase", PhaseText(row.phase))
                             .Text("status", row.status)
                             .Done());
    }
    // Only a change in progress / 10 counts: 530 through 539 all give 53, so a run of small steps
    // emits at most one event per step of ten.
    const int percent = row.progress / 10;
    if (row.underWay && percent != told.percent) {
        told.percent = percent;
        events.push_back(StickObject("progress", row, time).Number("percent", percent).Done());
    }
    // The told status is updated even when the new status is empty, so a later return to an
    // earlier text is reported again; an empty status itself emits no event.
    if (row.status != told.status) {
        told.status = row.status;
        if (!row.status.empty()) {
            events.push_back(StickObject("status", row, time).Text("status", row.status).Done());
        }
    }
    if ((changes & kRowResult) && row.result != Result::None) {
        events.push_back(StickObject("result", row, time)
                             .Text("result", ResultText(row.result))
                             .Text("reason", row.reason)
                             .Number("elapsedMs", row.elapsed.count())
                             .Text("ef64After", row.ef64After)
                             .Text("ef32After", row.ef32After)
                             .Text("logPath", row.logPath)
                             .Texts("lastLines", row.lastLines)
                             .Done());
        // Setting -1 makes the next update's first progress report, even 0, differ from it.
        // Clearing after lets the next PASS report its after-readings.
        told.percent = -1;
        told.after = false;
    }
    // The proof of a PASS: the versions the checks read once the stick came back running
    // its new code.
    if (row.result == Result::Pass && !row.ef64After.empty() && !told.after) {
        // After-readings are reported once per result: in the same call if ef64After is already
        // known, otherwise on the first later call that brings it.
        told.after = true;
        events.push_back(StickObject("after", row, time)
                             .Text("ef64After", row.ef64After)
                             .Text("ef32After", row.ef32After)
                             .Done());
    }
    if (changes & kRowLeft) {
        // The leaving stick's told state is dropped, so if it returns it starts with an empty
        // Told.
        events.push_back(StickObject("left", row, time).Done());
        told_.erase(row.port);
    }
    return events;
}

namespace {

// Just enough JSON for the events: an object of strings, numbers, booleans and arrays of
// strings, in the grammar's own terms, and nothing after it.
struct Value {
    // Null is also the default kind. Bool and Number values keep their source text in text, while
    // an array's strings go to items.
    enum class Kind { String, Number, Bool, Array, Null } kind = Kind::Null;
    std::string text;
    std::vector<std::string> items;
};

// A recursive-descent reader over a borrowed string_view that keeps its position in at_. Only
// spaces and tabs count as whitespace, because each event occupies one line.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Fails with a message naming the first problem found. A duplicate key is refused rather than
    // overwritten.
    bool Object(std::map<std::string, Value>& fields, std::string& error) {
        Space();
        if (!Take('{')) {
            return Fail(error, "not a JSON object");
        }
        Space();
        if (Take('}')) {
            return End(error);
        }
        for (;;) {
            std::string key;
            Value value;
            Space();
            if (!String(key)) {
                return Fail(error, "a key is not a string");
            }
            Space();
            // The comma operator runs Space before Parse, and only once the colon has been taken.
            if (!Take(':') || !(Space(), Parse(value))) {
                return Fail(error, "the value of \"" + key + "\" is not valid JSON");
            }
            if (!fields.emplace(key, std::move(value)).second) {
                return Fail(error, "the key \"" + key + "\" appears twice");
            }
            Space();
            if (Take('}')) {
                return End(error);
            }
            if (!Take(',')) {
                return Fail(error, "a comma or a closing brace is missing");
            }
        }
    }

  private:
    // After the closing brace, only spaces and tabs may follow.
    bool End(std::string& error) {
        Space();
        return at_ == text_.size() ? true : Fail(error, "text after the object");
    }
    static bool Fail(std::string& error, std::string what) {
        error = std::move(what);
        return false;
    }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Nested objects are not accepted: a '{' falls through to the integer path and fails there,
    // because no digit follows.
    bool Parse(Value& value) {
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '"') {
            value.kind = Value::Kind::String;
            return String(value.text);
        }
        if (c == '[') {
            value.kind = Value::Kind::Array;
            ++at_;
            Space();
            if (Take(']')) {
                return true;
            }
            for (;;) {
                std::string item;
                Space();
                if (!String(item)) {
                    return false;  // the events' arrays hold strings only
                }
                value.items.push_back(std::move(item));
                Space();
                if (Take(']')) {
                    return true;
                }
                if (!Take(',')) {
                    return false;
                }
            }
        }
        // Literals match by prefix, so "trueX" takes "true" and leaves the X for the caller, which
        // then fails on the missing comma.
        for (const auto& [word, kind] :
             {std::pair{"true", Value::Kind::Bool}, std::pair{"false", Value::Kind::Bool},
              std::pair{"null", Value::Kind::Null}}) {
            if (text_.substr(at_).starts_with(word)) {
                at_ += std::string_view(word).size();
                value.kind = kind;
                value.text = word;
                return true;
            }
        }
        // An integer: the events carry no fractions.
        const std::size_t start = at_;
        // Accepts an optional minus sign, then digits with no leading zero: "0" and "-0" pass, but
        // "007" and a lone "-" fail. In "1.5" the reader stops at the dot, which the caller then
        // refuses.
        Take('-');
        const std::size_t digits = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
        // text_[digits] is read only after at_ has moved past it, so the index is always in range.
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) {
            return false;
        }
        value.kind = Value::Kind::Number;
        value.text = std::string(text_.substr(start, at_ - start));
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            // Raw control bytes inside a string are refused; such bytes may appear only in escaped
            // form.
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (++at_ >= text_.size()) {
                    return false;
                }
                const char escaped = text_[at_++];
                if (escaped == 'u') {
                    if (at_ + 4 > text_.size()) {
                        return false;
                    }
                    for (int i = 0; i < 4; ++i) {
                        if (!std::isxdigit(static_cast<unsigned char>(text_[at_ + i]))) {
                            return false;
                        }
                    }
                    out += '?';  // the checks never look inside an escaped character
                    at_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
                    out += escaped;
                } else {
                    return false;
                }
                continue;
            }
            // Unescaped bytes must form valid UTF-8 by the same test that JsonString uses when it
            // writes them.
            const std::size_t length = Utf8Length(text_.substr(at_));
            if (length == 0) {
                return false;
            }
            out.append(text_.substr(at_, length));
            at_ += length;
        }
        // Reaching the end of the text without a closing quote fails.
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Strings stands for an array whose items are all strings.
enum class Type { String, Number, Bool, Strings };

// When stick is set, CheckEvent also requires port, name and serial, all as strings.
struct EventShape {
    bool stick;  // carries port, name and serial
    std::vector<std::pair<std::string, Type>> fields;
};

// Built once, on the first call. For each event name it lists the fields required besides schema,
// time and event, and these lists mirror what the builders above write.
const std::map<std::string, EventShape>& Shapes() {
    static const std::map<std::string, EventShape> shapes = {
        {"station", {false, {{"file", Type::String}, {"version", Type::String}}}},
        {"found", {true, {{"code", Type::String}, {"productId", Type::String}}}},
        {"plan",
         {true,
          {{"fileVersion", Type::String},
           {"ef64Before", Type::String},
           {"ef32Before", Type::String},
           {"plan", Type::String},
           {"needsConfirmation", Type::Bool}}}},
        {"phase", {true, {{"phase", Type::String}, {"status", Type::String}}}},
        {"progress", {true, {{"percent", Type::Number}}}},
        {"status", {true, {{"status", Type::String}}}},
        {"result",
         {true,
          {{"result", Type::String},
           {"reason", Type::String},
           {"elapsedMs", Type::Number},
           {"ef64After", Type::String},
           {"ef32After", Type::String},
           {"logPath", Type::String},
           {"lastLines", Type::Strings}}}},
        {"after", {true, {{"ef64After", Type::String}, {"ef32After", Type::String}}}},
        {"left", {true, {}}},
        {"note", {false, {{"text", Type::String}}}},
        {"error", {false, {{"message", Type::String}}}},
        {"summary",
         {false,
          {{"pass", Type::Number},
           {"fail", Type::Number},
           {"waiting", Type::Number},
           {"inProgress", Type::Number},
           {"line", Type::String}}}},
    };
    return shapes;
}

bool HasType(const Value& value, Type type) {
    switch (type) {
        case Type::String:
            return value.kind == Value::Kind::String;
        case Type::Number:
            return value.kind == Value::Kind::Number;
        case Type::Bool:
            return value.kind == Value::Kind::Bool;
        // Checking the kind suffices, since Parse accepts only strings as array items.
        case Type::Strings:
            return value.kind == Value::Kind::Array;
    }
    return false;
}

// Only the shape is tested: digits and punctuation in their places, so a month of 13 still passes.
bool IsTimeStamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                        : text[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The fields with a closed set of words. Any other field gets the empty set, which means any text
// is allowed; returning a static object keeps the reference valid.
const std::set<std::string>& Words(const std::string& field) {
    static const std::map<std::string, std::set<std::string>> words = {
        {"plan", {"install", "upgrade", "reinstall", "downgrade"}},
        {"phase",
         {"no stick", "checking", "ready", "restarting into the loader", "erasing", "programming",
          "verifying", "restarting", "done", "removed"}},
        {"result", {"PASS", "FAIL"}},
    };
    static const std::set<std::string> any;
    const auto found = words.find(field);
    return found == words.end() ? any : found->second;
}

}  // namespace

// Returns an empty string for a valid line, or else the first problem found. The order of checks
// is: parse, schema, time, event name, the required fields with their types and words, a non-empty
// port, the percent range, and finally any unknown fields.
std::string CheckEvent(std::string_view line) {
    std::map<std::string, Value> fields;
    std::string error;
    if (!Reader(line).Object(fields, error)) {
        return error;
    }
    const auto field = [&](const std::string& key) -> const Value* {
        const auto found = fields.find(key);
        return found == fields.end() ? nullptr : &found->second;
    };
    const Value* schema = field("schema");
    if (schema == nullptr || schema->kind != Value::Kind::Number ||
        schema->text != std::to_string(kEventSchema)) {
        return "\"schema\" is not " + std::to_string(kEventSchema);
    }
    const Value* time = field("time");
    if (time == nullptr || time->kind != Value::Kind::String || !IsTimeStamp(time->text)) {
        return "\"time\" is not a UTC time stamp with milliseconds";
    }
    const Value* event = field("event");
    if (event == nullptr || event->kind != Value::Kind::String) {
        return "\"event\" is missing";
    }
    const auto shape = Shapes().find(event->text);
    if (shape == Shapes().end()) {
        return "unknown event \"" + event->text + "\"";
    }
    // A copy of the shape's fields, because the three stick keys are added for this check only.
    std::vector<std::pair<std::string, Type>> wanted = shape->second.fields;
    if (shape->second.stick) {
        for (const char* key : {"port", "name", "serial"}) {
            wanted.emplace_back(key, Type::String);
        }
    }
    for (const auto& [key, type] : wanted) {
        const Value* value = field(key);
        if (value == nullptr) {
            return "\"" + event->text + "\" lacks \"" + key + "\"";
        }
        if (!HasType(*value, type)) {
            return "\"" + key + "\" of \"" + event->text + "\" has the wrong type";
        }
        const std::set<std::string>& allowed = Words(key);
        // Word lists apply only to string fields that have one, such as plan, phase and result.
        if (type == Type::String && !allowed.empty() && !allowed.count(value->text)) {
            return "\"" + key + "\" is \"" + value->text + "\", not one of its words";
        }
    }
    // field("port") cannot be null here, because the loop above has already returned on any
    // missing required key.
    if (shape->second.stick && field("port")->text.empty()) {
        return "\"" + event->text + "\" has an empty \"port\"";
    }
    // A leading minus refuses every negative value, -0 included. "100" passes, while "101" fails.
    if (const Value* percent = field("percent");
        percent != nullptr && event->text == "progress" &&
        (percent->text.starts_with('-') || std::stoi(percent->text) > 100)) {
        return "\"percent\" is outside 0 to 100";
    }
    // Fields beyond the schema's are refused: a consumer must be able to trust the list.
    if (fields.size() != wanted.size() + 3) {
        for (const auto& field : fields) {
            const std::string& key = field.first;
            const bool known = key == "schema" || key == "time" || key == "event" ||
                               std::any_of(wanted.begin(), wanted.end(),
                                           [&key](const auto& w) { return w.first == key; });
            if (!known) {
                return "\"" + event->text + "\" has a field \"" + key + "\" the schema lacks";
            }
        }
    }
    // An empty string means the line passed every check.
    return {};
}

}  // namespace parvo::station
