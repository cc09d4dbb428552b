#pragma once
// The images (executable, shared objects, the vDSO) loaded into the process, as crash logs
// name them: the text segment (the first executable load segment) for address and size, the
// path, the ELF build-id standing for the image's UUID, and its dynamic function symbols.
//
// A snapshot taken with dl_iterate_phdr outside crash time (refresh: at enabling, before each
// live report, after loading a library) and read at crash time without locks or allocation.
// Two buffers alternate: refresh fills the one no crash-time reader holds, then publishes it.
// The symbols are copied out of each image's dynamic symbol table at refresh, sorted by
// address, so that crash time finds a frame's symbol by a binary search. Reading the tables
// (some hundred pages of the libraries) and sorting them is most of a snapshot's cost, so the
// crash reporters' start only notes where each image's table lies and has the sorted snapshot
// made on a worker after it; a crash in between reads the image's own table, fault-free, and
// names the same symbol.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pf {

// No member initializers: a snapshot's 512 slots (235 KB) are left as allocated, and each
// slot is cleared with `LoadedImage{}` as an image is added; only added ones are read.
struct LoadedImage {
    static constexpr std::size_t kPathCapacity = 384;
    static constexpr std::size_t kBuildIdCapacity = 20;

    std::uint64_t textAddress;
    std::uint64_t textSize;
    std::uint64_t loadBias;
    char path[kPathCapacity];
    std::uint8_t buildId[kBuildIdCapacity];
    std::uint8_t buildIdLength;
    bool isExecutable;  // the program itself, built with frame pointers
    // The image's range in its snapshot's symbol table (ordered snapshots).
    std::uint32_t firstSymbol;
    std::uint32_t symbolCount;
    // The image's own dynamic symbol table: ElfW(Sym) entries and their string table.
    std::uint64_t dynamicSymbols;
    std::uint64_t dynamicSymbolCount;
    std::uint64_t dynamicStrings;
    std::uint64_t dynamicStringsSize;

    bool contains(std::uint64_t address) const { return address >= textAddress && address - textAddress < textSize; }
};

// A dynamic function symbol: [start, end) holds its code (an unsized symbol reaches the next
// one), `reach` is the highest end among the symbols of its image at or below it, and the
// name stays in the image (read it with fault-free reads: the image may be gone by then).
struct LoadedSymbol {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t reach = 0;
    std::uint64_t name = 0;
    std::uint32_t nameLength = 0;
};

// A dynamic symbol found for an address: its start and where its name lies.
struct SymbolMatch {
    std::uint64_t start = 0;
    std::uint64_t name = 0;
    std::uint32_t nameLength = 0;
};

class LoadedImages final {
public:
    static constexpr int kCapacity = 512;

    // Copied and sorted by start, one symbol per start; or left in each image's table.
    enum class Symbols { Ordered, AsListed };

    struct Snapshot {
        int count = 0;
        LoadedImage images[kCapacity];
        std::vector<LoadedSymbol> symbols;
        bool ordered = false;

        // Walks the images loaded now (not at crash time).
        void take(Symbols order);

        const LoadedImage* containing(std::uint64_t address) const;
        // The function symbol of `image` with the highest start whose extent holds the address.
        // Async-signal-safe.
        bool symbolFor(const LoadedImage& image, std::uint64_t address, SymbolMatch& match) const;

    private:
        static bool listedSymbolFor(const LoadedImage& image, std::uint64_t address, SymbolMatch& match);
    };

    static LoadedImages& shared();

    // Takes a new snapshot (not at crash time), unless no image was loaded or unloaded since
    // the last one and its symbols are in the order asked for (an ordered one serves both).
    // A snapshot taken as listed is followed by an ordered one, taken on a background worker
    // a little later.
    // Thread-safe.
    void refresh(Symbols order = Symbols::Ordered);

    // Crash-time access: the current snapshot, held until the Reader ends (nullptr before the
    // first refresh).
    class Reader final {
    public:
        explicit Reader(LoadedImages& images);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        const Snapshot* snapshot() const { return snapshot_; }

    private:
        LoadedImages& images_;
        int index_;
        const Snapshot* snapshot_;
    };

private:
    LoadedImages() = default;

    std::mutex refreshMutex_;
    Snapshot* buffers_[2] = {nullptr, nullptr};
    std::atomic<int> current_{-1};
    std::atomic<int> readers_[2] = {0, 0};
    // The loader's counts of images added and removed when the current snapshot was taken.
    unsigned long long snapshotAdds_ = 0;
    unsigned long long snapshotSubs_ = 0;
};

} // namespace pf
