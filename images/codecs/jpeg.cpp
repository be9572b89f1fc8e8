// SPDX-License-Identifier: MIT
// JPEG reading and writing with libjpeg (interface 62), its error exit turned into exceptions.
#include "images/codecs/jpeg.h"

#include "images/codecs/metadata_writer.h"

#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

namespace veltrask::images {
namespace {

/// libjpeg's error manager with the place its error exit jumps back to.
struct JpegErrorManager {
    jpeg_error_mgr library; // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr common)
{
    // The message code stays in the error manager for the C++ caller, which throws once libjpeg's
    // frames are gone.
    std::longjmp(reinterpret_cast<JpegErrorManager*>(common->err)->jump, 1);
}

void jpegOutputMessage(j_common_ptr)
{
    // Warnings (corrupt data the library recovered from, a premature end filled in with grey)
    // are counted by libjpeg in num_warnings and not printed: the process has no console to
    // print them to, and the picture is still shown, as far as it goes.
}

void installErrorManager(JpegErrorManager& errors)
{
    jpeg_std_error(&errors.library);
    errors.library.error_exit = jpegErrorExit;
    errors.library.output_message = jpegOutputMessage;
}

[[noreturn]] void throwJpegError(int messageCode)
{
    std::array<char, 16> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), messageCode);
    throw EJPEG(platform::formatStockText(platform::LoadResString(platform::SJPEGError),
                                          {std::string(digits.data(), written.ptr)}));
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

/// Owns a decompressor. The structure starts zeroed, so destroying it is safe whether or not
/// jpeg_create_decompress ran.
struct JpegDecompressor {
    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    JpegDecompressor() { info.err = &errors.library; installErrorManager(errors); }
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;
    ~JpegDecompressor() { jpeg_destroy_decompress(&info); }
};

/// Reads the markers up to the first scan and chooses the output colour space: grey stays grey,
/// CMYK and YCCK come out as CMYK (converted by us), everything else as blue-green-red in the
/// bitmap's byte order. Returns false after a libjpeg error. Nothing declared after the setjmp
/// has a destructor, because a longjmp would skip it.
bool readJpegHeader(JpegDecompressor& decoder, std::span<const std::uint8_t> data)
{
    if (setjmp(decoder.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&decoder.info);
    jpeg_mem_src(&decoder.info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&decoder.info, TRUE);
    switch (decoder.info.jpeg_color_space) {
    case JCS_GRAYSCALE: decoder.info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: decoder.info.out_color_space = JCS_CMYK; break;
    default: decoder.info.out_color_space = JCS_EXT_BGR; break;
    }
    jpeg_calc_output_dimensions(&decoder.info);
    return true;
}

/// Converts one row of CMYK samples to blue-green-red. Adobe's writers store the samples
/// inverted (0 is full ink), which their APP14 marker tells; others store them plainly.
void cmykToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0];
        unsigned m = cmyk[1];
        unsigned y = cmyk[2];
        unsigned k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Now each value is the share of light the ink lets through.
        bgr[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
    }
}

/// Decodes every row into `bits` (rows `strideBytes` apart, top first). CMYK rows pass through
/// `cmykRow` (4 bytes a pixel) and are converted. Returns false after a libjpeg error.
bool readJpegRows(JpegDecompressor& decoder, std::uint8_t* bits, std::size_t strideBytes, JSAMPLE* cmykRow,
                  Progress* progress)
{
    if (setjmp(decoder.errors.jump) != 0) {
        return false;
    }
    jpeg_decompress_struct& info = decoder.info;
    jpeg_start_decompress(&info);
    const bool inverted = info.saw_Adobe_marker != 0;
    while (info.output_scanline < info.output_height) {
        std::uint8_t* row = bits + static_cast<std::size_t>(info.output_scanline) * strideBytes;
        JSAMPROW target = cmykRow != nullptr ? cmykRow : row;
        if (jpeg_read_scanlines(&info, &target, 1) != 1) {
            // Only a suspending data source returns no row, and the memory source never
            // suspends; stop rather than loop.
            info.err->msg_code = JERR_INPUT_EOF;
            info.err->error_exit(reinterpret_cast<j_common_ptr>(&info));
        }
        if (cmykRow != nullptr) {
            cmykToBgr(cmykRow, row, info.output_width, inverted);
        }
        reportProgress(progress, info.output_scanline, info.output_height);
        // Between two calls into libjpeg, in this frame: the decompressor's owner cleans up.
        stopIfRequested(progress);
    }
    jpeg_finish_decompress(&info);
    return true;
}

/// The fewest bytes that can hold the entropy-coded data of a Huffman-coded image of this size:
/// every MCU of the first scan needs at least one bit (its DC code). A far shorter file would
/// only make libjpeg fill a huge picture with made-up grey, so it is refused before the picture
/// is allocated. Arithmetic coding can go below one bit per MCU and is not bounded here.
std::uint64_t minimumJpegBytes(const jpeg_decompress_struct& info)
{
    if (info.arith_code != 0) {
        return 0;
    }
    const auto mcuWidth = static_cast<std::uint64_t>(DCTSIZE * std::max(info.max_h_samp_factor, 1));
    const auto mcuHeight = static_cast<std::uint64_t>(DCTSIZE * std::max(info.max_v_samp_factor, 1));
    const std::uint64_t mcus = (info.image_width + mcuWidth - 1) / mcuWidth * ((info.image_height + mcuHeight - 1) / mcuHeight);
    return mcus / 8;
}

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

/// Rows converted to 24 bits and handed to the compressor at a time.
constexpr std::int32_t kBandRows = 64;

/// Owns a compressor, whose output goes to a ByteSink through a buffer of 1 MiB. An error of the
/// sink is kept here while libjpeg's error exit unwinds its frames, and thrown after.
struct JpegCompressor {
    jpeg_compress_struct info{};
    JpegErrorManager errors{};
    jpeg_destination_mgr destination{};
    ByteSink* sink = nullptr;
    std::vector<JOCTET> buffer;
    std::exception_ptr sinkFailure;
    explicit JpegCompressor(ByteSink& output) : sink(&output), buffer(kOutputBytes)
    {
        info.err = &errors.library;
        info.client_data = this;
        installErrorManager(errors);
        destination.init_destination = [](j_compress_ptr) {};
        destination.empty_output_buffer = [](j_compress_ptr compressor) -> boolean {
            // Called when the buffer is full, whatever free_in_buffer says.
            JpegCompressor& self = owner(compressor);
            self.pass(self.buffer.size());
            return TRUE;
        };
        destination.term_destination = [](j_compress_ptr compressor) {
            JpegCompressor& self = owner(compressor);
            self.pass(self.buffer.size() - self.destination.free_in_buffer);
        };
        rewind();
    }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
    ~JpegCompressor() { jpeg_destroy_compress(&info); }

    /// Throws the sink's error, else EJPEG with libjpeg's message code.
    [[noreturn]] void throwFailure() const
    {
        if (sinkFailure) {
            std::rethrow_exception(sinkFailure);
        }
        throwJpegError(errors.library.msg_code);
    }

private:
    static constexpr std::size_t kOutputBytes = std::size_t{1} << 20;

    static JpegCompressor& owner(j_compress_ptr compressor) { return *static_cast<JpegCompressor*>(compressor->client_data); }

    void rewind()
    {
        destination.next_output_byte = buffer.data();
        destination.free_in_buffer = buffer.size();
    }

    /// Hands the first `bytes` of the buffer to the sink. A failure leaves through libjpeg's
    /// error exit, outside the catch block, so that no C++ frame is skipped by its jump.
    void pass(std::size_t bytes)
    {
        try {
            sink->write(std::span<const std::uint8_t>(buffer.data(), bytes));
        } catch (...) {
            sinkFailure = std::current_exception();
        }
        if (sinkFailure) {
            errors.library.msg_code = JERR_FILE_WRITE;
            (*errors.library.error_exit)(reinterpret_cast<j_common_ptr>(&info));
        }
        rewind();
    }
};

/// Sets up the compressor: 3-component input in blue-green-red order (the bitmap's own order;
/// libjpeg converts it to YCbCr exactly as it would RGB), the library's defaults, then the
/// quality with baseline tables forced, sequential. Returns false after a libjpeg error, which
/// for a side over 65500 pixels is JERR_IMAGE_TOO_BIG from jpeg_start_compress.
/// The JFIF density for a resolution: dots per inch when it was given in inches, dots per
/// centimetre when in centimetres; pixels per metre (from BMP or PNG) go into whichever of the
/// two keeps them more exactly. Nothing (the library's 1:1 aspect) when it is not known or does
/// not fit the 16-bit fields.
struct JfifDensity {
    UINT8 unit = 0;
    UINT16 x = 1;
    UINT16 y = 1;
};

std::optional<JfifDensity> jfifDensity(const Resolution& resolution)
{
    if (!resolution.known()) {
        return std::nullopt;
    }
    const auto inUnit = [&](double value, UINT8 unit) {
        return unit == 1 ? pixelsPerMetre(value, resolution.unit) * 0.0254 : pixelsPerMetre(value, resolution.unit) / 100;
    };
    UINT8 unit = resolution.unit == ResolutionUnit::Inch ? 1 : 2;
    if (resolution.unit == ResolutionUnit::Metre) {
        const auto error = [&](UINT8 candidate) {
            const double value = inUnit(resolution.x, candidate);
            return std::fabs(std::round(value) - value) / value;
        };
        unit = error(1) <= error(2) ? 1 : 2;
    }
    const double x = std::round(inUnit(resolution.x, unit));
    const double y = std::round(inUnit(resolution.y, unit));
    if (x < 1 || y < 1 || x > 65535 || y > 65535) {
        return std::nullopt;
    }
    return JfifDensity{unit, static_cast<UINT16>(x), static_cast<UINT16>(y)};
}

bool startJpegCompress(JpegCompressor& encoder, const TBitmap& bitmap, int quality,
                       const std::vector<MetadataSegment>& segments)
{
    const std::optional<JfifDensity> density = jfifDensity(bitmap.PixelResolution());
    if (setjmp(encoder.errors.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&encoder.info);
    encoder.info.dest = &encoder.destination;
    encoder.info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    encoder.info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    encoder.info.input_components = 3;
    encoder.info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&encoder.info);
    jpeg_set_quality(&encoder.info, quality, TRUE);
    if (density) {
        encoder.info.density_unit = density->unit;
        encoder.info.X_density = density->x;
        encoder.info.Y_density = density->y;
    }
    jpeg_start_compress(&encoder.info, TRUE);
    for (const MetadataSegment& segment : segments) {
        jpeg_write_marker(&encoder.info, segment.marker, segment.data.data(), static_cast<unsigned>(segment.data.size()));
    }
    return true;
}

/// Compresses `rows` rows of 24-bit pixels starting at `first`, `strideBytes` apart.
bool writeJpegRows(JpegCompressor& encoder, const std::uint8_t* first, std::size_t strideBytes, std::int32_t rows,
                   Progress* progress)
{
    if (setjmp(encoder.errors.jump) != 0) {
        return false;
    }
    for (std::int32_t y = 0; y < rows; ++y) {
        // libjpeg's row type is not const, but the compressor only reads the rows.
        JSAMPROW row = const_cast<std::uint8_t*>(first + static_cast<std::size_t>(y) * strideBytes);
        jpeg_write_scanlines(&encoder.info, &row, 1);
        reportProgress(progress, encoder.info.next_scanline, encoder.info.image_height);
        stopIfRequested(progress);
    }
    return true;
}

bool finishJpegCompress(JpegCompressor& encoder)
{
    if (setjmp(encoder.errors.jump) != 0) {
        return false;
    }
    jpeg_finish_compress(&encoder.info);
    return true;
}

} // namespace

TBitmap decodeJpeg(std::span<const std::uint8_t> data, Progress* progress)
{
    JpegDecompressor decoder;
    if (!readJpegHeader(decoder, data)) {
        throwJpegError(decoder.errors.library.msg_code);
    }
    const jpeg_decompress_struct& info = decoder.info;
    if (data.size() < minimumJpegBytes(info)) {
        throwJpegError(JERR_INPUT_EOF);
    }
    const bool grey = info.out_color_space == JCS_GRAYSCALE;
    // libjpeg limits each side to 65500, so the size fits; CreateDib checks it against the limit
    // before taking any memory.
    TBitmap bitmap = TBitmap::CreateDib(static_cast<std::int32_t>(info.output_width),
                                        static_cast<std::int32_t>(info.output_height), grey ? 8 : 24);
    std::vector<JSAMPLE> cmykRow;
    if (info.out_color_space == JCS_CMYK) {
        cmykRow.resize(static_cast<std::size_t>(info.output_width) * 4);
    }
    if (!readJpegRows(decoder, bitmap.Bits(), bitmap.StrideBytes(), cmykRow.empty() ? nullptr : cmykRow.data(), progress)) {
        throwJpegError(decoder.errors.library.msg_code);
    }
    if (grey) {
        bitmap.SetPalette(greyPalette());
    }
    // A JFIF density in dots per inch or per centimetre; a bare aspect ratio (unit 0) is none.
    if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2) && info.X_density > 0 &&
        info.Y_density > 0) {
        bitmap.SetPixelResolution({static_cast<double>(info.X_density), static_cast<double>(info.Y_density),
                                   info.density_unit == 1 ? ResolutionUnit::Inch : ResolutionUnit::Centimetre});
    }
    return bitmap;
}

std::optional<JpegFrame> decodableJpegFrame(std::span<const std::uint8_t> data)
{
    JpegDecompressor decoder;
    if (!readJpegHeader(decoder, data)) {
        return std::nullopt;
    }
    const jpeg_decompress_struct& info = decoder.info;
    // The conversions that jpeg_start_decompress makes for readJpegHeader's output spaces; other
    // component counts stop it there.
    const bool converts = (info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1) ||
                          ((info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) &&
                           info.num_components == 3) ||
                          ((info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) &&
                           info.num_components == 4);
    if (!converts || data.size() < minimumJpegBytes(info)) {
        return std::nullopt;
    }
    const bool grey = info.out_color_space == JCS_GRAYSCALE;
    // The bitmap decodeJpeg makes (rows padded to 4 bytes), against the same limit.
    const std::uint64_t bitsPerPixel = grey ? 8 : 24;
    const std::uint64_t strideBytes = (std::uint64_t{info.output_width} * bitsPerPixel + 31) / 32 * 4;
    if (info.output_height != 0 && strideBytes > maxImageBytes() / info.output_height) {
        return std::nullopt;
    }
    return JpegFrame{.width = static_cast<std::int32_t>(info.output_width),
                     .height = static_cast<std::int32_t>(info.output_height),
                     .grey = grey,
                     .progressive = info.progressive_mode != 0};
}

void writeJpeg(const TBitmap& bitmap, ByteSink& sink, const JpegOptions& options)
{
    if (bitmap.Empty()) {
        return;
    }
    const std::vector<MetadataSegment> segments = jpegMetadataSegments(bitmap);
    JpegCompressor encoder(sink);
    if (!startJpegCompress(encoder, bitmap, options.quality, segments)) {
        encoder.throwFailure();
    }
    if (bitmap.BitsPerPixel() == 24) {
        for (std::int32_t top = 0; top < bitmap.Height(); top += kBandRows) {
            const std::int32_t rows = std::min(kBandRows, bitmap.Height() - top);
            if (options.rows != nullptr) {
                options.rows->waitForRows(top, top + rows);
            }
            if (!writeJpegRows(encoder, bitmap.Bits() + static_cast<std::size_t>(top) * bitmap.StrideBytes(),
                               bitmap.StrideBytes(), rows, options.progress)) {
                encoder.throwFailure();
            }
            if (options.rows != nullptr) {
                options.rows->rowsDone(top, top + rows);
            }
        }
    } else {
        // Other formats go through toRgb24 a band of rows at a time: the same colours as one
        // 24-bit copy of the whole picture, without its memory.
        Rgb24Bands bands(bitmap, kBandRows);
        for (std::int32_t top = 0; top < bitmap.Height(); top += bands.bandRows()) {
            if (options.rows != nullptr) {
                options.rows->waitForRows(top, std::min(bitmap.Height(), top + bands.bandRows()));
            }
            const std::int32_t rows = bands.convert(top);
            if (options.rows != nullptr) {
                options.rows->rowsDone(top, top + rows);
            }
            if (!writeJpegRows(encoder, bands.converted().Bits(), bands.converted().StrideBytes(), rows, options.progress)) {
                encoder.throwFailure();
            }
        }
    }
    if (!finishJpegCompress(encoder)) {
        encoder.throwFailure();
    }
}

std::vector<std::uint8_t> encodeJpeg(const TBitmap& bitmap, const JpegOptions& options)
{
    MemorySink sink;
    writeJpeg(bitmap, sink, options);
    return std::move(sink.bytes());
}

} // namespace veltrask::images
