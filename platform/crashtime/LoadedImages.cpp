#include "platform/crashtime/LoadedImages.h"

#include <elf.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/crashtime/SafeMemory.h"
#include "platform/dispatch/DispatchQueue.h"


namespace pf {

namespace {

constexpr TimeInterval kOrderDelay = 2;

void copyPath(const char* from, LoadedImage& image) {
    std::strncpy(image.path, from, LoadedImage::kPathCapacity - 1);
}

void findBuildId(const dl_phdr_info& info, LoadedImage& image) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const std::uint8_t*>(info.dlpi_addr + ph.p_vaddr);
        const auto* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            const auto* name = at + sizeof note;
            const auto* desc = name + ((note.n_namesz + 3) & ~3u);
            const auto* next = desc + ((note.n_descsz + 3) & ~3u);
            if (next > end) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                image.buildIdLength = static_cast<std::uint8_t>(std::min<std::size_t>(note.n_descsz, LoadedImage::kBuildIdCapacity));
                std::memcpy(image.buildId, desc, image.buildIdLength);
                return;
            }
            at = next;
        }
    }
}

// Counts the symbols of a GNU hash table: past the highest bucket's chain end.
std::uint64_t gnuHashSymbolCount(const std::uint32_t* table) {
    const std::uint32_t buckets = table[0];
    const std::uint32_t offset = table[1];
    const std::uint32_t bloomWords = table[2];
    const auto* bucket = table + 4 + bloomWords * (sizeof(ElfW(Addr)) / 4);
    const auto* chain = bucket + buckets;
    std::uint32_t highest = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) highest = std::max(highest, bucket[b]);
    if (highest < offset) return offset;
    while (!(chain[highest - offset] & 1u)) ++highest;
    return highest + 1;
}

// Where the image's dynamic symbol table lies, in `image`.
void findDynamicTables(const dl_phdr_info& info, LoadedImage& image) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC) continue;
        // The loader relocates these entries in place, except for images it did not map (the vDSO).
        auto address = [&](ElfW(Addr) value) -> std::uint64_t { return value < info.dlpi_addr ? value + info.dlpi_addr : value; };
        const std::uint32_t* hash = nullptr;
        const std::uint32_t* gnuHash = nullptr;
        for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
            switch (d->d_tag) {
            case DT_SYMTAB: image.dynamicSymbols = address(d->d_un.d_ptr); break;
            case DT_STRTAB: image.dynamicStrings = address(d->d_un.d_ptr); break;
            case DT_STRSZ: image.dynamicStringsSize = d->d_un.d_val; break;
            case DT_HASH: hash = reinterpret_cast<const std::uint32_t*>(address(d->d_un.d_ptr)); break;
            case DT_GNU_HASH: gnuHash = reinterpret_cast<const std::uint32_t*>(address(d->d_un.d_ptr)); break;
            default: break;
            }
        }
        if (hash) image.dynamicSymbolCount = hash[1];
        else if (gnuHash) image.dynamicSymbolCount = gnuHashSymbolCount(gnuHash);
        if (!image.dynamicSymbols || !image.dynamicStrings) image.dynamicSymbolCount = 0;
        return;
    }
}

// A defined function symbol of the image's table; as a symbol of the snapshot, its end left
// at 0 when unsized and its name's length not yet known.
bool readSymbol(const LoadedImage& image, const ElfW(Sym)& sym, LoadedSymbol& symbol) {
    const int type = ELF64_ST_TYPE(sym.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_name >= image.dynamicStringsSize) return false;
    symbol.start = sym.st_value + image.loadBias;
    symbol.end = sym.st_size != 0 ? symbol.start + sym.st_size : 0;
    symbol.name = image.dynamicStrings + sym.st_name;
    return true;
}

// Copies the image's defined function symbols into the snapshot's table, sorted by start,
// one per start (the first the table names), each with its end and reach.
void addSymbols(LoadedImage& image, std::vector<LoadedSymbol>& table) {
    const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(image.dynamicSymbols);
    const std::size_t first = table.size();
    for (std::uint64_t i = 0; i < image.dynamicSymbolCount; ++i) {
        LoadedSymbol symbol;
        if (!readSymbol(image, symbols[i], symbol)) continue;
        const char* name = reinterpret_cast<const char*>(symbol.name);
        symbol.nameLength = static_cast<std::uint32_t>(::strnlen(name, image.dynamicStrings + image.dynamicStringsSize - symbol.name));
        table.push_back(symbol);
    }
    image.firstSymbol = static_cast<std::uint32_t>(first);
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(first);
    std::stable_sort(begin, table.end(), [](const LoadedSymbol& a, const LoadedSymbol& b) { return a.start < b.start; });
    table.erase(std::unique(begin, table.end(), [](const LoadedSymbol& a, const LoadedSymbol& b) { return a.start == b.start; }),
                table.end());
    std::uint64_t reach = 0;
    for (std::size_t i = first; i < table.size(); ++i) {
        LoadedSymbol& symbol = table[i];
        if (symbol.end == 0) symbol.end = i + 1 < table.size() ? table[i + 1].start : image.textAddress + image.textSize;
        reach = std::max(reach, symbol.end);
        symbol.reach = reach;
    }
    image.symbolCount = static_cast<std::uint32_t>(table.size() - first);
}

// Visits the image's function symbols below `limit` in its table's order, with their indexes,
// read a piece at a time without faulting; false when the table cannot be read. Async-signal-safe.
template <typename Visit>
bool forEachListed(const LoadedImage& image, long pid, std::uint64_t limit, Visit&& visit) {
    ElfW(Sym) piece[128];
    limit = std::min(limit, image.dynamicSymbolCount);
    for (std::uint64_t at = 0; at < limit; at += std::size(piece)) {
        const std::uint64_t n = std::min<std::uint64_t>(std::size(piece), limit - at);
        if (!safeRead(pid, image.dynamicSymbols + at * sizeof(ElfW(Sym)), piece, n * sizeof(ElfW(Sym)))) return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            LoadedSymbol symbol;
            if (readSymbol(image, piece[i], symbol)) visit(symbol, at + i);
        }
    }
    return true;
}

struct Walk {
    LoadedImages::Snapshot& snapshot;
    LoadedImages::Symbols order;
};

int addImage(dl_phdr_info* info, std::size_t, void* context) {
    auto& [snapshot, order] = *static_cast<Walk*>(context);
    if (snapshot.count == LoadedImages::kCapacity) return 1;
    LoadedImage& image = snapshot.images[snapshot.count];
    image = LoadedImage{};
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            image.textAddress = info->dlpi_addr + ph.p_vaddr;
            image.textSize = ph.p_memsz;
            break;
        }
    }
    if (image.textSize == 0) return 0;
    image.loadBias = info->dlpi_addr;
    if (info->dlpi_name && info->dlpi_name[0]) {
        copyPath(info->dlpi_name, image);
    } else if (snapshot.count == 0) {
        // The first entry is the executable, which the loader lists without a name.
        const ssize_t n = ::readlink("/proc/self/exe", image.path, LoadedImage::kPathCapacity - 1);
        if (n > 0) image.path[n] = '\0';
        image.isExecutable = true;
    }
    findBuildId(*info, image);
    findDynamicTables(*info, image);
    if (order == LoadedImages::Symbols::Ordered) addSymbols(image, snapshot.symbols);
    ++snapshot.count;
    return 0;
}

struct LoaderCounts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
};

int readCounts(dl_phdr_info* info, std::size_t size, void* context) {
    auto& counts = *static_cast<LoaderCounts*>(context);
    if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
        counts.adds = info->dlpi_adds;
        counts.subs = info->dlpi_subs;
    }
    return 1;  // the counts are the loader's, the same in every entry
}

} // namespace

const LoadedImage* LoadedImages::Snapshot::containing(std::uint64_t address) const {
    for (int i = 0; i < count; ++i)
        if (images[i].contains(address)) return &images[i];
    return nullptr;
}

LoadedImages& LoadedImages::shared() {
    static LoadedImages* images = new LoadedImages;  // crash time may read it during exit
    return *images;
}

void LoadedImages::Snapshot::take(Symbols order) {
    count = 0;
    symbols.clear();
    Walk walk{*this, order};
    ::dl_iterate_phdr(addImage, &walk);
    ordered = order == Symbols::Ordered;
}

void LoadedImages::refresh(Symbols order) {
    std::lock_guard lock(refreshMutex_);
    // Each crash reporter refreshes as it is enabled and prepares its capture: a start took
    // five full walks of every image's symbols where one tells them all.
    LoaderCounts counts;
    ::dl_iterate_phdr(readCounts, &counts);
    const int current = current_.load(std::memory_order_acquire);
    if (current >= 0 && counts.adds != 0 && counts.adds == snapshotAdds_ && counts.subs == snapshotSubs_ &&
        (order == Symbols::AsListed || buffers_[current]->ordered))
        return;
    const int next = current == 0 ? 1 : 0;
    if (!buffers_[next]) buffers_[next] = new Snapshot;
    // A reader that still holds the older buffer is a crash handler at work; wait for it.
    while (readers_[next].load(std::memory_order_acquire) > 0) ::sched_yield();
    buffers_[next]->take(order);
    snapshotAdds_ = counts.adds;
    snapshotSubs_ = counts.subs;
    current_.store(next, std::memory_order_release);
    // Later than the start, so that the sorting takes no processor from it.
    if (order == Symbols::AsListed) {
        DispatchQueue::getGlobalQueue(DispatchPriority::Background)->after(kOrderDelay, [this] { refresh(Symbols::Ordered); });
    }
}

LoadedImages::Reader::Reader(LoadedImages& images) : images_(images) {
    for (;;) {
        index_ = images_.current_.load(std::memory_order_acquire);
        if (index_ < 0) {
            snapshot_ = nullptr;
            return;
        }
        images_.readers_[index_].fetch_add(1, std::memory_order_acq_rel);
        if (images_.current_.load(std::memory_order_acquire) == index_) break;
        images_.readers_[index_].fetch_sub(1, std::memory_order_acq_rel);
    }
    snapshot_ = images_.buffers_[index_];
}

LoadedImages::Reader::~Reader() {
    if (index_ >= 0) images_.readers_[index_].fetch_sub(1, std::memory_order_acq_rel);
}

bool LoadedImages::Snapshot::symbolFor(const LoadedImage& image, std::uint64_t address, SymbolMatch& match) const {
    if (!ordered) return listedSymbolFor(image, address, match);
    const LoadedSymbol* first = symbols.data() + image.firstSymbol;
    const LoadedSymbol* last = first + image.symbolCount;
    const LoadedSymbol* above = std::upper_bound(first, last, address, [](std::uint64_t a, const LoadedSymbol& s) { return a < s.start; });
    // Down from the nearest start; none further down reaches the address once `reach` says so.
    for (const LoadedSymbol* at = above; at != first && (at - 1)->reach > address;) {
        --at;
        if (address < at->end) {
            match = {at->start, at->name, at->nameLength};
            return true;
        }
    }
    return false;
}

bool LoadedImages::Snapshot::listedSymbolFor(const LoadedImage& image, std::uint64_t address, SymbolMatch& match) {
    const long pid = ::getpid();
    const auto found = [&](const LoadedSymbol& symbol) {
        const std::uint64_t room = image.dynamicStrings + image.dynamicStringsSize - symbol.name;
        match = {symbol.start, symbol.name, static_cast<std::uint32_t>(safeStringLength(symbol.name, room))};
        return true;
    };
    // Of several symbols at one start, the first listed stands for it, as in an ordered table.
    const auto firstAtItsStart = [&](const LoadedSymbol& symbol, std::uint64_t index) {
        bool first = true;
        forEachListed(image, pid, index, [&](const LoadedSymbol& before, std::uint64_t) { first &= before.start != symbol.start; });
        return first;
    };
    // The nearest start at or below the address: an unsized symbol there reaches the next
    // start, which lies above the address, or the end of the text.
    LoadedSymbol nearest;
    bool hasNearest = false;
    bool startAbove = false;
    const bool read = forEachListed(image, pid, image.dynamicSymbolCount, [&](const LoadedSymbol& symbol, std::uint64_t) {
        if (symbol.start > address) {
            startAbove = true;
        } else if (!hasNearest || symbol.start > nearest.start) {
            nearest = symbol;
            hasNearest = true;
        }
    });
    if (!read || !hasNearest) return false;
    const bool unsizedReaches = startAbove || address < image.textAddress + image.textSize;
    if (nearest.end == 0 ? unsizedReaches : address < nearest.end) return found(nearest);
    // Further down only a sized symbol can reach the address: an unsized one ends at the next start.
    LoadedSymbol best;
    bool hasBest = false;
    forEachListed(image, pid, image.dynamicSymbolCount, [&](const LoadedSymbol& symbol, std::uint64_t index) {
        if (symbol.start >= nearest.start || symbol.end <= address || (hasBest && symbol.start <= best.start)) return;
        if (firstAtItsStart(symbol, index)) {
            best = symbol;
            hasBest = true;
        }
    });
    return hasBest && found(best);
}

} // namespace pf
