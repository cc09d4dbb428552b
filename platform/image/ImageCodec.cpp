/*
 * Converts PNG and JPEG bytes to straight RGBA pixels and back, using libpng's simplified
 * interface and libjpeg, either of which may fail to load. The leading bytes alone choose the
 * decoder. libpng reports failure by its return value, while libjpeg jumps out of the call, so
 * each JPEG operation is split in two: an ImageCodec method owns a job on the heap, and a run
 * function works on it between setjmp and destroy. Both sides of a failure meet in `error`, which
 * the public methods fill before they return nothing.
 */
#include "platform/image/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>

#include "platform/image/ImageLibraries.h"

namespace pf {
namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};

// Progressive JPEGs can carry thousands of tiny scans that each cost a pass over the
// picture; real pictures use a dozen or so.
constexpr int kMaxJpegScans = 256;
// Working memory libjpeg may take beyond the output buffer (coefficients of progressive
// pictures at the largest accepted size fit).
constexpr long kMaxJpegWorkingMemory = 512L * 1024 * 1024;

template <std::size_t N>
bool startsWith(const Data& bytes, const std::uint8_t (&prefix)[N]) {
    // The length is tested first, so input shorter than the prefix is a plain mismatch and is
    // never read past its end.
    return bytes.size() >= N && std::memcmp(bytes.data(), prefix, N) == 0;
}

constexpr const char* kUnavailable = "the picture library cannot be loaded";

// The library, with `image` read from the header of `bytes`; nothing (and `error`) when
// either fails.
const PngLibrary* beginPngRead(const Data& bytes, png_image& image, std::string& error) {
    const PngLibrary* png = PngLibrary::load();
    if (!png) {
        error = kUnavailable;
        return nullptr;
    }
    // libpng needs the struct zeroed and its version set before the first call. After success the
    // caller owns what libpng attached to `image` and must end with image_finish_read or
    // image_free; after failure it is already released.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png->image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = image.message;
        png->image_free(&image);
        return nullptr;
    }
    return png;
}

std::optional<DecodedPixels> decodePng(const Data& bytes, int maxDimension, std::string& error) {
    png_image image;
    const PngLibrary* png = beginPngRead(bytes, image, error);
    if (!png) return std::nullopt;
    // Only the header has been read at this point, so an oversized picture is turned away before
    // its pixel buffer is allocated. The comparison is unsigned, before the sides are narrowed to
    // int.
    if (image.width > static_cast<png_uint_32>(maxDimension) ||
        image.height > static_cast<png_uint_32>(maxDimension)) {
        error = "PNG of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " is too large";
        png->image_free(&image);
        return std::nullopt;
    }
    // 8-bit sRGB output from the simplified reader is not premultiplied.
    image.format = PNG_FORMAT_RGBA;
    DecodedPixels out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    // PNG_IMAGE_SIZE depends on the format, so that has to be set first: RGBA at 300 × 200 gives
    // 240000 bytes.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top to bottom. On success this call also
    // releases libpng's state, which is why the normal return has no image_free.
    if (!png->image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        error = image.message;
        png->image_free(&image);
        return std::nullopt;
    }
    return out;
}

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back
// to the decode or encode call. `pub` comes first so libjpeg's pointer casts to this.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    // Valid only because installJpegErrorManager() points cinfo->err at the `pub` member of a
    // JpegErrorManager.
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // The text is formatted before the jump because the code landed on destroys the libjpeg
    // object. The 1 makes setjmp return non-zero there, which tells a failure from the first pass.
    std::longjmp(err->jump, 1);
}

// Warnings are not fatal to libjpeg, which pads a truncated picture with grey; a
// truncated picture is refused here instead. Other warnings are counted and ignored.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    // Warnings come with a negative level; zero and above are trace messages, which are dropped.
    if (level >= 0) return;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
    cinfo->err->num_warnings++;
}

// libjpeg calls this repeatedly while it works, including while it reads in the scans of a
// progressive picture, so the limit acts during decoding: the 257th scan ends it. The cast to a
// decompressor holds because only runJpegDecode() installs this monitor.
void jpegProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "JPEG has more than %d scans", kMaxJpegScans);
        std::longjmp(err->jump, 1);
    }
}

void installJpegErrorManager(const JpegLibrary& jpeg, j_common_ptr cinfo, JpegErrorManager& err) {
    // std_error fills the whole table with defaults and returns its address, so the two
    // replacements must follow it. All of this has to be in place before the libjpeg object is
    // created, since creation itself can report an error.
    cinfo->err = jpeg.std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegEmitMessage;
    err.message[0] = '\0';
}

// Everything a longjmp may cross lives here, owned by the caller, so the jumping
// function holds no automatic object that would need a destructor or go stale.
struct JpegDecodeJob {
    // Holds pointers to `err` and `progress` while in use, so a job must stay where it is until
    // the object is destroyed.
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    JpegErrorManager err;
    // A full decode fills the size and the pixels; a header read fills only the size.
    DecodedPixels out;
};

bool runJpegDecode(const JpegLibrary& jpeg, JpegDecodeJob& job, const Data& bytes, int maxDimension) {
    installJpegErrorManager(jpeg, reinterpret_cast<j_common_ptr>(&job.cinfo), job.err);
    // Any fatal libjpeg error below resumes here with a non-zero value. The reason is in
    // job.err.message by then, and destroying the object frees all that libjpeg allocated for it.
    if (setjmp(job.err.jump)) {
        jpeg.destroy_decompress(&job.cinfo);
        return false;
    }
    // Creation clears the struct except for its error pointer, and builds the memory manager, so
    // the memory limit and progress monitor can only be set after it.
    jpeg.CreateDecompress(&job.cinfo, JPEG_LIB_VERSION, sizeof job.cinfo);
    job.cinfo.mem->max_memory_to_use = kMaxJpegWorkingMemory;
    job.progress.progress_monitor = jpegProgress;
    job.cinfo.progress = &job.progress;
    jpeg.mem_src(&job.cinfo, bytes.data(), bytes.size());
    // TRUE makes a file that holds only tables and no picture an error.
    jpeg.read_header(&job.cinfo, TRUE);
    if (job.cinfo.image_width > static_cast<JDIMENSION>(maxDimension) ||
        job.cinfo.image_height > static_cast<JDIMENSION>(maxDimension)) {
        // Uses the same message buffer as libjpeg's own errors, so the caller has one place to
        // look. No jump is involved, so the object is destroyed by hand.
        std::snprintf(job.err.message, sizeof job.err.message, "JPEG of %ux%u is too large",
                      job.cinfo.image_width, job.cinfo.image_height);
        jpeg.destroy_decompress(&job.cinfo);
        return false;
    }
    // read_header chooses a default output colour space, so this must come after it and before
    // start_decompress. The format is a libjpeg-turbo extension that fills the alpha byte with
    // 255.
    job.cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg.start_decompress(&job.cinfo);
    job.out.width = static_cast<int>(job.cinfo.output_width);
    job.out.height = static_cast<int>(job.cinfo.output_height);
    job.out.rgba.resize(static_cast<std::size_t>(job.out.width) * job.out.height * 4);
    // read_scanlines advances output_scanline, which both ends the loop and gives the next row's
    // place: row 3 of a picture 100 wide starts at byte 3 × 100 × 4 = 1200.
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        JSAMPROW row = job.out.rgba.data() + static_cast<std::size_t>(job.cinfo.output_scanline) * job.out.width * 4;
        jpeg.read_scanlines(&job.cinfo, &row, 1);
    }
    // Reads on to the end marker, so data cut off after the last row still raises the end-of-file
    // warning and is refused.
    jpeg.finish_decompress(&job.cinfo);
    jpeg.destroy_decompress(&job.cinfo);
    return true;
}

// Only the header: what a size costs without the pixels.
bool runJpegReadHeader(const JpegLibrary& jpeg, JpegDecodeJob& job, const Data& bytes) {
    installJpegErrorManager(jpeg, reinterpret_cast<j_common_ptr>(&job.cinfo), job.err);
    if (setjmp(job.err.jump)) {
        jpeg.destroy_decompress(&job.cinfo);
        return false;
    }
    jpeg.CreateDecompress(&job.cinfo, JPEG_LIB_VERSION, sizeof job.cinfo);
    jpeg.mem_src(&job.cinfo, bytes.data(), bytes.size());
    jpeg.read_header(&job.cinfo, TRUE);
    // The output sizes used in a full decode are not set until decompression starts, so the
    // header's own sides are taken.
    job.out.width = static_cast<int>(job.cinfo.image_width);
    job.out.height = static_cast<int>(job.cinfo.image_height);
    jpeg.destroy_decompress(&job.cinfo);
    return true;
}

struct JpegEncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    // Where libjpeg keeps the encoded bytes; finish_compress stores the final address and length
    // here and in `size`.
    unsigned char* buffer;
    unsigned long size;
};

// `rgb` must hold width × height × 3 bytes, since rows are read straight from it. The setjmp
// pattern is that of runJpegDecode().
bool runJpegEncode(const JpegLibrary& jpeg, JpegEncodeJob& job, int width, int height,
                   const std::vector<std::uint8_t>& rgb, int quality) {
    installJpegErrorManager(jpeg, reinterpret_cast<j_common_ptr>(&job.cinfo), job.err);
    if (setjmp(job.err.jump)) {
        jpeg.destroy_compress(&job.cinfo);
        return false;
    }
    jpeg.CreateCompress(&job.cinfo, JPEG_LIB_VERSION, sizeof job.cinfo);
    jpeg.mem_dest(&job.cinfo, &job.buffer, &job.size);
    job.cinfo.image_width = static_cast<JDIMENSION>(width);
    job.cinfo.image_height = static_cast<JDIMENSION>(height);
    job.cinfo.input_components = 3;
    job.cinfo.in_color_space = JCS_RGB;
    // The defaults are derived from the input colour space, so that is set above; they include a
    // quality, so the wanted one is set below. TRUE in set_quality keeps the quantisation tables
    // within baseline range.
    jpeg.set_defaults(&job.cinfo);
    jpeg.set_quality(&job.cinfo, quality, TRUE);
    jpeg.start_compress(&job.cinfo, TRUE);
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        // libjpeg's row type is not const, but the compressor only reads the rows.
        auto row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(job.cinfo.next_scanline) * width * 3);
        jpeg.write_scanlines(&job.cinfo, &row, 1);
    }
    jpeg.finish_compress(&job.cinfo);
    jpeg.destroy_compress(&job.cinfo);
    return true;
}

} // namespace

ImageFormat ImageCodec::sniff(const Data& bytes) {
    if (startsWith(bytes, kPngSignature)) return ImageFormat::Png;
    if (startsWith(bytes, kJpegSignature)) return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

std::optional<DecodedPixels> ImageCodec::decode(const Data& bytes, int maxDimension, std::string& error) {
    switch (sniff(bytes)) {
    case ImageFormat::Png:
        return decodePng(bytes, maxDimension, error);
    case ImageFormat::Jpeg: {
        const JpegLibrary* jpeg = JpegLibrary::load();
        if (!jpeg) {
            error = kUnavailable;
            return std::nullopt;
        }
        // Value-initialised, so cinfo starts zeroed. The job lives here rather than in the run
        // function so that its pixels and message are still there after a jump.
        auto job = std::make_unique<JpegDecodeJob>();
        if (!runJpegDecode(*jpeg, *job, bytes, maxDimension)) {
            error = job->err.message;
            return std::nullopt;
        }
        // A member is not moved by a plain return, so without std::move the whole pixel buffer
        // would be copied.
        return std::move(job->out);
    }
    case ImageFormat::Unknown:
        break;
    }
    error = "not PNG or JPEG data";
    return std::nullopt;
}

std::optional<std::pair<int, int>> ImageCodec::readSize(const Data& bytes, std::string& error) {
    switch (sniff(bytes)) {
    case ImageFormat::Png: {
        png_image image;
        const PngLibrary* png = beginPngRead(bytes, image, error);
        if (!png) return std::nullopt;
        const std::pair<int, int> size{static_cast<int>(image.width), static_cast<int>(image.height)};
        // No image_finish_read follows to release libpng's state, so it is freed here once the
        // sides are copied out.
        png->image_free(&image);
        return size;
    }
    case ImageFormat::Jpeg: {
        const JpegLibrary* jpeg = JpegLibrary::load();
        if (!jpeg) {
            error = kUnavailable;
            return std::nullopt;
        }
        auto job = std::make_unique<JpegDecodeJob>();
        if (!runJpegReadHeader(*jpeg, *job, bytes)) {
            error = job->err.message;
            return std::nullopt;
        }
        return std::pair{job->out.width, job->out.height};
    }
    case ImageFormat::Unknown:
        break;
    }
    error = "not PNG or JPEG data";
    return std::nullopt;
}

Data ImageCodec::encodePng(int width, int height, const std::vector<std::uint8_t>& rgba, std::string& error) {
    const PngLibrary* png = PngLibrary::load();
    if (!png) {
        error = kUnavailable;
        return {};
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, this pass only works out the encoded length and puts it in `size`; the
    // second pass writes. The picture is thus compressed twice, in return for a buffer of the
    // right length.
    if (!png->image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
        error = image.message;
        return {};
    }
    Data out(size);
    if (!png->image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        error = image.message;
        return {};
    }
    // The second call replaces `size` with the number of bytes it wrote.
    out.resize(size);
    return out;
}

Data ImageCodec::encodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgba, int quality,
                            std::string& error) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        const unsigned a = rgba[i * 4 + 3];
        // JPEG has no alpha, so each colour is scaled by it, as if laid on black. Adding 127
        // rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Alpha 255 leaves a
        // colour unchanged and alpha 0 gives 0.
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<std::uint8_t>((rgba[i * 4 + c] * a + 127) / 255);
    }
    const JpegLibrary* jpeg = JpegLibrary::load();
    if (!jpeg) {
        error = kUnavailable;
        return {};
    }
    // The zeroed job matters: a null buffer and zero size make libjpeg allocate its own output
    // memory.
    auto job = std::make_unique<JpegEncodeJob>();
    const bool ok = runJpegEncode(*jpeg, *job, width, height, rgb, quality);
    Data out;
    // The bytes are copied out before the C buffer is freed below. After a failure `out` stays
    // empty, which is how the caller recognises it.
    if (ok) out.assign(job->buffer, job->buffer + job->size);
    else error = job->err.message;
    std::free(job->buffer);
    return out;
}

} // namespace pf
