/*
 * Opens libpng and libjpeg at run time and fills a table of function pointers for each. Each
 * load() calls its opener through a static local; the opener finds the library by soname, binds
 * the functions by their exported names and hands out the table only if the whole chain succeeded.
 * The outcome, null included, is kept for the life of the process, so a failed open is not tried
 * again and callers check for null first.
 */
#include "platform/image/ImageLibraries.h"

#include "platform/values/LibraryOpener.h"

namespace pf {

namespace {

using library::bind;

constexpr const char* kPngSoname = TREVLIN_PNG_SONAME;
constexpr const char* kJpegSoname = TREVLIN_JPEG_SONAME;
constexpr const char* kSubject = "pictures unavailable";

const PngLibrary* openPng() {
    static PngLibrary l{};
    void* handle = library::open(kPngSoname, kSubject);
    if (!handle) return nullptr;
    const bool complete = bind(handle, "png_image_begin_read_from_memory", l.image_begin_read_from_memory) &&
                          bind(handle, "png_image_finish_read", l.image_finish_read) &&
                          bind(handle, "png_image_free", l.image_free) &&
                          bind(handle, "png_image_write_to_memory", l.image_write_to_memory);
    // The chain stops at the first function not found, which leaves the later pointers null.
    // Returning null keeps such a half-filled table from callers.
    if (!complete) {
        library::reportIncomplete(kPngSoname, kSubject);
        return nullptr;
    }
    return &l;
}

const JpegLibrary* openJpeg() {
    static JpegLibrary l{};
    void* handle = library::open(kJpegSoname, kSubject);
    if (!handle) return nullptr;
    // jpeg_create_decompress and jpeg_create_compress are only macros in jpeglib.h, so the
    // functions behind them are bound, and a caller passes the version and structure size itself.
    const bool complete =
        bind(handle, "jpeg_std_error", l.std_error) && bind(handle, "jpeg_CreateDecompress", l.CreateDecompress) &&
        bind(handle, "jpeg_mem_src", l.mem_src) && bind(handle, "jpeg_read_header", l.read_header) &&
        bind(handle, "jpeg_start_decompress", l.start_decompress) &&
        bind(handle, "jpeg_read_scanlines", l.read_scanlines) &&
        bind(handle, "jpeg_finish_decompress", l.finish_decompress) &&
        bind(handle, "jpeg_destroy_decompress", l.destroy_decompress) &&
        bind(handle, "jpeg_CreateCompress", l.CreateCompress) && bind(handle, "jpeg_mem_dest", l.mem_dest) &&
        bind(handle, "jpeg_set_defaults", l.set_defaults) && bind(handle, "jpeg_set_quality", l.set_quality) &&
        bind(handle, "jpeg_start_compress", l.start_compress) &&
        bind(handle, "jpeg_write_scanlines", l.write_scanlines) &&
        bind(handle, "jpeg_finish_compress", l.finish_compress) &&
        bind(handle, "jpeg_destroy_compress", l.destroy_compress);
    if (!complete) {
        library::reportIncomplete(kJpegSoname, kSubject);
        return nullptr;
    }
    return &l;
}

} // namespace

const PngLibrary* PngLibrary::load() {
    static const PngLibrary* const loaded = openPng();
    return loaded;
}

const JpegLibrary* JpegLibrary::load() {
    static const JpegLibrary* const loaded = openJpeg();
    return loaded;
}

} // namespace pf
