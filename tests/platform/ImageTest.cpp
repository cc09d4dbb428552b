/*
 * Checks the image class against readers and writers outside the program as well as against
 * itself. The codec tests make a TempDir, put bytes there with writeFile, start a command line
 * tool through run, then compare pixels, exactly for PNG and within a tolerance through near for
 * JPEG. The refusal tests start from the class's own encoded output and damage it by cutting it
 * short or rewriting its header. The later tests build small pictures of known colours and trace
 * scaling, darkening, stitching and named lookup to exact sizes and colours. They need python3,
 * cjpeg, djpeg, pngcheck and file to be installed.
 */
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/image/Image.h"
#include "tests/support/TestImages.h"
#include "tests/support/LogCapture.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// Owns one directory for the length of a test: the constructor creates it under the system's
// temporary path and the destructor deletes it with all its contents. Paths taken from it must not
// be used after the object is gone.
class TempDir final {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "trevlin-image-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and
        // pattern holds the real name only after this call. The result is unique, so tests running
        // at the same time don't share files.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports failure without throwing; an exception leaving a destructor
        // would end the whole test program.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct CommandResult {
    int status;
    std::string output;
};

// Runs a shell command built only from paths this test created.
CommandResult run(const std::string& command) {
    // The status stays -1 when no pipe could be opened, so a caller that expects 0 fails instead
    // of taking empty output for success.
    CommandResult result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) result.output += buffer.data();
    // pclose waits for the command and returns its wait status, not a bare exit code. Zero still
    // means a normal exit with code 0, and that is the value the tests compare with.
    result.status = pclose(pipe);
    return result;
}

// The stream is a temporary that is destroyed at the end of the statement, so the file is flushed
// and closed before the function returns. The tools started next open it by name and need the
// complete contents.
void writeFile(const fs::path& path, const Data& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as empty data. A test whose tool wrote nothing therefore fails
// at its next check on the contents, not here.
Data readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ImagePtr solid(int width, int height, Pixel p, double scale = 1) { return test::solidImage(width, height, p, scale); }

// Left half one colour, right half another.
ImagePtr halves(int width, int height, Pixel left, Pixel right) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division puts the border at width / 2: with 16 columns, 0 to 7 are left and
            // 8 to 15 right; with 2 columns, one each. An odd width gives the extra column to the
            // right.
            const Pixel p = x < width / 2 ? left : right;
            rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return Image::create(width, height, 1, std::move(rgba));
}

::testing::AssertionResult near(Pixel actual, Pixel expected, int tolerance) {
    // The distance is the largest difference in one channel, alpha included, not a sum. Channels
    // are promoted to int before subtracting, so 0 - 255 is -255 and doesn't wrap. Against (191,
    // 64, 0, 255), a pixel of (190, 64, 0, 255) is 1 away.
    const int d = std::max({std::abs(actual.r - expected.r), std::abs(actual.g - expected.g),
                            std::abs(actual.b - expected.b), std::abs(actual.a - expected.a)});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    // The unary plus turns each byte-sized channel into an int; without it the stream would print
    // a character.
    return ::testing::AssertionFailure() << "pixel (" << +actual.r << "," << +actual.g << "," << +actual.b << ","
                                         << +actual.a << ") is " << d << " away from (" << +expected.r << ","
                                         << +expected.g << "," << +expected.b << "," << +expected.a << ")";
}

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kClear{0, 0, 0, 0};

// A PNG written with nothing but Python's zlib: RGBA, 3 x 2, straight alpha.
constexpr const char* kPythonPngWriter = R"(
import struct, sys, zlib
w, h = 3, 2
px = [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 0, 0), (10, 20, 30, 40), (255, 255, 255, 255), (1, 2, 3, 255)]
raw = b''.join(b'\x00' + b''.join(bytes(p) for p in px[y * w:(y + 1) * w]) for y in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
ihdr = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)";

TEST(ImageTest, DecodesPngFromAnIndependentEncoder) {
    TempDir dir;
    writeFile(dir.path() / "writer.py", dataFromString(kPythonPngWriter));
    const auto made = run("python3 " + (dir.path() / "writer.py").string() + " " + (dir.path() / "in.png").string());
    ASSERT_EQ(made.status, 0) << made.output;

    // The second argument is the scale, pixels per point: 3 x 2 pixels at 2.0 make a size of 1.5 x
    // 1 points, while the pixel counts stay as they were.
    const ImagePtr image = Image::fromData(readFile(dir.path() / "in.png"), 2.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 3);
    EXPECT_EQ(image->pixelHeight(), 2);
    EXPECT_EQ(image->size(), (Size{1.5, 1}));
    const Pixel expected[] = {kRed, {0, 255, 0, 128}, kClear, {10, 20, 30, 40}, kWhite, {1, 2, 3, 255}};
    // Pixels are listed row by row, so index 4 is column 1 of row 1. The comparison is exact, as
    // PNG loses nothing, and the half transparent entries show that colours come back unmultiplied
    // by alpha.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(image->pixelAt(i % 3, i / 3), expected[i]) << "pixel " << i;
}

TEST(ImageTest, DecodesJpegFromAnIndependentEncoder) {
    TempDir dir;
    // Binary PPM, 16 x 8: red on the left, blue on the right; cjpeg turns it into a JPEG.
    std::string ppm = "P6\n16 8\n255\n";
    for (int y = 0; y < 8; ++y) {
        // The explicit length of 3 is needed because a string built from the bare literal would
        // stop at its first zero byte, leaving the blue pixel empty.
        for (int x = 0; x < 16; ++x) ppm += x < 8 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
    }
    writeFile(dir.path() / "in.ppm", dataFromString(ppm));
    // Top quality and 1x1 sampling keep colour at full resolution, so little red or blue leaks
    // over the border at column 8. That border also falls between two 8 x 8 JPEG blocks.
    const auto made = run("cjpeg -quality 100 -sample 1x1 -outfile " + (dir.path() / "in.jpg").string() + " " +
                          (dir.path() / "in.ppm").string());
    ASSERT_EQ(made.status, 0) << made.output;

    const ImagePtr image = Image::fromData(readFile(dir.path() / "in.jpg"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 16);
    EXPECT_EQ(image->pixelHeight(), 8);
    // Columns 3 and 12 lie well inside their halves. JPEG is lossy even at quality 100, hence a
    // tolerance and no exact match.
    EXPECT_TRUE(near(image->pixelAt(3, 4), kRed, 6));
    EXPECT_TRUE(near(image->pixelAt(12, 4), kBlue, 6));
}

TEST(ImageTest, PngOutputPassesIndependentChecksAndRoundTripsExactly) {
    // The nearly transparent pixels are the hard part: if colours were multiplied by alpha on the
    // way, 9 at alpha 1 would become 9 / 255, round to 0 and never come back.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 9, 8, 7, 1,
                                            10, 20, 30, 40, 255, 255, 255, 255, 0, 0, 0, 0};
    const ImagePtr image = Image::create(3, 2, 1, rgba);
    ASSERT_TRUE(image);
    const Data png = image->pngData();
    TempDir dir;
    const fs::path file = dir.path() / "out.png";
    writeFile(file, png);

    const auto check = run("pngcheck " + file.string());
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("OK"), std::string::npos) << check.output;
    const auto kind = run("file -b " + file.string());
    EXPECT_NE(kind.output.find("PNG image data, 3 x 2, 8-bit/color RGBA"), std::string::npos) << kind.output;

    const ImagePtr back = Image::fromData(png);
    ASSERT_TRUE(back);
    // Compares the whole buffer, so a change in a single channel of a single pixel fails the test.
    EXPECT_EQ(back->rgba(), rgba);
}

// Reads the pixels of a binary PPM as written by djpeg.
std::vector<Pixel> readPpm(const Data& bytes, int& width, int& height) {
    // Only the first 32 bytes are copied for sscanf, which is ample for this short header and
    // keeps most of the binary pixels out of the text scan. Shorter input is taken whole.
    std::string header(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 32));
    int maxValue = 0;
    int consumed = 0;
    // %n stores how many characters were read and isn't counted in the result, so success is 3. On
    // failure the pixels come back empty, though width and height may already have been set.
    if (std::sscanf(header.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &consumed) != 3) return {};
    std::vector<Pixel> pixels;
    // One whitespace byte separates the header from the pixels. For "P6\n16 8\n255\n", consumed is
    // 11, the newline is byte 11 and pixels start at 12. The bound i + 2 drops an incomplete last
    // triple.
    for (std::size_t i = static_cast<std::size_t>(consumed) + 1; i + 2 < bytes.size(); i += 3) {
        pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2], 255});
    }
    return pixels;
}

TEST(ImageTest, JpegOutputIsReadByIndependentTools) {
    // Transparent pixels have no place in a JPEG: they come out black.
    const ImagePtr image = halves(16, 8, kRed, {0, 0, 255, 0});
    const Data jpeg = image->jpegData(1.0);
    TempDir dir;
    const fs::path file = dir.path() / "out.jpg";
    writeFile(file, jpeg);

    const auto kind = run("file -b " + file.string());
    EXPECT_NE(kind.output.find("JPEG image data"), std::string::npos) << kind.output;
    EXPECT_NE(kind.output.find("16x8"), std::string::npos) << kind.output;

    const auto decoded = run("djpeg -pnm -outfile " + (dir.path() / "out.ppm").string() + " " + file.string());
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    int width = 0, height = 0;
    const std::vector<Pixel> pixels = readPpm(readFile(dir.path() / "out.ppm"), width, height);
    ASSERT_EQ(width, 16);
    ASSERT_EQ(height, 8);
    ASSERT_EQ(pixels.size(), 16u * 8u);
    // Row 4, column 3 is index 4 * 16 + 3 = 67, in the red half; index 76 below is in the
    // transparent half, whose stored blue must not show.
    EXPECT_TRUE(near(pixels[4 * 16 + 3], kRed, 8));
    EXPECT_TRUE(near(pixels[4 * 16 + 12], {0, 0, 0, 255}, 8));

    // A lower quality gives a smaller file of the same picture.
    EXPECT_LT(image->jpegData(0.1).size(), jpeg.size());
    const ImagePtr back = Image::fromData(jpeg);
    ASSERT_TRUE(back);
    EXPECT_TRUE(near(back->pixelAt(3, 4), kRed, 8));
}

// The CRC-32 that PNG uses, worked out bit by bit without a table: the register starts as all
// ones, takes in each byte at its low end and is inverted at the end.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Overwrites four bytes, highest first, and the caller must make sure that at + 3 is inside the
// data. 100000 is 0x000186A0 and is stored as 00 01 86 A0.
void putBigEndian32(Data& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A valid PNG whose header claims another size, with its checksum fixed so only the size is wrong.
Data pngClaiming(Data png, std::uint32_t width, std::uint32_t height) {
    // The signature takes bytes 0 to 7, the chunk length 8 to 11 and the type IHDR 12 to 15, which
    // puts width at 16 and height at 20. The data came in by value, so the caller's picture is
    // unchanged.
    putBigEndian32(png, 16, width);
    putBigEndian32(png, 20, height);
    // The checksum covers the type and the 13 header bytes, 17 from offset 12, and is stored right
    // after them at 29. It has to be computed after both sizes are in place.
    putBigEndian32(png, 29, crc32(png.data() + 12, 17));
    return png;
}

// Finds the frame header by its marker and overwrites the size there; a JPEG header has no
// checksum to update. If the marker isn't found the result is empty, which no longer counts as a
// JPEG, so the cases built on it fail visibly.
Data jpegClaiming(Data jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline frame header
            // After the two marker bytes come a two-byte length and one byte of sample precision,
            // so height starts at i + 5. Height precedes width, the reverse of PNG.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    return {};
}

// The length must not exceed the size of the data, as nothing here checks it.
Data cut(const Data& bytes, std::size_t length) { return Data(bytes.begin(), bytes.begin() + length); }

// Busy pixels, so that most of an encoded file is picture data rather than headers.
ImagePtr noise(int width, int height) {
    std::vector<std::uint8_t> rgba;
    std::uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        // A linear congruential step from a fixed seed: unsigned overflow wraps by definition, so
        // each run produces the same pixels and the cuts below land in the same kind of place.
        state = state * 1103515245u + 12345u;
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                                 static_cast<std::uint8_t>(state >> 8), 255});
    }
    return Image::create(width, height, 1, std::move(rgba));
}

TEST(ImageTest, RefusesBrokenAndOversizedData) {
    const ImagePtr picture = noise(64, 48);
    const Data png = picture->pngData();
    const Data jpeg = picture->jpegData(0.9);
    Data badCrc = png;
    // Changes the width but leaves the stored checksum alone, so the two no longer agree.
    badCrc[17] ^= 0x01;  // inside IHDR's width

    struct Case {
        const char* name;
        Data bytes;
        // Text that must turn up in the log, which separates the reasons for refusal: unknown
        // format, damaged data, or a size over the limit.
        const char* logged;
    };
    // The cut of 16 bytes removes the 12-byte IEND chunk and the 4-byte checksum of the chunk
    // before it, so all the compressed picture data is still there. The claimed sizes carry a
    // correct checksum, so those cases are refused for their size alone.
    const Case cases[] = {
        {"empty", {}, "not PNG or JPEG"},
        {"text", dataFromString("hello, not a picture"), "not PNG or JPEG"},
        {"gif", dataFromString("GIF89a\x01\x00\x01\x00"), "not PNG or JPEG"},
        {"png signature only", cut(png, 8), "cannot decode"},
        {"png cut in its data", cut(png, png.size() / 2), "cannot decode"},
        {"png cut before its last checksum", cut(png, png.size() - 16), "cannot decode"},
        {"png with a bad header checksum", badCrc, "cannot decode"},
        {"png one pixel too wide", pngClaiming(png, Image::kMaxDimension + 1, 1), "too large"},
        {"png of 100000 squared", pngClaiming(png, 100000, 100000), "too large"},
        {"png of zero width", pngClaiming(png, 0, 48), "cannot decode"},
        {"jpeg signature only", cut(jpeg, 3), "cannot decode"},
        {"jpeg cut in its headers", cut(jpeg, 100), "cannot decode"},
        {"jpeg cut in its data", cut(jpeg, jpeg.size() * 3 / 4), "Premature end"},
        {"jpeg of 60000 squared", jpegClaiming(jpeg, 60000, 60000), "too large"},
        {"jpeg of zero height", jpegClaiming(jpeg, 64, 0), "cannot decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a message logged for an earlier one can't satisfy
        // this check.
        test::LogCapture capture;
        EXPECT_FALSE(Image::fromData(c.bytes));
        EXPECT_TRUE(capture.contains(c.logged));
        // Comes after the log check on purpose: at that point only fromData has run, so the
        // expected message must be its own.
        EXPECT_FALSE(Image::isImageData(c.bytes));
    }
}

TEST(ImageTest, IsImageDataAcceptsWholePicturesQuietly) {
    const ImagePtr picture = halves(8, 8, kRed, kBlue);
    // The capture covers the refused signature below too: isImageData has to answer false without
    // logging, whereas fromData logs its refusals.
    test::LogCapture capture;
    EXPECT_TRUE(Image::isImageData(picture->pngData()));
    EXPECT_TRUE(Image::isImageData(picture->jpegData(1.0)));
    EXPECT_FALSE(Image::isImageData(dataFromString("\x89PNG\r\n\x1a\n")));
    EXPECT_TRUE(capture.lines().empty());
}

// The size is read from the header alone: pixels past any decoding bound, or cut short,
// still give it; a header that does not read gives none.
TEST(ImageTest, PixelSizeOfReadsOnlyTheHeader) {
    const ImagePtr picture = noise(64, 48);
    const Data png = picture->pngData();
    const Data jpeg = picture->jpegData(0.9);
    Data badCrc = png;
    badCrc[17] ^= 0x01;
    const struct {
        const char* name;
        Data bytes;
        std::optional<Size> size;
    } cases[] = {
        {"png", png, Size{64, 48}},
        {"jpeg", jpeg, Size{64, 48}},
        {"png of 100000 squared", pngClaiming(png, 100000, 100000), Size{100000, 100000}},
        {"jpeg of 60000 by 500", jpegClaiming(jpeg, 60000, 500), Size{60000, 500}},
        {"png cut in its data", cut(png, png.size() / 2), Size{64, 48}},
        {"jpeg cut in its data", cut(jpeg, jpeg.size() * 3 / 4), Size{64, 48}},
        {"text", dataFromString("hello, not a picture"), std::nullopt},
        {"png signature only", cut(png, 8), std::nullopt},
        {"png with a bad header checksum", badCrc, std::nullopt},
        {"png of zero width", pngClaiming(png, 0, 48), std::nullopt},
        {"jpeg cut in its headers", cut(jpeg, 100), std::nullopt},
        {"jpeg of zero height", jpegClaiming(jpeg, 64, 0), std::nullopt},
    };
    // One capture spans all the cases, so a header that can't be read must give no size and also
    // leave no message.
    test::LogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Image::pixelSizeOf(c.bytes), c.size);
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ImageTest, IsImageDataHoldsToTheSideItIsGiven) {
    const ImagePtr picture = halves(64, 48, kRed, kBlue);
    for (const Data& bytes : {picture->pngData(), picture->jpegData(1.0)}) {
        // The bound is inclusive: a longer side of 64 passes at 64 and fails at 63. The upright
        // picture after the loop shows that height is held to it as well as width.
        EXPECT_TRUE(Image::isImageData(bytes, 64));
        EXPECT_FALSE(Image::isImageData(bytes, 63));
    }
    EXPECT_FALSE(Image::isImageData(halves(48, 64, kRed, kBlue)->pngData(), 63));
}

TEST(ImageTest, CreateRefusesInconsistentPixels) {
    // Two by two pixels need 16 bytes, so 15 is one short. The zero-width, zero-scale and too-wide
    // cases below have matching byte counts, so each is refused for its own fault.
    EXPECT_FALSE(Image::create(2, 2, 1, std::vector<std::uint8_t>(15)));
    EXPECT_FALSE(Image::create(0, 2, 1, {}));
    EXPECT_FALSE(Image::create(1, 1, 0, std::vector<std::uint8_t>(4)));
    EXPECT_FALSE(Image::create(Image::kMaxDimension + 1, 1, 1, std::vector<std::uint8_t>((Image::kMaxDimension + 1) * 4)));
    EXPECT_TRUE(Image::create(1, 1, 3, std::vector<std::uint8_t>(4)));
}

// Sets an environment variable for one scope and then puts back what was there. The environment
// belongs to the whole process, so a value left behind would reach later tests. The name is kept
// as a pointer and must outlive the object.
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was unset before is removed again, not set to an empty string, since
        // getenv tells the two apart.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ImageTest, NamedPicksTheScaledVariantFromResources) {
    TempDir dir;
    writeFile(dir.path() / "icon.png", solid(1, 1, kRed)->pngData());
    writeFile(dir.path() / "icon@2x.png", solid(2, 2, kBlue)->pngData());
    writeFile(dir.path() / "plain.png", solid(3, 3, kGreen)->pngData());
    writeFile(dir.path() / "photo.jpg", solid(8, 8, kWhite)->jpegData(1.0));
    fs::create_directory(dir.path() / "sub");
    writeFile(dir.path() / "sub" / "icon.png", solid(1, 1, kRed)->pngData());
    // Declared after dir, so it is destroyed first: the variable is restored before the directory
    // it names is deleted.
    ScopedEnv env("TREVLIN_RESOURCES", (dir.path()).string());
    EXPECT_EQ(Image::resourcesDirectory(), dir.path());

    struct Case {
        const char* name;
        double screenScale;
        double expectedScale;  // 0: no image
        Pixel expectedPixel;
    };
    // At scale 3 there is no matching file and the 2x one is used; plain.png has no variant and
    // keeps scale 1 on a 2x screen. sub/icon.png does exist, so its refusal shows that names can't
    // reach into subdirectories.
    const Case cases[] = {
        {"icon", 2, 2, kBlue},     {"icon.png", 2, 2, kBlue}, {"icon.png", 1, 1, kRed},
        {"icon", 3, 2, kBlue},     {"plain", 2, 1, kGreen},   {"photo.jpg", 2, 1, kWhite},
        {"missing", 2, 0, {}},     {"../icon.png", 2, 0, {}}, {"sub/icon.png", 2, 0, {}},
        {"", 2, 0, {}},            {"..", 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.screenScale));
        test::LogCapture quiet;
        const ImagePtr image = Image::named(c.name, c.screenScale);
        if (c.expectedScale == 0) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->scale(), c.expectedScale);
        EXPECT_TRUE(near(image->pixelAt(0, 0), c.expectedPixel, 2));
    }
    // The 2 x 2 pixel variant at scale 2 measures one point each way, the same as icon.png at
    // scale 1, so layout doesn't depend on which file was picked.
    EXPECT_EQ(Image::named("icon", 2)->size(), (Size{1, 1}));
}

TEST(ImageTest, ScaledToKeepsEdgesAndAverages) {
    const ImagePtr quad = Image::create(2, 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    // The target size is in pixels and the result has scale 1, whatever the source's scale. Column
    // 1 has its centre at 1.5 / 2 - 0.5 = 0.25 in source columns: three quarters red and one
    // quarter green, which gives the (191, 64, 0) expected below.
    const ImagePtr big = quad->scaledTo({4, 4});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->scale(), 1);
    EXPECT_EQ(big->pixelWidth(), 4);
    EXPECT_EQ(big->pixelAt(0, 0), kRed);
    EXPECT_EQ(big->pixelAt(3, 0), kGreen);
    EXPECT_EQ(big->pixelAt(0, 3), kBlue);
    EXPECT_EQ(big->pixelAt(3, 3), kWhite);
    // Between red and green, half of each.
    EXPECT_TRUE(near(big->pixelAt(1, 0), {191, 64, 0, 255}, 1));

    // A width of 2.2 gives two whole pixels. The last column must be pure green, with nothing
    // transparent mixed in from beyond the edge.
    const ImagePtr small = solid(8, 6, kGreen)->scaledTo({2.2, 3});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 2);
    EXPECT_EQ(small->pixelHeight(), 3);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(small->pixelAt(1, y), kGreen);
    // Shrinking averages: a fine red/blue checkerboard becomes purple.
    std::vector<std::uint8_t> checker;
    for (int i = 0; i < 64; ++i) {
        const Pixel p = ((i % 8) + (i / 8)) % 2 ? kRed : kBlue;
        checker.insert(checker.end(), {p.r, p.g, p.b, p.a});
    }
    const ImagePtr purple = Image::create(8, 8, 1, checker)->scaledTo({2, 2});
    // Each result pixel covers 4 x 4 source pixels, 8 red and 8 blue, so an even mean is 127.5.
    // The wide tolerance leaves room for uneven filter weights but still rejects picking one
    // source pixel, which would be about 128 away.
    EXPECT_TRUE(near(purple->pixelAt(0, 0), {128, 0, 128, 255}, 40));

    EXPECT_FALSE(quad->scaledTo({0, 4}));
    EXPECT_FALSE(quad->scaledTo({Image::kMaxDimension + 1.0, 1}));
}

TEST(ImageTest, FittedWithinReducesOnlyWhatIsTooLargeAndKeepsItsShape) {
    struct Case {
        int width, height, maxSide;
        int expectedWidth, expectedHeight;
    };
    // 400 x 200 within 100 is scaled by 0.25 to 100 x 50. For 1000 x 3 the factor is 0.1 and the
    // height would be 0.3, so it is held at 1.
    const Case cases[] = {
        {400, 200, 100, 100, 50},  // the longer side meets the bound
        {200, 400, 100, 50, 100},
        {1000, 3, 100, 100, 1},    // a side never rounds to nothing
        {100, 100, 100, 100, 100}, // fits: the same image
        {10, 20, 100, 10, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " within " << c.maxSide);
        const ImagePtr image = solid(c.width, c.height, kGreen, 2);
        const ImagePtr fitted = Image::fittedWithin(image, c.maxSide);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->pixelWidth(), c.expectedWidth);
        EXPECT_EQ(fitted->pixelHeight(), c.expectedHeight);
        // Unlike scaledTo, the fitted image keeps the scale of its source.
        EXPECT_EQ(fitted->scale(), 2);
        EXPECT_EQ(fitted->pixelAt(c.expectedWidth - 1, c.expectedHeight - 1), kGreen);
        if (c.width <= c.maxSide && c.height <= c.maxSide) {
            EXPECT_EQ(fitted, image);
        }
    }
    // No image, or a bound of zero, gives no image.
    EXPECT_FALSE(Image::fittedWithin(nullptr, 100));
    EXPECT_FALSE(Image::fittedWithin(solid(4, 4, kGreen), 0));
}

TEST(ImageTest, DarkeningTouchesOnlyOpaquePixels) {
    const ImagePtr image = halves(2, 1, kWhite, {255, 255, 255, 0});
    // Drawing at scale 2 doubles the pixels to 4 x 2 and keeps the size in points. White at half
    // strength is 255 * 0.5 = 127.5, hence 128 give or take 1.
    const ImagePtr dark = image->darkened(0.5, 2);
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->scale(), 2);
    EXPECT_EQ(dark->size(), image->size());
    EXPECT_EQ(dark->pixelWidth(), 4);
    for (int y = 0; y < 2; ++y) {
        EXPECT_TRUE(near(dark->pixelAt(0, y), {128, 128, 128, 255}, 1));
        // Only alpha is compared, as colour under zero alpha isn't visible. The two middle columns
        // are left out because enlarging may blend them.
        EXPECT_EQ(dark->pixelAt(3, y).a, 0);
    }
    const ImagePtr flat = image->darkened(0.1, 1);
    EXPECT_EQ(flat->scale(), 1);
    EXPECT_TRUE(near(flat->pixelAt(0, 0), {230, 230, 230, 255}, 1));
    EXPECT_EQ(flat->pixelAt(1, 0).a, 0);
}

TEST(ImageTest, StitchPlacesEndsAtTheirWidthAndStretchesTheMiddle) {
    const ImagePtr left = solid(2, 2, kRed, 2);  // one point wide
    const ImagePtr middle = solid(1, 1, kBlue);
    const ImagePtr right = solid(2, 1, kGreen);
    // In points, left takes 2 / 2 = 1, right takes 2 and the middle gets the remaining 10 - 1 - 2
    // = 7, so columns 1 to 7 are blue. All three pieces are one point high and are stretched to 2.
    const ImagePtr all = Image::stitch({10, 2}, left, middle, right, 1);
    ASSERT_TRUE(all);
    const Pixel row[] = {kRed, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kGreen, kGreen};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(all->pixelAt(x, y), row[x]) << x << "," << y;
    }
    // A missing end takes no width. At scale 2 the result is 8 pixels wide, and the right end's 2
    // points fill columns 4 to 7.
    const ImagePtr noLeft = Image::stitch({4, 1}, nullptr, middle, right, 2);
    ASSERT_TRUE(noLeft);
    EXPECT_EQ(noLeft->pixelWidth(), 8);
    EXPECT_EQ(noLeft->pixelAt(0, 0), kBlue);
    EXPECT_EQ(noLeft->pixelAt(3, 1), kBlue);
    EXPECT_EQ(noLeft->pixelAt(4, 0), kGreen);
    EXPECT_FALSE(Image::stitch({0, 1}, left, middle, right, 1));

    // Ends that fill the width leave the middle a rounding remainder a hair wide (1 - 1/3 - 2/3).
    const ImagePtr third = solid(1, 1, kRed, 3);
    const ImagePtr twoThirds = solid(2, 1, kGreen, 3);
    // One point at scale 3 is three pixels, one red and two green. The leftover sliver of middle
    // must not tint them, so the comparisons are exact.
    const ImagePtr ends = Image::stitch({third->size().width + twoThirds->size().width, 1}, third, middle, twoThirds, 3);
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->pixelAt(0, 0), kRed);
    EXPECT_EQ(ends->pixelAt(1, 0), kGreen);
    EXPECT_EQ(ends->pixelAt(2, 0), kGreen);
}

} // namespace
} // namespace pf
