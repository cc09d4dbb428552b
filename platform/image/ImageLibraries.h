#pragma once
// libpng's and libjpeg's functions, taken from the libraries when the first picture is coded
// instead of at the program's start, which codes none. The types and constants still come
// from their headers.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

namespace pf {

struct PngLibrary final {
    int (*image_begin_read_from_memory)(png_imagep image, png_const_voidp memory, size_t size);
    int (*image_finish_read)(png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride,
                             void* colormap);
    void (*image_free)(png_imagep image);
    int (*image_write_to_memory)(png_imagep image, void* memory, png_alloc_size_t* memory_bytes,
                                 int convert_to_8_bit, const void* buffer, png_int_32 row_stride,
                                 const void* colormap);

    // The library, loaded once for the process (any thread); null when it cannot be loaded,
    // which the first caller logs.
    static const PngLibrary* load();
};

struct JpegLibrary final {
    jpeg_error_mgr* (*std_error)(jpeg_error_mgr* err);
    void (*CreateDecompress)(j_decompress_ptr cinfo, int version, size_t structsize);
    void (*mem_src)(j_decompress_ptr cinfo, const unsigned char* buffer, unsigned long size);
    int (*read_header)(j_decompress_ptr cinfo, boolean require_image);
    boolean (*start_decompress)(j_decompress_ptr cinfo);
    JDIMENSION (*read_scanlines)(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines);
    boolean (*finish_decompress)(j_decompress_ptr cinfo);
    void (*destroy_decompress)(j_decompress_ptr cinfo);
    void (*CreateCompress)(j_compress_ptr cinfo, int version, size_t structsize);
    void (*mem_dest)(j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize);
    void (*set_defaults)(j_compress_ptr cinfo);
    void (*set_quality)(j_compress_ptr cinfo, int quality, boolean force_baseline);
    void (*start_compress)(j_compress_ptr cinfo, boolean write_all_tables);
    JDIMENSION (*write_scanlines)(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines);
    void (*finish_compress)(j_compress_ptr cinfo);
    void (*destroy_compress)(j_compress_ptr cinfo);

    // As PngLibrary::load.
    static const JpegLibrary* load();
};

} // namespace pf
