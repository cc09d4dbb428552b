#pragma once
// Memory the app keeps for long, a dock of thousands of icons at rest, costs on some kernels at
// every switch into the process, though no code runs: the kernel pays per 4 KB page mapped. An
// app at rest holding 30 MB cost half again as much as one holding 3 MB, though both woke as
// often and ran the same instructions. The same memory on 2 MB pages costs what the small one
// does. settle() moves the spans of the heap that are resident in full onto such pages where
// the kernel can (MADV_COLLAPSE, Linux 6.1); spans mostly untouched, thread stacks among them,
// are left, so that nothing resident grows by more than a sliver.

#include <cstddef>

namespace pf {

class ResidentHeap final {
public:
    ResidentHeap() = delete;

    // Moves every 2 MB span of the process's private anonymous memory with at most
    // kMissingPagesAllowed of its pages absent onto a huge page; the bytes now on huge pages
    // (those already there included). Nothing where the kernel cannot. Any thread; it takes a
    // few milliseconds for tens of megabytes.
    static std::size_t settle();
    // Settles the heap on a background queue once a second passes without another call: for a
    // caller that has just filled memory it will keep. Call on the main thread.
    static void settleSoon();

    static constexpr std::size_t kSpan = std::size_t{2} << 20;
    static constexpr std::size_t kMissingPagesAllowed = 32;  // of 512: at most 128 KB more resident
};

} // namespace pf
