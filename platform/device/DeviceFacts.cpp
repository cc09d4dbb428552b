/*
 * Gathers a device's facts in two layers: defaults from the struct's initializers and this
 * machine's environment, then the values of a JSON file laid over them. load() maps each known key
 * to a small reader that checks a value and writes its field only when it is usable. One bad key
 * therefore costs a warning and leaves the other keys in force. Nothing is cached between calls
 * apart from a constant table of battery state names.
 */
#include "platform/device/DeviceFacts.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include <limits.h>
#include <unistd.h>

#include "platform/storage/FileUtil.h"
#include "platform/values/Json.h"
#include "platform/values/Log.h"

namespace pf {

namespace {

// Points on a side, and pixels per point; a tablet has fewer than 1,400 and 3.
constexpr double kLargestScreenSide = 10000;
constexpr double kLargestScreenScale = 4;
// A handful of keys; a file far beyond this (or a FIFO, never waited on) is not ours.
constexpr std::size_t kMaxConfigFileSize = std::size_t{1} << 20;

std::string hostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, as gethostname() may leave a cut-off name without
    // a terminator; the last zero byte then ends it.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == 0) return "localhost";
    return buffer;
}

// "de_DE.UTF-8@euro" -> "de_DE"; the C locale reads as "en_US".
std::string localeFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        // The first variable that is set decides, even when it names the C locale: LC_ALL=C with
        // LANG=de_DE.UTF-8 gives "en_US", not "de_DE". "C.UTF-8" has already been cut to "C" here.
        if (locale == "C" || locale == "POSIX" || locale.empty()) break;
        return locale;
    }
    return "en_US";
}

std::string timeZoneFromEnvironment() {
    // A leading colon is allowed in TZ and is no part of the name: ":Europe/Berlin" gives
    // "Europe/Berlin".
    if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? tz + 1 : tz;
    std::ifstream file("/etc/timezone");
    std::string line;
    if (std::getline(file, line) && !line.empty()) return line;
    char target[PATH_MAX] = {};
    // readlink() adds no terminator, so the string is built from the returned length; -1, as for a
    // plain file, falls through to "UTC".
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        const std::string path(target, static_cast<std::size_t>(length));
        constexpr std::string_view kMarker = "zoneinfo/";
        // In "/usr/share/zoneinfo/Europe/Berlin" the marker is at 11 and 9 long, so the name
        // starts at 20: "Europe/Berlin".
        if (const auto at = path.find(kMarker); at != std::string::npos) return path.substr(at + kMarker.size());
    }
    return "UTC";
}

void warn(const std::string& path, const std::string& what) {
    logf(LogLevel::Warning, "DeviceFacts: %s: %s", path.c_str(), what.c_str());
}

} // namespace

DeviceFacts DeviceFacts::defaults() {
    DeviceFacts facts;
    facts.name = hostName();
    facts.localeIdentifier = localeFromEnvironment();
    facts.timeZoneName = timeZoneFromEnvironment();
    return facts;
}

DeviceFacts DeviceFacts::load(const std::string& path) {
    DeviceFacts facts = defaults();
    if (!FileUtil::fileExists(path)) return facts;

    Error error;
    const auto bytes = FileUtil::readRegularFile(path, kMaxConfigFileSize, &error);
    const auto parsed = bytes ? Json::parse(stringFromData(*bytes), &error) : std::nullopt;
    // Points into `parsed`, which must stay alive until the loop over the keys is done.
    const Dictionary* config = parsed ? parsed->asDictionary() : nullptr;
    if (!config) {
        // With a parsed value the JSON was valid but of another type; without one, `error` holds
        // the failure of the read or the parse.
        warn(path, parsed ? "not a JSON object" : error.localizedDescription());
        return facts;
    }

    // The readers keep references to fields of `facts`, so they may not outlive this call.
    const auto text = [](std::string& field) {
        return [&field](const Value& v) {
            if (!v.asString()) return false;
            field = *v.asString();
            return true;
        };
    };
    // A screen is laid out, drawn and reported at its size: zero, negative or beyond any
    // device's (past what an integer holds, or pictures too large to allocate) is refused.
    const auto screenNumber = [](double& field, double largest) {
        return [&field, largest](const Value& v) {
            if (!v.asInteger() && !v.asReal()) return false;
            const double value = v.realValue();
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too. For a side, 10000 passes while 0 and 10001 do not.
            if (!(value > 0 && value <= largest)) return false;
            field = value;
            return true;
        };
    };
    const std::map<std::string, std::function<bool(const Value&)>> readers = {
        {"model", text(facts.model)},
        {"machine", text(facts.machine)},
        {"hardwareModel", text(facts.hardwareModel)},
        {"name", text(facts.name)},
        {"systemName", text(facts.systemName)},
        {"systemVersion", text(facts.systemVersion)},
        {"osBuild", text(facts.osBuild)},
        {"locale", text(facts.localeIdentifier)},
        {"timeZone", text(facts.timeZoneName)},
        {"screenWidth", screenNumber(facts.screenWidth, kLargestScreenSide)},
        {"screenHeight", screenNumber(facts.screenHeight, kLargestScreenSide)},
        {"screenScale", screenNumber(facts.screenScale, kLargestScreenScale)},
        {"batteryLevel",
         [&](const Value& v) {
             if (!v.asInteger() && !v.asReal()) return false;
             const double level = v.realValue();
             // Both ends count. The level is a fraction, so 0.85 is stored while 85 is refused and
             // the default stays.
             if (level < 0 || level > 1) return false;
             facts.batteryLevel = static_cast<float>(level);
             return true;
         }},
        {"idiom",
         [&](const Value& v) {
             const std::string* s = v.asString();
             // Any other word has to be refused here, because the next line would turn it into
             // Phone.
             if (!s || (*s != "phone" && *s != "pad")) return false;
             facts.idiom = *s == "pad" ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
             return true;
         }},
        {"batteryState",
         [&](const Value& v) {
             // Unknown has no spelling here, so a file cannot ask for it.
             static const std::map<std::string, DeviceBatteryState> kStates = {
                 {"unplugged", DeviceBatteryState::Unplugged},
                 {"charging", DeviceBatteryState::Charging},
                 {"full", DeviceBatteryState::Full}};
             const std::string* s = v.asString();
             const auto it = s ? kStates.find(*s) : kStates.end();
             if (it == kStates.end()) return false;
             facts.batteryState = it->second;
             return true;
         }},
        {"proximitySensor",
         [&](const Value& v) {
             // Tests whether a bool is there, not its value, so that false can switch the sensor
             // off.
             if (!v.asBool()) return false;
             facts.hasProximitySensor = *v.asBool();
             return true;
         }},
    };
    for (const auto& [key, value] : *config) {
        const auto reader = readers.find(key);
        if (reader == readers.end()) {
            warn(path, "unknown key \"" + key + "\"");
        } else if (!reader->second(value)) {
            warn(path, "unusable value for \"" + key + "\"");
        }
    }
    return facts;
}

} // namespace pf
