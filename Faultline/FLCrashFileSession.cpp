// The crash file's session message: built from the merged record with protobuf-c and packed
// into the session file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Faultline/FLCrashFile.h"
#include "Faultline/FLPercentEscape.h"
#include "Faultline/FLRecordValue.h"
#include "Faultline/Session.pb-c.h"
#include "platform/values/Crypto.h"
#include "platform/values/Log.h"

namespace faultline {
namespace {

using Session = Faultline__Session;
using Frame = Faultline__Session__Event__Application__Execution__Thread__Frame;
using Thread = Faultline__Session__Event__Application__Execution__Thread;
using Exception = Faultline__Session__Event__Application__Execution__Exception;
using Register = Faultline__Session__Event__Application__Execution__Thread__Register;
using BinaryImage = Faultline__Session__Event__Application__Execution__BinaryImage;
using Process = Faultline__Session__Application__Process;
using Identifier = Faultline__Session__Device__Identifier;

// The record's platform code, as one the schema names. A damaged record may hold any number:
// the enum's type cannot hold every one, and a reader takes one the schema does not name for
// no platform at all, where the field is required.
Faultline__Platform platformOf(std::uint64_t code) {
    // The number is compared while still a 64-bit integer and is cast only after it matched a
    // named platform, so no out-of-range value reaches the enum.
    switch (code) {
    case FAULTLINE__PLATFORM__MAC_OS_X:
    case FAULTLINE__PLATFORM__IPHONE_OS:
    case FAULTLINE__PLATFORM__IPHONE_SIMULATOR:
    case FAULTLINE__PLATFORM__ANDROID:
    case FAULTLINE__PLATFORM__WINDOWS:
    case FAULTLINE__PLATFORM__LINUX:
    case FAULTLINE__PLATFORM__BLACKBERRY: return static_cast<Faultline__Platform>(code);
    default: return FAULTLINE__PLATFORM__OTHER;
    }
}

// Owns every string, message and pointer array of one message tree until it is packed.
class Arena final {
public:
    // Creates a message and runs its protobuf-c init function, which sets the descriptor and field
    // defaults that packing relies on. The pointer stays valid as long as the arena, and callers
    // must not free it.
    template <typename T>
    T* make(void (*init)(T*)) {
        auto owned = std::make_shared<T>();
        init(owned.get());
        held_.push_back(owned);
        return owned.get();
    }
    // Gives protobuf-c the pointer array and count it wants for a repeated field. The pointers are
    // copied into a vector the arena owns, so the caller's local vector may go away; an empty list
    // is a null array with count 0.
    template <typename T>
    T** array(const std::vector<T*>& items, std::size_t& count) {
        count = items.size();
        if (items.empty()) return nullptr;
        auto owned = std::make_shared<std::vector<T*>>(items);
        held_.push_back(owned);
        return owned->data();
    }
    // The returned pointer goes straight into a message, so the string must not move afterwards. A
    // missing value becomes a null pointer, which protobuf-c takes as an optional string that is
    // not set, whereas an empty string is a field that is set.
    char* text(const std::string& value) { return strings_.emplace_back(value).data(); }
    char* text(const std::optional<std::string>& value) { return value ? text(*value) : nullptr; }
    // The length travels with the data, so a bytes field does not depend on a terminating NUL as a
    // text field does.
    ProtobufCBinaryData bytes(const std::string& value) {
        auto& stored = strings_.emplace_back(value);
        return {stored.size(), reinterpret_cast<std::uint8_t*>(stored.data())};
    }

private:
    // A deque, because emplace_back on it leaves earlier elements where they are. A growing vector
    // would move its strings, and the characters of short ones are stored inside the string
    // object, so pointers already handed out would dangle.
    std::deque<std::string> strings_;
    // Messages and pointer arrays of different types share this list: a shared_ptr<void> made from
    // a typed one still destroys the object as its real type.
    std::vector<std::shared_ptr<void>> held_;
};

// Starting rfind at position 0 lets it match only at the beginning, so the rest of the text is not
// searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The log's bytes from the last write offset to the end, then those before it.
std::optional<std::string> logContent(const std::string& path, const pf::Value& lastOffset) {
    // Without a recorded write offset the order of the bytes is unknown, so no log is attached.
    if (lastOffset.asInteger() == nullptr) return std::nullopt;
    // A pipe in the log's place would hold the conversion until something wrote to it.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    // A log past the cap is left out, as an unreadable one is, rather than held whole in memory.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The error is checked together with the size because file_size reports failure through it.
    if (error || size > FLCrashFile::kMaxFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // No more than was measured: a log still growing is taken as it was.
    std::string all(static_cast<std::size_t>(size), '\0');
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    // The file may have shrunk since it was measured; cutting to the bytes actually read keeps
    // zero padding out of the log.
    all.resize(static_cast<std::size_t>(in.gcount()));
    // Clamped because substr throws when its start lies past the end. An offset of 10 in a 6-byte
    // log becomes 6, and the log comes out in file order.
    const std::size_t offset = std::min<std::size_t>(flRecordNumber(lastOffset), all.size());
    // The log is written round in a circle, so its oldest bytes begin at the write offset. With
    // "abcdef" and offset 4 the result is "ef" followed by "abcd".
    return all.substr(offset) + all.substr(0, offset);
}

// Turns one crash file into a message tree. It keeps references to the file, its data and the
// arena, so all three must outlive it; the tree itself lives in the arena and remains usable after
// the builder is gone.
class SessionBuilder final {
public:
    SessionBuilder(const FLCrashFile& file, Arena& arena) : file_(file), data_(file.crashData()), arena_(arena) {}

    // Builds the root and hangs the parts below it. An optional number in protobuf-c is packed
    // only when its has_ flag is true, which is why here and below each such value is set along
    // with its flag.
    Session* build() {
        auto* session = arena_.make(faultline__session__init);
        const std::string generator = flRecordString(data_["identity"]["generator"]).value_or("");
        session->generator = arena_.text(generator);
        // A generator with none of these four beginnings leaves the type unset; its text is still
        // sent.
        if (startsWith(generator, "Faultline iOS") || startsWith(generator, "Faultline Enterprise iOS")) {
            session->has_generator_type = true;
            session->generator_type = FAULTLINE__GENERATOR_TYPE__IOS_SDK;
        } else if (startsWith(generator, "Faultline Mac") || startsWith(generator, "Faultline Enterprise Mac")) {
            session->has_generator_type = true;
            session->generator_type = FAULTLINE__GENERATOR_TYPE__MACOS_SDK;
        }
        session->identifier = arena_.bytes(file_.identifier());
        session->started_at = flRecordNumber(data_["identity"]["started_at"]);
        // The flag follows the record: a crash without an end time sends no ended_at instead of a
        // zero one.
        if (const auto ended = file_.crashedOnDate()) {
            session->has_ended_at = true;
            session->ended_at = *ended;
        }
        session->has_crashed = true;
        session->crashed = true;
        session->user = user();
        session->app = application();
        session->os = operatingSystem();
        session->device = device();
        // The session holds a single event, the crash; it goes through a one-element vector
        // because the field is a repeated one.
        session->events = arena_.array(std::vector{event()}, session->n_events);
        return session;
    }

private:
    // One attribute for each custom key that can be carried. customKeys() has already decoded keys
    // and values.
    std::vector<Faultline__CustomAttribute*> customAttributes() {
        std::vector<Faultline__CustomAttribute*> attributes;
        for (const auto& [key, value] : file_.customKeys()) {
            // The session's strings end at a NUL: the key cut there would come out as another
            // key, and the server would keep one value for both.
            if (key.find('\0') != std::string::npos) {
                // The key is escaped again for the message, so that the NUL shows as text instead
                // of cutting the log line short.
                pf::Log::write(pf::LogLevel::Warning, "[Faultline] Custom key left out of the session, it holds a NUL: " +
                                                          flPercentEscape(key));
                continue;
            }
            auto* attribute = arena_.make(faultline__custom_attribute__init);
            attribute->key = arena_.text(key);
            attribute->value = arena_.text(value);
            attributes.push_back(attribute);
        }
        return attributes;
    }

    // Nothing both when the value is missing and when its escapes do not decode, so callers treat
    // the two cases alike.
    std::optional<std::string> unescaped(const pf::Value& value) {
        const auto escaped = flRecordString(value);
        return escaped ? flPercentUnescape(*escaped) : std::nullopt;
    }

    Faultline__Session__User* user() {
        auto* user = arena_.make(faultline__session__user__init);
        // The identifier falls back to an empty string so that the field is always there; name and
        // email are left out when they are missing.
        user->identifier = arena_.text(unescaped(data_["user"]["id"]).value_or(""));
        user->name = arena_.text(unescaped(data_["user"]["name"]));
        user->email = arena_.text(unescaped(data_["user"]["email"]));
        return user;
    }

    Faultline__Session__Application* application() {
        const pf::Value& executable = data_["executable"];
        auto* app = arena_.make(faultline__session__application__init);
        app->identifier = arena_.text(flRecordString(executable["bundle_id"]).value_or(""));
        app->version = arena_.text(file_.bundleVersion().value_or(""));
        app->display_version = arena_.text(file_.bundleShortVersionString());
        app->has_delivery_mechanism = true;
        // The delivery mechanism is inferred from the recorded "encrypted" flag of the executable:
        // true gives the store, and anything else counts as a developer build.
        app->delivery_mechanism = executable["encrypted"].boolValue() ? FAULTLINE__DELIVERY_MECHANISM__APP_STORE
                                                                      : FAULTLINE__DELIVERY_MECHANISM__DEVELOPER;
        app->installation_uuid = arena_.text(flRecordString(data_["identity"]["install_id"]));
        app->development_platform = arena_.text(flRecordString(executable["dev_platform"]));
        app->development_platform_version = arena_.text(flRecordString(executable["dev_platform_version"]));
        const pf::Value& info = data_["process_info"];
        auto* process = arena_.make(faultline__session__application__process__init);
        process->path = arena_.text(flRecordString(executable["path"]));
        process->name = arena_.text(flRecordString(info["name"]));
        process->pid = static_cast<std::uint32_t>(flRecordNumber(info["pid"]));
        // The parent's pid is sent only if recorded, since a plain 0 could be read as a real
        // process id.
        if (info["parent_pid"].asInteger() != nullptr) {
            process->has_parent_process_id = true;
            process->parent_process_id = static_cast<std::uint32_t>(flRecordNumber(info["parent_pid"]));
        }
        process->parent_process_name = arena_.text(flRecordString(info["parent_name"]));
        app->process = process;
        auto* organization = arena_.make(faultline__session__application__organization__init);
        organization->api_key = arena_.text(flRecordString(data_["identity"]["api_key"]));
        app->organization = organization;
        return app;
    }

    Faultline__Session__OperatingSystem* operatingSystem() {
        auto* os = arena_.make(faultline__session__operating_system__init);
        os->platform = platformOf(flRecordNumber(data_["host"]["platform_code"]));
        os->version = arena_.text(file_.OSVersion().value_or(""));
        os->build_version = arena_.text(file_.OSBuildVersion());
        return os;
    }

    // Memory in use is the sum of the active, inactive and wired amounts. Both the device's total
    // and the event's ram_used rest on it, so the two stay consistent.
    std::uint64_t ramUsed() {
        const pf::Value& stats = data_["process_stats"];
        return flRecordNumber(stats["active"]) + flRecordNumber(stats["inactive"]) + flRecordNumber(stats["wired"]);
    }

    Faultline__Session__Device* device() {
        const pf::Value& host = data_["host"];
        auto* device = arena_.make(faultline__session__device__init);
        device->arch = static_cast<Faultline__Architecture>(file_.architecture());
        device->model = arena_.text(flRecordString(host["model"]));
        device->language = arena_.text(flRecordString(host["locale"]));
        if (host["cores"].asInteger() != nullptr) {
            device->has_cores = true;
            device->cores = static_cast<std::uint32_t>(flRecordNumber(host["cores"]));
        }
        const bool simulator = flRecordNumber(host["platform_code"]) == 2;
        device->has_state = true;
        // Independent flags joined into one number: 1 for the simulator, 4 for a debugger, 16 for
        // "vendor_internal" and 32 for "dyld_insert". A simulator run under a debugger gives 1 | 4
        // = 5.
        device->state = (host["vendor_internal"].boolValue() ? 16u : 0u) | (simulator ? 1u : 0u) |
                        (data_["process_info"]["debugger"].boolValue() ? 4u : 0u) |
                        (data_["process_info"]["dyld_insert"].boolValue() ? 32u : 0u);
        device->has_simulator = true;
        device->simulator = simulator;
        if (data_["process_stats"].asDictionary() != nullptr) {
            device->has_ram = true;
            // The record has no total of its own here, so it is put together: active 100, inactive
            // 50, wired 30 and free 20 give 180 used and 200 in total.
            device->ram = ramUsed() + flRecordNumber(data_["process_stats"]["freeMem"]);
        }
        if (data_["storage"]["total"].asInteger() != nullptr) {
            device->has_disk_space = true;
            device->disk_space = flRecordNumber(data_["storage"]["total"]);
        }
        const auto deviceId = file_.deviceId();
        if (deviceId) {
            const std::string apiKey = flRecordString(data_["identity"]["api_key"]).value_or("");
            device->has_identifier = true;
            // The digest covers the API key followed by the device id, so one device gets
            // different identifiers under different keys. The udid field below carries the device
            // id as recorded.
            device->identifier = arena_.bytes(pf::hexDigest(pf::DigestAlgorithm::SHA1, apiKey + *deviceId));
            device->has_udid = true;
            device->udid = arena_.bytes(*deviceId);
        }
        std::vector<Identifier*> identifiers;
        const std::pair<Faultline__DeviceIdentifierType, std::optional<std::string>> known[] = {
            {FAULTLINE__DEVICE_IDENTIFIER_TYPE__IOS_UDID, deviceId},
            {FAULTLINE__DEVICE_IDENTIFIER_TYPE__IOS_VENDOR_IDENTIFIER, file_.vendorId()},
            {FAULTLINE__DEVICE_IDENTIFIER_TYPE__IOS_ADVERTISING_IDENTIFIER, file_.advertisingId()},
            {FAULTLINE__DEVICE_IDENTIFIER_TYPE__TESTER_DEVICE_TOKEN, file_.fontToken()},
        };
        // Only identifiers the record holds are listed, so the count may be anything from 0 to 4.
        for (const auto& [type, value] : known) {
            if (!value) continue;
            auto* identifier = arena_.make(faultline__session__device__identifier__init);
            identifier->key = type;
            identifier->value = arena_.text(*value);
            identifiers.push_back(identifier);
        }
        device->identifiers = arena_.array(identifiers, device->n_identifiers);
        return device;
    }

    // Copies one symbolicated frame. A symbol or file that is not known becomes a null pointer and
    // is left out.
    Frame* frame(const FLStackFrame& from) {
        auto* frame = arena_.make(faultline__session__event__application__execution__thread__frame__init);
        frame->pc = from.address;
        frame->symbol = arena_.text(from.symbol);
        frame->file = arena_.text(from.fileName);
        frame->has_offset = frame->has_address_offset = true;
        // Both fields get the same distance from the symbol's start, as symbolicate() worked it
        // out.
        frame->offset = frame->address_offset = from.offset;
        frame->has_importance = true;
        frame->importance = from.importance;
        // A line number means nothing without its file, so it is sent only together with one.
        if (from.fileName) {
            frame->has_line_number = true;
            frame->line_number = from.lineNumber;
        }
        return frame;
    }

    std::vector<Frame*> frames(const std::vector<FLStackFrame>& from) {
        std::vector<Frame*> built;
        for (const auto& each : from) built.push_back(frame(each));
        return built;
    }

    Thread* thread(const FLThread& from) {
        auto* thread = arena_.make(faultline__session__event__application__execution__thread__init);
        thread->name = arena_.text(from.pthreadName);
        thread->alternate_name = arena_.text(from.dispatchQueueName);
        thread->importance = from.importance;
        // The selector is recorded once for the whole process, so it goes to the crashed thread
        // alone.
        if (from.crashed()) thread->objc_selector_name = arena_.text(file_.objcSelectorName());
        thread->frames = arena_.array(frames(from.frames), thread->n_frames);
        std::vector<Register*> registers;
        for (const auto& [name, value] : from.registers) {
            auto* reg = arena_.make(faultline__session__event__application__execution__thread__register__init);
            reg->name = arena_.text(name);
            reg->value = value;
            registers.push_back(reg);
        }
        thread->registers = arena_.array(registers, thread->n_registers);
        return thread;
    }

    // Describes the fatal event from one of two sources. A recorded signal name wins; otherwise
    // the Mach exception fills the same three fields, with its subcode as the address.
    Faultline__Session__Event__Application__Execution__Signal* signal() {
        auto* signal = arena_.make(faultline__session__event__application__execution__signal__init);
        const pf::Value& fromSignal = data_["signal"];
        if (fromSignal["name"].asString() != nullptr) {
            signal->name = arena_.text(*fromSignal["name"].asString());
            signal->code = arena_.text(flRecordString(fromSignal["code_name"]).value_or(""));
            signal->address = flRecordNumber(fromSignal["address"]);
            return signal;
        }
        const pf::Value& mach = data_["mach_exception"];
        signal->name = arena_.text(flRecordString(mach["name"]).value_or(""));
        const auto codeName = flRecordString(mach["code_name"]);
        // Without a name for the code its number is sent as decimal text, so a code of 1 becomes
        // "1".
        signal->code = arena_.text(codeName ? *codeName : std::to_string(flRecordNumber(mach["code"])));
        signal->address = flRecordNumber(mach["subcode"]);
        return signal;
    }

    // Returns a message even when no exception was recorded. Type, reason and frames are then left
    // at their defaults, since the name decides whether there was one.
    Exception* exception() {
        auto* exception = arena_.make(faultline__session__event__application__execution__exception__init);
        const pf::Value& recorded = data_["exception"];
        if (const auto name = flRecordString(recorded["name"])) {
            exception->type = arena_.text(*name);
            exception->reason = arena_.text(unescaped(recorded["reason"]));
            exception->frames = arena_.array(frames(file_.exceptionFrames()), exception->n_frames);
        }
        return exception;
    }

    // Takes threads and exception frames from the crash file, where symbolicateWithUUIDMap() put
    // them. If that was not called, the execution has no threads, though signal and images are
    // still filled from the record.
    Faultline__Session__Event__Application__Execution* execution() {
        auto* execution = arena_.make(faultline__session__event__application__execution__init);
        std::vector<Thread*> threads;
        for (const auto& each : file_.threads()) threads.push_back(thread(each));
        execution->threads = arena_.array(threads, execution->n_threads);
        execution->exception = exception();
        execution->signal = signal();
        std::vector<BinaryImage*> images;
        for (const auto& recorded : file_.sortedBinaryImageData()) {
            auto* image = arena_.make(faultline__session__event__application__execution__binary_image__init);
            image->base_address = flRecordNumber(recorded["address"]);
            image->size = flRecordNumber(recorded["size"]);
            image->name = arena_.text(flRecordString(recorded["path"]).value_or(""));
            std::string uuid = flRecordString(recorded["uuid"]).value_or("");
            // Lower-cased as in FLCrashFile, so that one image has the same UUID text wherever the
            // record's data is used.
            for (auto& c : uuid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            image->has_uuid = true;
            image->uuid = arena_.bytes(uuid);
            image->has_arch = true;
            // Every image gets the architecture recorded for the executable; this loop reads none
            // from the image's own entry.
            image->arch = static_cast<Faultline__Architecture>(file_.architecture());
            images.push_back(image);
        }
        execution->binaries = arena_.array(images, execution->n_binaries);
        return execution;
    }

    // Gathers the state at the crash: the application with its execution, the other processes, the
    // device readings and the log.
    Faultline__Session__Event* event() {
        const pf::Value& host = data_["host"];
        auto* event = arena_.make(faultline__session__event__init);
        event->timestamp = flRecordNumber(data_["identity"]["ended_at"]);
        event->type = arena_.text(std::string("crash"));

        auto* app = arena_.make(faultline__session__event__application__init);
        app->execution = execution();
        app->custom_attributes = arena_.array(customAttributes(), app->n_custom_attributes);
        // The flag tells whether the record holds a boolean at all, so "not in the background"
        // stays distinct from "not recorded". Orientation, charging state and proximity below
        // follow the same pattern.
        app->has_background = host["is_backgrounded"].asBool() != nullptr;
        app->background = host["is_backgrounded"].boolValue();
        app->has_ui_orientation = host["ui_orientation"].asInteger() != nullptr;
        app->ui_orientation = static_cast<std::uint32_t>(flRecordNumber(host["ui_orientation"]));
        event->app = app;

        auto* os = arena_.make(faultline__session__event__operating_system__init);
        std::vector<Process*> processes;
        if (const auto* external = data_["external_process_info"].asArray()) {
            for (const auto& entry : *external) {
                auto* process = arena_.make(faultline__session__application__process__init);
                process->name = arena_.text(flRecordString(entry["name"]));
                process->pid = static_cast<std::uint32_t>(flRecordNumber(entry["pid"]));
                processes.push_back(process);
            }
        }
        os->processes = arena_.array(processes, os->n_processes);
        event->os = os;

        auto* device = arena_.make(faultline__session__event__device__init);
        if (const auto level = flRecordString(host["battery_level"])) {
            device->has_battery_level = true;
            // The level is recorded as text. strtof gives 0 for text that does not begin with a
            // number.
            device->battery_level = std::strtof(level->c_str(), nullptr);
        }
        device->has_battery_velocity = host["charging_state"].asInteger() != nullptr;
        // Read as a signed integer, unlike its neighbours, because the field is signed.
        device->battery_velocity = static_cast<std::int32_t>(host["charging_state"].integerValue());
        device->has_orientation = host["device_orientation"].asInteger() != nullptr;
        device->orientation = static_cast<std::uint32_t>(flRecordNumber(host["device_orientation"]));
        device->has_proximity_on = host["proximity_on"].asBool() != nullptr;
        device->proximity_on = host["proximity_on"].boolValue();
        device->has_ram_used = data_["process_stats"].asDictionary() != nullptr;
        device->ram_used = ramUsed();
        if (data_["storage"]["total"].asInteger() != nullptr) {
            device->has_disk_used = true;
            // Used space is not read directly: with a total of 500 and 120 free, 380 is sent.
            device->disk_used = flRecordNumber(data_["storage"]["total"]) - flRecordNumber(data_["storage"]["free"]);
        }
        event->device = device;

        // The log field stays null when logContent() gives nothing, and the session is written
        // without it.
        if (const auto content = logContent(file_.logFilePath(), data_["log"]["last_offset"])) {
            auto* log = arena_.make(faultline__session__event__log__init);
            log->content = arena_.text(*content);
            event->log = log;
        }
        return event;
    }

    const FLCrashFile& file_;
    const pf::Value& data_;
    Arena& arena_;
};

} // namespace

bool FLCrashFile::writeFLFileToPath(const std::string& path) const {
    // Checked before the file is opened, so a damaged record neither creates a session nor
    // truncates one already at the path.
    if (!isValid()) return false;
    // The message tree points into the arena, so the arena has to live until packing is done. The
    // builder is a temporary and is gone by then.
    Arena arena;
    const Session* session = SessionBuilder(*this, arena).build();
    // protobuf-c packs into a buffer the caller provides and does not check its size, so the size
    // is measured first and the tree must not change between the two calls.
    const std::size_t size = faultline__session__get_packed_size(session);
    // A session always packs to some bytes: none means its codec could not be loaded.
    if (size == 0) return false;
    std::vector<std::uint8_t> packed(size);
    faultline__session__pack(session, packed.data());
    // Session files hold identifiers and user data: only the owner reads them.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A write may take only part of the buffer (a signal, a slow file system): the rest follows.
    std::size_t written = 0;
    int error = 0;
    while (written < size) {
        const ssize_t wrote = ::write(fd, packed.data() + written, size - written);
        if (wrote > 0) {
            written += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing sets no errno. It is reported as a full disk, and the
            // loop ends there instead of repeating the same call for ever.
            error = wrote < 0 ? errno : ENOSPC;
            break;
        }
    }
    // The record is deleted once the session stands: on disk first, or a power loss can leave
    // an empty session and no record.
    if (written == size && ::fsync(fd) != 0 && errno != EINVAL) error = errno;  // EINVAL: nothing to sync (a pipe)
    // A file system may report a lost write only when the file is closed.
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    // After a short write, error already holds the cause, and a failing close must not replace it.
    if (!closed && written == size) error = errno;
    // The byte count alone does not decide: when fsync or close fails, the message may show
    // 500/500 with an error number, and the file is still removed.
    if (written != size || error != 0 || !closed) {
        char message[128];
        std::snprintf(message, sizeof message, "[Faultline] Protobuf write failed.  Wrote %zu/%zu (%d)", written, size,
                      error);
        pf::Log::write(pf::LogLevel::Error, message);
        // A cut-short session would still be moved on and uploaded as a whole one.
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace faultline
