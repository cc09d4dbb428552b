/*
 * Starts the air program on a socket path in a fresh temporary directory and blocks until it
 * prints its ready line. Teardown must keep its order: the child ends first, then the socket is
 * unlinked, because rmdir removes only an empty directory.
 */
#include "tests/support/AirProcess.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/PeerWait.h"

#ifndef TREVLIN_AIR_TOOL
#error "TREVLIN_AIR_TOOL must name tools/air/air"
#endif

namespace pf::test {

AirProcess::AirProcess() {
    char dirTemplate[] = "/tmp/air-XXXXXX";
    if (!::mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp for the air failed");
    dir_ = dirTemplate;
    path_ = dir_ + "/air";
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{TREVLIN_AIR_TOOL, "--quiet", path_},
                                            ChildProcess::Output::Capture, ChildProcess::Output::Inherit);
    if (!child_->waitForLine(ChildProcess::Stream::Out, "READY ", kPeerWait)) {
        // A constructor that throws gets no destructor call, so the child is ended here.
        child_.reset();
        ::rmdir(dir_.c_str());
        throw std::runtime_error("the air did not get ready");
    }
}

AirProcess::~AirProcess() {
    child_.reset();
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

} // namespace pf::test
