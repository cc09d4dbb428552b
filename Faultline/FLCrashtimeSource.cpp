/*
 * Adapts the process-wide capture facilities to the crash source interface: threads, frames and
 * registers come from the shared ProcessCapture, images from a view on the shared LoadedImages.
 * prepare() refreshes the image list and readies the capturer, capture() fills both sides, and the
 * getters read them until release() drops the image view. The threads are let go separately, by
 * resumeThreads(). Thread data lives in the shared capturer, not in this object, so instances do
 * not have captures of their own.
 */
#include "Faultline/FLCrashtimeSource.h"

#include <ucontext.h>

#include "platform/crashtime/ProcessCapture.h"
#include "platform/crashtime/RegisterState.h"

namespace faultline {
namespace {

pf::ProcessCapture& capturer() { return pf::ProcessCapture::shared(); }

} // namespace

bool FLCrashtimeSource::prepare() {
    pf::LoadedImages::shared().refresh(pf::LoadedImages::Symbols::AsListed);
    return capturer().prepare();
}

void FLCrashtimeSource::capture(const void* machineContext) {
    images_.emplace(pf::LoadedImages::shared());
    pf::RegisterState state;
    // Without a signal context the capturer is given the default-constructed state.
    if (machineContext != nullptr) state = pf::RegisterState::fromContext(*static_cast<const ucontext_t*>(machineContext));
    capturer().capture(state, false);
}

void FLCrashtimeSource::release() { images_.reset(); }

void FLCrashtimeSource::resumeThreads() { capturer().release(); }

bool FLCrashtimeSource::threadsTakenBy(const struct sigaction& next) const {
    return pf::ProcessCapture::takesHeldThreads(next);
}

void FLCrashtimeSource::takeThreadsIn(void (*kitHandler)(int, siginfo_t*, void*)) {
    pf::ProcessCapture::declareHoldingHandler(kitHandler);
}

int FLCrashtimeSource::threadCount() const { return capturer().threadCount(); }

int FLCrashtimeSource::crashedIndex() const {
    for (int i = 0; i < threadCount(); ++i) {
        if (capturer().thread(i).crashed) return i;
    }
    return -1;
}

int FLCrashtimeSource::crashedThread() const {
    const int index = crashedIndex();
    return index >= 0 ? index : threadCount() + 1;
}

std::uint32_t FLCrashtimeSource::frameCount(int thread) const { return capturer().thread(thread).frameCount; }

std::uint64_t FLCrashtimeSource::frameAddress(int thread, std::uint32_t frame) const {
    return capturer().thread(thread).frames[frame].pc;
}

void FLCrashtimeSource::threadName(int thread, char* buffer, std::size_t capacity) const {
    const char* name = capturer().thread(thread).name;
    std::size_t length = 0;
    // One byte is kept for the terminator: a capacity of 8 copies at most 7 characters. The
    // capacity must be at least 1.
    for (; length + 1 < capacity && name[length] != 0; ++length) buffer[length] = name[length];
    buffer[length] = 0;
}

// Threads serve no labelled dispatch queue that crash time could read here.
void FLCrashtimeSource::queueLabel(int, char* buffer, std::size_t) const { buffer[0] = 0; }

int FLCrashtimeSource::registerCount() const {
    const int index = crashedIndex();
    return index >= 0 && capturer().thread(index).hasState ? pf::RegisterState::kCount : 0;
}

const char* FLCrashtimeSource::registerName(int index) const { return pf::RegisterState::name(index); }

std::uint64_t FLCrashtimeSource::registerValue(int index) const {
    // Call only with an index below registerCount(): when that is 0, crashedIndex() may be -1 and
    // there is no thread to read.
    return capturer().thread(crashedIndex()).state.values[index];
}

int FLCrashtimeSource::imageCount() const {
    // Before capture() and after release() there is no view and the count is 0. image() follows
    // the view and its snapshot unchecked, so its index must come from this range.
    const auto* snapshot = images_ ? images_->snapshot() : nullptr;
    return snapshot != nullptr ? snapshot->count : 0;
}

FLImageView FLCrashtimeSource::image(int index) const {
    static constexpr char kHex[] = "0123456789abcdef";
    const pf::LoadedImage& image = images_->snapshot()->images[index];
    // The build-id's first 16 bytes stand for the image's UUID.
    const std::size_t bytes = image.buildIdLength < 16 ? image.buildIdLength : 16;
    // Each byte gives its high digit, then its low one: 0xa7 becomes "a7". Sixteen bytes fill 32
    // characters plus the terminator; a shorter build-id gives a shorter string.
    for (std::size_t i = 0; i < bytes; ++i) {
        uuid_[2 * i] = kHex[image.buildId[i] >> 4];
        uuid_[2 * i + 1] = kHex[image.buildId[i] & 0xf];
    }
    uuid_[2 * bytes] = 0;
    // The view points into uuid_, which the next call overwrites, so the caller must use it up
    // first.
    return {image.path, uuid_, image.textAddress, image.textSize};
}

} // namespace faultline
