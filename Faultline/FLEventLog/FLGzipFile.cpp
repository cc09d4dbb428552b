#include "Faultline/FLEventLog/FLGzipFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace faultline {
namespace {

constexpr const char* kErrorDomain = "FLGzipErrorDomain";
// zlib's deflateInit2_ checks only the major number of the version it is given.
constexpr const char* kZlibVersion = "1.2.5";
constexpr int kWindowBitsWithGzipWrapper = 31;
constexpr int kMemoryLevel = 4;

struct Zlib {
    decltype(&::deflateInit2_) initialise = nullptr;
    decltype(&::deflateEnd) deflateEnd = nullptr;
    decltype(&::deflate) deflate = nullptr;
};

void* lookUp(const char* name) {
    if (void* symbol = ::dlsym(RTLD_DEFAULT, name)) return symbol;
    static void* const library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    return library ? ::dlsym(library, name) : nullptr;
}

bool loadZlib(Zlib& zlib) {
    zlib.initialise = reinterpret_cast<decltype(zlib.initialise)>(lookUp("deflateInit2_"));
    zlib.deflateEnd = reinterpret_cast<decltype(zlib.deflateEnd)>(lookUp("deflateEnd"));
    zlib.deflate = reinterpret_cast<decltype(zlib.deflate)>(lookUp("deflate"));
    return zlib.initialise && zlib.deflateEnd && zlib.deflate;
}

bool fail(pf::Error* error, pf::Error cause) {
    if (error) *error = std::move(cause);
    return false;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Feeds the stream's input with `flush`, writing out every full and partial output buffer until deflate
// has taken all the input (and, when finishing, ended the stream).
int deflateChunk(const Zlib& zlib, z_stream& stream, int flush, std::FILE* out) {
    unsigned char buffer[kFLGzipChunkSize];
    int result = Z_OK;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = zlib.deflate(&stream, flush);
        if (result == Z_STREAM_ERROR) return result;
        if (result == Z_BUF_ERROR) result = Z_OK;  // no progress possible: all was drained
        const std::size_t produced = sizeof buffer - stream.avail_out;
        if (std::fwrite(buffer, 1, produced, out) != produced) return Z_ERRNO;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return stream.avail_in == 0 ? result : Z_DATA_ERROR;
}

} // namespace

bool flGzipFile(const std::string& source, const std::string& destination, pf::Error* error) {
    Zlib zlib;
    if (!loadZlib(zlib)) return fail(error, pf::Error(kErrorDomain, 1, {{"NSLocalizedDescription", "zlib not found"}}));
    // Not blocking, and regular files only: a pipe in a log's place would hold the maintenance
    // queue until something wrote to it.
    const int sourceFd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (sourceFd < 0) return fail(error, pf::Error::posix(errno));
    struct stat sourceInfo {};
    if (::fstat(sourceFd, &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) {
        const int cause = S_ISREG(sourceInfo.st_mode) ? errno : EINVAL;
        ::close(sourceFd);
        return fail(error, pf::Error::posix(cause));
    }
    File in(::fdopen(sourceFd, "r"));
    if (!in) {
        const int cause = errno;
        ::close(sourceFd);
        return fail(error, pf::Error::posix(cause));
    }
    // The package carries the metadata line with the install's identifiers: owner only, as the log is.
    const int fd = ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, pf::Error::posix(errno));
    File out(::fdopen(fd, "w+"));
    if (!out) {
        const int cause = errno;
        ::close(fd);
        return fail(error, pf::Error::posix(cause));
    }

    z_stream stream{};
    if (zlib.initialise(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBitsWithGzipWrapper, kMemoryLevel,
                          Z_DEFAULT_STRATEGY, kZlibVersion, static_cast<int>(sizeof stream)) != Z_OK) {
        return fail(error, pf::Error(kErrorDomain, 2, {{"NSLocalizedDescription", "deflate set-up failed"}}));
    }
    unsigned char chunk[kFLGzipChunkSize];
    int result = Z_OK;
    bool atEnd = false;
    while (!atEnd) {
        const std::size_t read = std::fread(chunk, 1, sizeof chunk, in.get());
        if (std::ferror(in.get())) {
            zlib.deflateEnd(&stream);
            return fail(error, pf::Error::posix(EIO));
        }
        const int next = std::fgetc(in.get());
        atEnd = next == EOF;
        if (!atEnd) std::ungetc(next, in.get());
        stream.next_in = chunk;
        stream.avail_in = static_cast<uInt>(read);
        result = deflateChunk(zlib, stream, atEnd ? Z_FINISH : Z_NO_FLUSH, out.get());
        if (result == Z_STREAM_ERROR || result == Z_ERRNO || result == Z_DATA_ERROR) {
            zlib.deflateEnd(&stream);
            return fail(error, pf::Error(kErrorDomain, result, {{"NSLocalizedDescription", "deflate failed"}}));
        }
    }
    zlib.deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return fail(error, pf::Error(kErrorDomain, result, {{"NSLocalizedDescription", "deflate did not end the stream"}}));
    }
    // The log this package replaces is deleted next: on disk first, or a power loss can leave
    // neither. A write the file system refuses only now is a failed package as well.
    const bool flushed = std::fflush(out.get()) == 0 && (::fsync(::fileno(out.get())) == 0 || errno == EINVAL);
    const int cause = errno;
    const bool closed = std::fclose(out.release()) == 0;
    if (!flushed || !closed) return fail(error, pf::Error::posix(flushed ? errno : cause));
    return true;
}

} // namespace faultline
