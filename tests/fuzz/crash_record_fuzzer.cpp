// libFuzzer entry for Faultline's crash record reader and the session it writes from a record:
// no record, however damaged, may crash them; a session written is one a reader of the schema
// takes whole (every required field there) and names a platform the schema names.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Faultline/FLCrashFile.h"
#include "Faultline/Session.pb-c.h"
#include "tests/fuzz/PrivateHome.h"

namespace {

const std::string& folder() {
    static const std::string path = [] {
        fuzz::usePrivateHome("crash-record-fuzz");
        return pf::Directories::home();
    }();
    return path;
}

void checkSession(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    Faultline__Session* session = faultline__session__unpack(nullptr, bytes.size(), bytes.data());
    if (!session) std::abort();
    const auto* os = session->os;
    if (os && os->platform != FAULTLINE__PLATFORM__OTHER &&
        (os->platform < FAULTLINE__PLATFORM__MAC_OS_X || os->platform > FAULTLINE__PLATFORM__BLACKBERRY))
        std::abort();
    faultline__session__free_unpacked(session, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string record = folder() + "/record.flrecord";
    const std::string session = folder() + "/session.fl";
    std::ofstream(record, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                    static_cast<std::streamsize>(size));
    std::remove(session.c_str());
    faultline::FLCrashFile file(record);
    file.symbolicateWithUUIDMap({});
    if (file.writeFLFileToPath(session)) checkSession(session);
    return 0;
}
