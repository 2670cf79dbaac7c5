// Picture files: reading TGA, BMP, JPEG and PNG through the file layer, and writing TGA.
//
// Sections:
//   1. Reading helpers: little-endian fields, buffered reads, bytes left in a file
//   2. Load: choosing a reader by extension, colour and alpha picture pairs
//   3. TGA
//   4. BMP
//   5. JPEG
//   6. PNG
//   7. SaveTga
//
// Every reader decodes into a picture of its own and moves it into place only on success, so a
// failed load leaves the image as it was. Picture files come from anywhere (downloaded demos,
// fuzzers): a header is never trusted for a size the rest of the file cannot back.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "gfx/image.h"

namespace qvn {

// ---------------------------------------------------------------------------------------------
// 1. Reading helpers

namespace {

uint32_t ReadU16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The most a decoded picture may take: far above any texture, and low enough that a forged
// header cannot exhaust memory. A JPEG or PNG header and the run-length packets of a TGA (128
// pixels each) can ask for far more than their file holds.
constexpr uint64_t kMaxPictureBytes = uint64_t{256} << 20;

bool ReadExactly(DataFile* file, void* buffer, size_t size) {
    return size == 0 || ReadFile(buffer, 1, size, file) == size;
}

// The bytes from the current position to the end of the file, or -1 when the file cannot tell.
int64_t BytesLeft(DataFile* file) {
    const int64_t position = TellFile(file);
    if (position < 0 || SeekFile(file, 0, 2) != 0) return -1;
    const int64_t end = TellFile(file);
    if (end < 0 || SeekFile(file, position, 0) != 0) return -1;
    return end >= position ? end - position : -1;
}

// Pixel data is read a few bytes at a time (run-length packets, row padding); this keeps that
// from costing a call into the file layer each time. Large reads bypass the buffer.
class BufferedReader {
  public:
    explicit BufferedReader(DataFile* file) : file_(file) {}

    bool Read(void* destination, size_t size) {
        auto* out = static_cast<uint8_t*>(destination);
        while (size > 0) {
            if (next_ == end_) {
                if (size >= sizeof buffer_) return ReadExactly(file_, out, size);
                next_ = 0;
                end_ = ReadFile(buffer_, 1, sizeof buffer_, file_);
                if (end_ == 0) return false;
            }
            const size_t part = std::min(size, end_ - next_);
            std::memcpy(out, buffer_ + next_, part);
            next_ += part;
            out += part;
            size -= part;
        }
        return true;
    }

  private:
    DataFile* file_;
    uint8_t buffer_[16384];
    size_t next_ = 0;
    size_t end_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// 2. Load

namespace {

using Reader = int (Image::*)(DataFile*);

// -1 when the file cannot be opened or the reader fails; the file is closed either way. A file
// that is missing is no news (names without an extension try several), one that is there but
// cannot be read is traced by name, since the reader itself never learns the name.
int LoadWith(Image& image, const std::string& path, Reader reader, const char* format) {
    const ScopedDataFile file(OpenFile(path, "rb"));
    if (!file) return -1;
    if ((image.*reader)(file.get()) == 0) return 0;
    Trace("%s: not a %s picture this engine reads (damaged, cut short or too large)\n",
          path.c_str(), format);
    return -1;
}

// Artists keep alpha as a second, grey JPEG next to the colour one, since JPEG has no alpha.
int LoadAlphaPair(Image& image, std::string_view name) {
    const std::string base = StripExtension(name);
    Image colour;
    Image alpha;
    if (colour.Load(base + "@RGB.JPG") != 0 || alpha.Load(base + "@ALPHA.JPG") != 0) return -1;
    if (colour.width != alpha.width || colour.height != alpha.height ||
        !(alpha.format == FormatRGB24)) {
        return -1;
    }
    Image combined;
    if (combined.Create({colour.width, colour.height, 0, FormatARGB32}) != 0) return -1;
    if (combined.ResampleFrom(colour) != 0) return -1;
    for (uint32_t y = 0; y < combined.height; ++y) {
        for (uint32_t x = 0; x < combined.width; ++x) {
            combined.PixelAddress(x, y)[3] = alpha.PixelAddress(x, y)[0];
        }
    }
    image = std::move(combined);
    return 0;
}

}  // namespace

int Image::Load(std::string_view name, bool pair_alpha) {
    if (pair_alpha && LoadAlphaPair(*this, name) == 0) return 0;

    const std::string path(name);
    const std::string extension = ExtensionPart(name);
    if (EqualsIgnoreCaseAscii(extension, "TGA")) {
        return LoadWith(*this, path, &Image::LoadTga, "TGA");
    }
    if (EqualsIgnoreCaseAscii(extension, "BMP")) {
        return LoadWith(*this, path, &Image::LoadBmp, "BMP");
    }
    if (EqualsIgnoreCaseAscii(extension, "JPG")) {
        return LoadWith(*this, path, &Image::LoadJpeg, "JPEG");
    }
    if (EqualsIgnoreCaseAscii(extension, "PNG")) {
        return LoadWith(*this, path, &Image::LoadPng, "PNG");
    }
    // Scripts may name a picture without its extension; the first format that loads wins.
    if (LoadWith(*this, path + ".TGA", &Image::LoadTga, "TGA") == 0) return 0;
    if (LoadWith(*this, path + ".BMP", &Image::LoadBmp, "BMP") == 0) return 0;
    if (LoadWith(*this, path + ".JPG", &Image::LoadJpeg, "JPEG") == 0) return 0;
    return LoadWith(*this, path + ".PNG", &Image::LoadPng, "PNG");
}

// ---------------------------------------------------------------------------------------------
// 3. TGA
//
// Header: id length, colour-map type (0), image type (2 raw, 10 run-length), colour-map
// layout (unused), x and y origin, width, height, bits per pixel, descriptor (bit 5: the first
// stored row is the top one). Pixels are stored B, G, R (, A), which FormatBGR24 and
// FormatARGB32 hold unchanged.

int Image::LoadTga(DataFile* file) {
    uint8_t header[18];
    if (file == nullptr || !ReadExactly(file, header, sizeof header)) return -1;
    const uint32_t id_length = header[0];
    const uint32_t image_type = header[2];
    const uint32_t picture_width = ReadU16(header + 12);
    const uint32_t picture_height = ReadU16(header + 14);
    const bool top_down = (header[17] & 0x20) != 0;
    if (header[1] != 0 || (image_type != 2 && image_type != 10)) return -1;
    if (picture_width == 0 || picture_height == 0) return -1;
    uint8_t id[255];
    if (!ReadExactly(file, id, id_length)) return -1;

    const uint32_t bytes = header[16] == 24 ? 3 : 4;
    const uint64_t pixel_count = static_cast<uint64_t>(picture_width) * picture_height;
    if (pixel_count * bytes > kMaxPictureBytes) {
        Trace("TGA: %ux%u pixels, more than a picture may take\n", picture_width, picture_height);
        return -1;
    }
    // The least data the pixels can take: a run-length packet covers at most 128 pixels.
    const uint64_t least_data =
        image_type == 2 ? pixel_count * bytes : (pixel_count + 127) / 128 * (1 + bytes);
    const int64_t left = BytesLeft(file);
    if (left < 0 || least_data > static_cast<uint64_t>(left)) return -1;

    Image picture;
    if (picture.Create(
            {picture_width, picture_height, 0, bytes == 3 ? FormatBGR24 : FormatARGB32}) != 0) {
        return -1;
    }
    auto stored_pixel = [&](uint64_t index) {
        const uint32_t row = static_cast<uint32_t>(index / picture_width);
        return picture.PixelAddress(static_cast<uint32_t>(index % picture_width),
                                    top_down ? row : picture_height - 1 - row);
    };

    BufferedReader reader(file);
    if (image_type == 2) {
        for (uint32_t row = 0; row < picture_height; ++row) {
            if (!reader.Read(stored_pixel(static_cast<uint64_t>(row) * picture_width),
                             static_cast<size_t>(picture_width) * bytes)) {
                return -1;
            }
        }
    } else {
        uint64_t done = 0;
        while (done < pixel_count) {
            uint8_t packet = 0;
            if (!reader.Read(&packet, 1)) return -1;
            // A packet running past the last pixel is cut short: the picture is complete.
            const uint64_t run = std::min<uint64_t>((packet & 0x7F) + 1, pixel_count - done);
            if (packet & 0x80) {
                uint8_t value[4];
                if (!reader.Read(value, bytes)) return -1;
                for (uint64_t i = 0; i < run; ++i)
                    std::memcpy(stored_pixel(done + i), value, bytes);
            } else {
                for (uint64_t i = 0; i < run; ++i) {
                    if (!reader.Read(stored_pixel(done + i), bytes)) return -1;
                }
            }
            done += run;
        }
    }
    *this = std::move(picture);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 4. BMP
//
// File header (14 bytes: "BM", ..., pixel data offset at 10), then an info header of at least
// 40 bytes (width, signed height, planes, bit count, compression, ..., colours used), then the
// palette of an 8-bit picture. Rows are padded to 4 bytes and stored bottom-up unless the height
// is negative.

int Image::LoadBmp(DataFile* file) {
    uint8_t header[14 + 40];
    if (file == nullptr) return -1;
    // Offsets in the file count from the start of the picture.
    const int64_t start = TellFile(file);
    if (start < 0 || !ReadExactly(file, header, sizeof header)) return -1;
    if (header[0] != 'B' || header[1] != 'M') return -1;
    const uint8_t* info = header + 14;
    const uint64_t data_offset = ReadU32(header + 10);
    const uint64_t info_size = ReadU32(info);
    const int32_t stored_width = static_cast<int32_t>(ReadU32(info + 4));
    const int32_t stored_height = static_cast<int32_t>(ReadU32(info + 8));
    const uint32_t bit_count = ReadU16(info + 14);
    const uint32_t compression = ReadU32(info + 16);
    const uint32_t colours_used = ReadU32(info + 32);
    if (info_size < 40) return -1;  // OS/2 core headers lay the fields out differently
    if ((bit_count != 8 && bit_count != 24) || compression != 0) return -1;
    if (stored_width <= 0 || stored_height == 0 || stored_height == INT32_MIN) return -1;
    const bool top_down = stored_height < 0;
    const uint32_t picture_width = static_cast<uint32_t>(stored_width);
    const uint32_t picture_height =
        static_cast<uint32_t>(top_down ? -stored_height : stored_height);

    const int64_t left = BytesLeft(file);
    if (left < 0) return -1;
    const uint64_t file_size = sizeof header + static_cast<uint64_t>(left);
    const uint32_t bytes = bit_count / 8;
    const uint64_t pixel_bytes = static_cast<uint64_t>(picture_width) * bytes;
    const uint64_t row_bytes = (pixel_bytes + 3) & ~uint64_t{3};
    if (data_offset > file_size || row_bytes * picture_height > file_size - data_offset) return -1;

    Image picture;
    if (picture.Create({picture_width, picture_height, 0,
                        bit_count == 8 ? FormatPalette8 : FormatBGR24}) != 0) {
        return -1;
    }
    if (bit_count == 8) {
        // Entries are B, G, R, reserved: an FormatXRGB32 value each. Entries not stored stay
        // black; a palette is never read into the pixel data that follows it.
        const uint64_t palette_start = 14 + info_size;
        uint64_t entries = colours_used != 0 && colours_used <= 256 ? colours_used : 256;
        if (data_offset >= palette_start)
            entries = std::min(entries, (data_offset - palette_start) / 4);
        if (SeekFile(file, start + static_cast<int64_t>(palette_start), 0) != 0 ||
            !ReadExactly(file, picture.palette->entries, static_cast<size_t>(entries) * 4)) {
            return -1;
        }
    }
    if (SeekFile(file, start + static_cast<int64_t>(data_offset), 0) != 0) return -1;

    BufferedReader reader(file);
    uint8_t padding[3];
    for (uint32_t i = 0; i < picture_height; ++i) {
        uint8_t* row = picture.PixelAddress(0, top_down ? i : picture_height - 1 - i);
        if (!reader.Read(row, static_cast<size_t>(pixel_bytes)) ||
            !reader.Read(padding, static_cast<size_t>(row_bytes - pixel_bytes))) {
            return -1;
        }
    }
    *this = std::move(picture);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 5. JPEG
//
// libjpeg reports errors by calling error_exit, whose default ends the process; ours jumps back
// to DecodeJpeg instead. The jump skips only libjpeg's frames and our C-style callbacks, and
// DecodeJpeg holds nothing with a destructor: the picture it fills lives in its caller.

namespace {

constexpr size_t kJpegBlockBytes = 4096;
// libjpeg learns the size from the header and produces rows for all of it even from a short
// file, so only kMaxPictureBytes bounds the allocation.

struct JpegErrors {
    jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
    std::jmp_buf escape;
};

struct JpegSource {
    jpeg_source_mgr manager;  // first, as above
    DataFile* file;
    bool start_of_file;
    JOCTET buffer[kJpegBlockBytes];
};

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    Trace("JPEG: %s", text);
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// Warnings about corrupt data would go to stderr; the picture is judged by its result alone.
void JpegEmitMessage(j_common_ptr, int) {}
void JpegOutputMessage(j_common_ptr) {}

void JpegInitSource(j_decompress_ptr info) {
    reinterpret_cast<JpegSource*>(info->src)->start_of_file = true;
}

boolean JpegFillInputBuffer(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    size_t count = ReadFile(source->buffer, 1, kJpegBlockBytes, source->file);
    if (count == 0) {
        if (source->start_of_file) ERREXIT(info, JERR_INPUT_EMPTY);
        // A truncated file ends as if its end-of-image marker were there, so the rows decoded so
        // far are kept, as with libjpeg's own file source.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        count = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = count;
    source->start_of_file = false;
    return TRUE;
}

void JpegSkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = info->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        JpegFillInputBuffer(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

int DecodeJpeg(DataFile* file, Image* picture) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegSource source;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.emit_message = JpegEmitMessage;
    errors.manager.output_message = JpegOutputMessage;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    source.manager.init_source = JpegInitSource;
    source.manager.fill_input_buffer = JpegFillInputBuffer;
    source.manager.skip_input_data = JpegSkipInputData;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = JpegTermSource;
    source.manager.next_input_byte = nullptr;
    source.manager.bytes_in_buffer = 0;
    source.file = file;
    source.start_of_file = true;
    info.src = &source.manager;

    jpeg_read_header(&info, TRUE);
    jpeg_calc_output_dimensions(&info);
    const uint64_t size = static_cast<uint64_t>(info.output_width) * info.output_height * 3;
    if (info.num_components != 3 || info.out_color_space != JCS_RGB ||
        info.output_components != 3 || size > kMaxPictureBytes ||
        picture->Create({info.output_width, info.output_height, 0, FormatRGB24}) != 0) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture->PixelAddress(0, info.output_scanline);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            jpeg_destroy_decompress(&info);
            return -1;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 0;
}

}  // namespace

int Image::LoadJpeg(DataFile* file) {
    if (file == nullptr) return -1;
    Image picture;
    if (DecodeJpeg(file, &picture) != 0) return -1;
    *this = std::move(picture);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 6. PNG
//
// libpng's simplified reader: it catches libpng's own errors inside (no jump crosses our
// frames) and converts every colour type, bit depth and interlacing to the one layout asked
// for. Pictures with alpha (an alpha channel or a transparent palette entry) become
// FormatARGB32, the others FormatBGR24, as TGA pictures do.

namespace {

// The whole file is read into memory first, so it is bounded as well as the decoded picture: a
// stored (uncompressed) PNG is barely larger than its pixels.
constexpr uint64_t kMaxPngBytes = kMaxPictureBytes;
constexpr uint64_t kMaxPngFileBytes = 2 * kMaxPngBytes;

}  // namespace

int Image::LoadPng(DataFile* file) {
    if (file == nullptr) return -1;
    const int64_t left = BytesLeft(file);
    if (left <= 0 || static_cast<uint64_t>(left) > kMaxPngFileBytes) return -1;
    const size_t file_bytes = static_cast<size_t>(left);
    const std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[file_bytes]);
    if (!data || !ReadExactly(file, data.get(), file_bytes)) return -1;

    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, data.get(), file_bytes) == 0) {
        Trace("PNG: %s\n", png.message);
        return -1;
    }
    // Without this, 16-bit samples count as linear light and come out gamma-encoded; they are
    // encoded like 8-bit ones, so each is only rounded to the nearest 8-bit value.
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    const uint64_t size = static_cast<uint64_t>(png.width) * png.height * (alpha ? 4 : 3);
    if (size > kMaxPngBytes) {
        Trace("PNG: %ux%u pixels, more than a picture may take\n", png.width, png.height);
        png_image_free(&png);
        return -1;
    }
    Image picture;
    if (png.width == 0 || png.height == 0 ||
        picture.Create({png.width, png.height, 0, alpha ? FormatARGB32 : FormatBGR24}) != 0) {
        png_image_free(&png);
        return -1;
    }
    if (png_image_finish_read(&png, nullptr, picture.pixels, static_cast<png_int_32>(picture.pitch),
                              nullptr) == 0) {
        Trace("PNG: %s\n", png.message);
        png_image_free(&png);
        return -1;
    }
    *this = std::move(picture);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 7. SaveTga

namespace {

// Where a picture saved as `name` lands on disk: the existing file of that name (the file
// layer's case rule), else a new file of the name as given in the folder that name resolves to.
std::string TgaTargetPath(std::string_view name) {
    std::string existing = ResolveDiskPath(name);
    if (!existing.empty()) return existing;
    const std::string folder = DirectoryPart(name);
    if (folder.empty()) return std::string(name);
    const std::string resolved = ResolveDiskPath(folder);
    if (resolved.empty()) return std::string(name);
    return resolved + (resolved.back() == '/' ? "" : "/") + FileNamePart(name);
}

}  // namespace

int Image::SaveTga(std::string_view name, FolderSync folder) const {
    if (!valid || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return -1;
    // A picture already in the file's format is written as it is.
    Image converted;
    if (format != FormatARGB32 &&
        (converted.Create({width, height, 0, FormatARGB32}) != 0 || converted.CopyFrom(*this) != 0))
        return -1;
    const Image& argb = format == FormatARGB32 ? *this : converted;

    // Through a temporary file of a unique name, flushed and renamed over the target, so an
    // interrupted or failed save never leaves a half-written picture where a good one was.
    AtomicFile file;
    if (!file.Open(TgaTargetPath(name))) return -1;
    const uint8_t header[18] = {0,
                                0,
                                2,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(width),
                                static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height),
                                static_cast<uint8_t>(height >> 8),
                                32,
                                0x28};
    bool written = file.Write(header, sizeof header);
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    if (argb.pitch == row_bytes) {
        // One write for the whole picture: frame export pays for every system call, every frame.
        written = written && file.Write(argb.PixelAddress(0, 0), row_bytes * height);
    } else {
        for (uint32_t y = 0; written && y < height; ++y)
            written = file.Write(argb.PixelAddress(0, y), row_bytes);
    }
    if (!written) return -1;  // the temporary file goes with `file`
    return file.Commit(nullptr, folder) ? 0 : -1;
}

}  // namespace qvn
