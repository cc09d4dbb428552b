#include "platform/crashtime/LoadedImages.h"

#include <elf.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/crashtime/SafeMemory.h"

namespace pf {

namespace {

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

void findDynamicSymbols(const dl_phdr_info& info, LoadedImage& image) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC) continue;
        // The loader relocates these entries in place, except for images it did not map (the vDSO).
        auto address = [&](ElfW(Addr) value) -> std::uint64_t { return value < info.dlpi_addr ? value + info.dlpi_addr : value; };
        const std::uint32_t* hash = nullptr;
        const std::uint32_t* gnuHash = nullptr;
        for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
            switch (d->d_tag) {
            case DT_SYMTAB: image.symbols = address(d->d_un.d_ptr); break;
            case DT_STRTAB: image.strings = address(d->d_un.d_ptr); break;
            case DT_STRSZ: image.stringsSize = d->d_un.d_val; break;
            case DT_HASH: hash = reinterpret_cast<const std::uint32_t*>(address(d->d_un.d_ptr)); break;
            case DT_GNU_HASH: gnuHash = reinterpret_cast<const std::uint32_t*>(address(d->d_un.d_ptr)); break;
            default: break;
            }
        }
        if (hash) image.symbolCount = hash[1];
        else if (gnuHash) image.symbolCount = gnuHashSymbolCount(gnuHash);
        if (!image.symbols || !image.strings) image.symbolCount = 0;
        return;
    }
}

int addImage(dl_phdr_info* info, std::size_t, void* context) {
    auto& snapshot = *static_cast<LoadedImages::Snapshot*>(context);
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
    findDynamicSymbols(*info, image);
    ++snapshot.count;
    return 0;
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

void LoadedImages::refresh() {
    std::lock_guard lock(refreshMutex_);
    const int next = current_.load(std::memory_order_acquire) == 0 ? 1 : 0;
    if (!buffers_[next]) buffers_[next] = new Snapshot;
    // A reader that still holds the older buffer is a crash handler at work; wait for it.
    while (readers_[next].load(std::memory_order_acquire) > 0) ::sched_yield();
    buffers_[next]->count = 0;
    ::dl_iterate_phdr(addImage, buffers_[next]);
    current_.store(next, std::memory_order_release);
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

bool LoadedImages::symbolFor(const LoadedImage& image, std::uint64_t address, SymbolMatch& match) {
    constexpr std::uint64_t kChunk = 64;
    bool found = false;
    ElfW(Sym) chunk[kChunk];
    for (std::uint64_t first = 0; first < image.symbolCount; first += kChunk) {
        const std::uint64_t n = std::min(kChunk, image.symbolCount - first);
        if (!safeRead(image.symbols + first * sizeof(ElfW(Sym)), chunk, n * sizeof(ElfW(Sym)))) return found;
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto& sym = chunk[i];
            const int type = ELF64_ST_TYPE(sym.st_info);
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF) continue;
            const std::uint64_t start = sym.st_value + image.loadBias;
            if (start > address || (sym.st_size != 0 && address - start >= sym.st_size)) continue;
            if (found && start <= match.start) continue;
            if (sym.st_name >= image.stringsSize) continue;
            match.start = start;
            match.name = image.strings + sym.st_name;
            found = true;
        }
    }
    return found;
}

} // namespace pf
