#include "platform/crashtime/LoadedImages.h"

#include <elf.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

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

struct DynamicTables {
    const ElfW(Sym)* symbols = nullptr;
    std::uint64_t count = 0;
    const char* strings = nullptr;
    std::uint64_t stringsSize = 0;
};

DynamicTables findDynamicTables(const dl_phdr_info& info) {
    DynamicTables tables;
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC) continue;
        // The loader relocates these entries in place, except for images it did not map (the vDSO).
        auto address = [&](ElfW(Addr) value) -> std::uint64_t { return value < info.dlpi_addr ? value + info.dlpi_addr : value; };
        const std::uint32_t* hash = nullptr;
        const std::uint32_t* gnuHash = nullptr;
        for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
            switch (d->d_tag) {
            case DT_SYMTAB: tables.symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
            case DT_STRTAB: tables.strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
            case DT_STRSZ: tables.stringsSize = d->d_un.d_val; break;
            case DT_HASH: hash = reinterpret_cast<const std::uint32_t*>(address(d->d_un.d_ptr)); break;
            case DT_GNU_HASH: gnuHash = reinterpret_cast<const std::uint32_t*>(address(d->d_un.d_ptr)); break;
            default: break;
            }
        }
        if (hash) tables.count = hash[1];
        else if (gnuHash) tables.count = gnuHashSymbolCount(gnuHash);
        if (!tables.symbols || !tables.strings) tables.count = 0;
        break;
    }
    return tables;
}

// Appends the image's defined function symbols to the snapshot's table. Ordered: sorted by
// start, one per start (the first the table names), each with its end and reach. As listed:
// in the table's order, an unsized symbol's end left at 0.
void addSymbols(const dl_phdr_info& info, LoadedImage& image, std::vector<LoadedSymbol>& table, LoadedImages::Symbols order) {
    const DynamicTables tables = findDynamicTables(info);
    const std::size_t first = table.size();
    for (std::uint64_t i = 0; i < tables.count; ++i) {
        const ElfW(Sym)& sym = tables.symbols[i];
        const int type = ELF64_ST_TYPE(sym.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_name >= tables.stringsSize) continue;
        LoadedSymbol symbol;
        symbol.start = sym.st_value + info.dlpi_addr;
        symbol.end = sym.st_size != 0 ? symbol.start + sym.st_size : 0;
        symbol.name = reinterpret_cast<std::uint64_t>(tables.strings + sym.st_name);
        symbol.nameLength = static_cast<std::uint32_t>(::strnlen(tables.strings + sym.st_name, tables.stringsSize - sym.st_name));
        table.push_back(symbol);
    }
    image.firstSymbol = static_cast<std::uint32_t>(first);
    image.symbolCount = static_cast<std::uint32_t>(table.size() - first);
    if (order == LoadedImages::Symbols::AsListed) return;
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
    addSymbols(*info, image, snapshot.symbols, order);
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
    const LoadedSymbol* first = symbols.data() + image.firstSymbol;
    const LoadedSymbol* last = first + image.symbolCount;
    if (!ordered) return listedSymbolFor(image, first, last, address, match);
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

bool LoadedImages::Snapshot::listedSymbolFor(const LoadedImage& image, const LoadedSymbol* first, const LoadedSymbol* last,
                                             std::uint64_t address, SymbolMatch& match) {
    // Of several symbols at one start, the first listed stands for it, as in an ordered table.
    const auto firstAtItsStart = [first](const LoadedSymbol* symbol) {
        for (const LoadedSymbol* at = first; at != symbol; ++at)
            if (at->start == symbol->start) return false;
        return true;
    };
    // The nearest start at or below the address: an unsized symbol there reaches the next
    // start, which lies above the address, or the end of the text.
    const LoadedSymbol* nearest = nullptr;
    bool startAbove = false;
    for (const LoadedSymbol* at = first; at != last; ++at) {
        if (at->start > address) startAbove = true;
        else if (!nearest || at->start > nearest->start) nearest = at;
    }
    if (!nearest) return false;
    const bool unsizedReaches = startAbove || address < image.textAddress + image.textSize;
    if (nearest->end == 0 ? unsizedReaches : address < nearest->end) {
        match = {nearest->start, nearest->name, nearest->nameLength};
        return true;
    }
    // Further down only a sized symbol can reach the address: an unsized one ends at the next start.
    const LoadedSymbol* best = nullptr;
    for (const LoadedSymbol* at = first; at != last; ++at) {
        if (at->start >= nearest->start || at->end <= address || (best && at->start <= best->start)) continue;
        if (firstAtItsStart(at)) best = at;
    }
    if (!best) return false;
    match = {best->start, best->name, best->nameLength};
    return true;
}

} // namespace pf
