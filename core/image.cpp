// Core library: picture files: TGA, PCX and PNG readers and writers, kinds by name and by content
#include "core/image.h"

#include <lodepng.h>
#include <strings.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base64.h"
#include "core/bytes.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"

// Pixel buffers handed out must have a byte size that fits in 31 bits.
constexpr uint64_t image_max_bytes = INT32_MAX;

// Lets a unique_ptr release its block through the free hook, so early returns need no cleanup of
// their own.
struct FreeWithCore {
    void operator()(void *block) const { Core_Free(block); }
};
using CoreBlock = std::unique_ptr<unsigned char, FreeWithCore>;

// Picture bytes from a memory block, or from a stream through a 1024-byte buffer.
// Next() gives -1 once the data has ended, and the reader remembers that it ran short.
struct ImageReader {
    // The window being read: the caller's memory block, or the part of buffer that the last fread
    // filled. For a memory block only data and count are set; the null stream then makes the first
    // read past the end count as running short.
    const unsigned char *data = nullptr;
    size_t count = 0;
    size_t position = 0;
    FILE *stream = nullptr;
    uint64_t stream_left = UINT64_MAX;  // bytes the stream may still give
    bool ran_short = false;
    unsigned char buffer[1024];

    // Gives 0 to 255 for a byte, so -1 cannot be mistaken for data.
    int Next() { return position < count ? data[position++] : Refill(); }

    // Called once the window is used up. It loads the next piece and returns its first byte, so
    // Next() needs no second test.
    int Refill() {
        if (!stream || stream_left == 0) {
            ran_short = true;
            return -1;
        }
        // The limit keeps the reader from taking bytes that belong to something after the pixel
        // data. With 1500 bytes left, the first call asks for 1024 and the next for 476.
        size_t want = stream_left < sizeof(buffer) ? static_cast<size_t>(stream_left) : sizeof(buffer);
        size_t got = std::fread(buffer, 1, want, stream);
        // End of file and a read error look the same here, and both count as data that ran short.
        if (got == 0) {
            ran_short = true;
            return -1;
        }
        stream_left -= got;
        data = buffer;
        count = got;
        position = 0;
        return data[position++];
    }
};

static const char *NameOrEmpty(const char *name) {
    return name ? name : "";
}

// Decides by name alone, ignoring case, and does not open the file. The ".$best$" ending is a
// request to the saving routines to pick the encoding themselves.
Image_Kind Image_TypeFromExtension(const char *path) {
    const char *extension = Path_GetExtension(path);
    if (!strcasecmp(extension, ".jpg") || !strcasecmp(extension, ".jpeg"))
        return Image_Kind::Jpg;
    if (!strcasecmp(extension, ".png"))
        return Image_Kind::Png;
    if (!strcasecmp(extension, ".tga"))
        return Image_Kind::Tga;
    if (!strcasecmp(extension, ".$best$"))
        return Image_Kind::Best;
    Core_Print("image_format unknown");
    return Image_Kind::None;
}

// Each test checks the length before touching its bytes, so short data falls through to None.
Image_Kind Image_TypeFromData(const void *data, size_t length) {
    auto *d = static_cast<const unsigned char *>(data);
    if (!d)
        return Image_Kind::None;
    if (length > 3 && std::memcmp(d + 1, "PNG", 3) == 0)
        return Image_Kind::Png;
    if (length > 9 && std::memcmp(d + 6, "JFIF", 4) == 0)
        return Image_Kind::Jpg;
    // There is no signature to look for here, so the header fields must be plausible and the
    // length must match exactly. A 10x10 picture at 24 bits must be 18 + 300 = 318 bytes long;
    // extra bytes at the end make it unrecognised.
    if (length > 18 && (d[2] == 2 || d[2] == 10) && (d[16] == 24 || d[16] == 32)) {
        uint64_t width = d[12] | d[13] << 8, height = d[14] | d[15] << 8;
        if (length == 18 + width * height * (d[16] / 8))
            return Image_Kind::Tga;
    }
    return Image_Kind::None;
}

// ---- TGA ----

struct TgaHeader {
    // The order matters: ReadTgaHeader fills these by position.
    int id_length, colormap_type, image_type, width, height, bits, descriptor;
    bool complete;  // all 18 bytes were there
};

// The check only names the problem, because the stream loader and the memory loader word their
// warnings differently and clean up differently.
enum class TgaProblem { None, Type, Bits, Header, Size };

// Takes exactly 18 bytes, leaving the reader at the id field. Sizes are stored low byte first:
// 0x40, 0x01 gives 0x0140, or 320.
static TgaHeader ReadTgaHeader(ImageReader &in) {
    int b[18];
    bool complete = true;
    for (int &byte : b) {
        byte = in.Next();
        if (byte < 0) {
            byte = 255;  // a missing byte reads as 255, as in the pixel data
            complete = false;
        }
    }
    return {b[0], b[1], b[2], b[12] | b[13] << 8, b[14] | b[15] << 8, b[16], b[17], complete};
}

// Both loaders run this before allocating, and the decoder relies on it for a non-zero size and a
// pixel width of 3 or 4 bytes.
static TgaProblem CheckTgaHeader(const TgaHeader &h) {
    if (h.image_type != 2 && h.image_type != 10)
        return TgaProblem::Type;
    if (h.colormap_type != 0 || (h.bits != 24 && h.bits != 32))
        return TgaProblem::Bits;
    // Reached only when just the 18th byte is missing. Shorter data fails the type or bits test
    // first, since its missing bytes read as 255.
    if (!h.complete)
        return TgaProblem::Header;
    // Multiplied in 64 bits because two 16-bit sizes times 4 can exceed 32 bits. A 23170x23170
    // picture needs 2147395600 bytes and passes; 23171x23171 is refused.
    if (h.width == 0 || h.height == 0 || uint64_t(h.width) * uint64_t(h.height) * 4 > image_max_bytes)
        return TgaProblem::Size;
    return TgaProblem::None;
}

// Blue, green, red (and alpha) in the file; red, green, blue, alpha out. Missing bytes are 255.
static inline void ReadTgaPixel(ImageReader &in, int bytes, unsigned char *out) {
    out[2] = static_cast<unsigned char>(in.Next());
    out[1] = static_cast<unsigned char>(in.Next());
    out[0] = static_cast<unsigned char>(in.Next());
    out[3] = bytes == 4 ? static_cast<unsigned char>(in.Next()) : 255;
}

// Needs a header that passed CheckTgaHeader and a block of width * height * 4 bytes. The output
// has its top row first whatever the file's row order. Short data still fills the whole block, so
// callers must look at ran_short afterwards.
static void DecodeTgaPixels(ImageReader &in, const TgaHeader &h, unsigned char *pixels) {
    // The id field sits between header and pixels. No colour map has to be skipped, as the check
    // refuses pictures that have one.
    for (int i = 0; i < h.id_length; i++)
        in.Next();
    const int bytes = h.bits / 8;
    const size_t row_bytes = size_t(h.width) * 4;
    // With this bit set the file's first row is the top one; otherwise rows run from the bottom
    // up. At height 3 without the bit, file row 0 goes to output row 2.
    const bool top_first = h.descriptor & 0x20;
    auto row_start = [&](int file_row) {
        return pixels + size_t(top_first ? file_row : h.height - 1 - file_row) * row_bytes;
    };

    if (h.image_type == 2) {
        for (int row = 0; row < h.height; row++) {
            unsigned char *out = row_start(row);
            for (int x = 0; x < h.width; x++, out += 4)
                ReadTgaPixel(in, bytes, out);
        }
        return;
    }

    // Packets run on across row ends; whatever is left of a packet after the last pixel is ignored.
    // A missing byte reads as 255 so that the loop ends; the reader notes the shortage.
    int row = 0, x = 0;
    unsigned char *out = row_start(0);
    unsigned char value[4];
    while (row < h.height) {
        int header = in.Next();
        if (header < 0)
            header = 255;
        // The low seven bits hold the count less one and the top bit marks a run. 0x83 repeats one
        // stored pixel 4 times; 0x03 is followed by 4 separate pixels.
        int count = (header & 127) + 1;
        bool run = header & 128;
        // A run stores its pixel once, so it is read before the loop; otherwise the loop reads a
        // new one for each step.
        if (run)
            ReadTgaPixel(in, bytes, value);
        // The row test also stops a packet that claims more pixels than the picture has left,
        // which would write past the block.
        for (int k = 0; k < count && row < h.height; k++) {
            if (!run)
                ReadTgaPixel(in, bytes, value);
            std::memcpy(out, value, 4);
            out += 4;
            if (++x == h.width) {
                x = 0;
                // The write position is looked up again at each row end, because in a bottom-up
                // file the next row lies before this one in memory.
                if (++row < h.height)
                    out = row_start(row);
            }
        }
    }
}

// Closes the stream of a refused picture and prints the one warning about it.
static unsigned char *RefuseStream(FILE *stream, const char *format, ...) PELL_PRINTF(2, 3);
// Returns null so that a loader can refuse and return in one statement. Pass a null stream when it
// is already closed.
static unsigned char *RefuseStream(FILE *stream, const char *format, ...) {
    if (stream)
        core_hooks.fclose(stream);
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The text goes through "%s" because it holds a picture name, which may contain percent signs.
    Core_Print("%s", text);
    return nullptr;
}

// A picture whose data ends before its last pixel: its block goes back (or stays with the allocator).
static void GiveBack(unsigned char *pixels, Image_Releaser release) {
    if (release)
        release(pixels);
}

unsigned char *Image_LoadTGA(FILE *stream, int *width, int *height, Image_Allocator allocator, const char *name,
                             Image_Releaser release) {
    // From here on the stream belongs to this function, which closes it on success and failure
    // alike. Width and height are written only when pixels are returned.
    if (!stream)
        return nullptr;
    ImageReader in;
    in.stream = stream;
    TgaHeader h = ReadTgaHeader(in);
    TgaProblem problem = CheckTgaHeader(h);
    if (problem != TgaProblem::None) {
        // A damaged picture is left out with one warning naming it; the caller goes on without it.
        name = NameOrEmpty(name);
        switch (problem) {
        case TgaProblem::Type:
            return RefuseStream(stream, "Image_LoadTGA: %s is not a type 2 or type 10 targa", name);
        case TgaProblem::Bits:
            return RefuseStream(stream, "Image_LoadTGA: %s is not a 24-bit or 32-bit targa", name);
        case TgaProblem::Header:
            return RefuseStream(stream, "Image_LoadTGA: %s has a truncated header", name);
        default:
            return RefuseStream(stream, "Image_LoadTGA: %s has a bad size %dx%d", name, h.width, h.height);
        }
    }
    // The product fits, since CheckTgaHeader has limited it. If the allocator gives null, the
    // result is null without a warning.
    auto *pixels = static_cast<unsigned char *>(allocator(size_t(h.width) * size_t(h.height) * 4));
    if (pixels)
        DecodeTgaPixels(in, h, pixels);
    core_hooks.fclose(stream);
    // Tested only after decoding, as the shortage shows up while pixels are read. The stream is
    // already closed, so RefuseStream gets null and does not close it twice.
    if (pixels && in.ran_short) {
        GiveBack(pixels, release);
        return RefuseStream(nullptr, "Image_LoadTGA: %s is truncated", NameOrEmpty(name));
    }
    if (pixels) {
        *width = h.width;
        *height = h.height;
    }
    return pixels;
}

unsigned char *Image_Load_TGA_Memory_Alloc(const void *data, size_t length, int *width, int *height,
                                           const char *name) {
    static constexpr char self[] = "Image_Load_TGA_Memory_Alloc";
    name = NameOrEmpty(name);
    // The data stays the caller's. The returned pixels come from malloc, and the caller must free
    // them.
    if (!data) {
        Core_Print("%s: %s couldn't open data pointer", self, name);
        return nullptr;
    }
    ImageReader in;
    in.data = static_cast<const unsigned char *>(data);
    in.count = length;
    TgaHeader h = ReadTgaHeader(in);
    switch (CheckTgaHeader(h)) {
    case TgaProblem::None:
        break;
    case TgaProblem::Type:
        Core_Print("%s: %s is not a type 2 or type 10 targa", self, name);
        return nullptr;
    case TgaProblem::Bits:
        Core_Print("%s: %s is not a 24bit or 32bit targa", self, name);
        return nullptr;
    case TgaProblem::Header:
        Core_Print("%s: %s has a truncated header", self, name);
        return nullptr;
    case TgaProblem::Size:
        Core_Print("%s: %s has a bad size %dx%d", self, name, h.width, h.height);
        return nullptr;
    }
    auto *pixels = static_cast<unsigned char *>(std::malloc(size_t(h.width) * size_t(h.height) * 4));
    if (!pixels)
        return nullptr;
    DecodeTgaPixels(in, h, pixels);
    // A short picture is dropped whole instead of being returned with its missing part filled with
    // 255.
    if (in.ran_short) {
        std::free(pixels);
        Core_Print("%s: %s is truncated", self, name);
        return nullptr;
    }
    *width = h.width;
    *height = h.height;
    return pixels;
}

// ---- PCX ----

unsigned char *Image_LoadPCX(FILE *stream, int *width, int *height, int data_length, Image_Allocator allocator,
                             const char *name, Image_Releaser release) {
    if (!stream)
        return nullptr;
    // The picture may start partway through a larger file, so later seeks are relative to this
    // position and data_length counts from it.
    long start = std::ftell(stream);
    unsigned char header[128] = {};  // bytes a short file lacks read as 0
    const size_t header_bytes = std::fread(header, 1, sizeof(header), stream);
    name = NameOrEmpty(name);
    // A damaged picture is left out with one warning naming it; the caller goes on without it.
    if (header[0] != 10)
        return RefuseStream(stream, "'%s' is not a valid PCX file", name);
    if (header[1] != 5)
        return RefuseStream(stream, "'%s' is version %d, should be 5", name, header[1]);
    if (header[2] != 1 || header[3] != 8 || header[65] != 1)
        return RefuseStream(stream, "'%s' has wrong encoding or bit depth", name);
    // Checked after the fields, so a file too short to hold them fails on their zero values. This
    // catches one that ends after byte 65 but before the header is complete.
    if (header_bytes < sizeof(header))
        return RefuseStream(stream, "'%s' is not a valid PCX file", name);
    // Both corners belong to the picture, hence the + 1: columns 0 to 319 make a width of 320. A
    // maximum below its minimum gives zero or less and is refused.
    const int w = Bytes_Little16(header + 8) - Bytes_Little16(header + 4) + 1;
    const int h = Bytes_Little16(header + 10) - Bytes_Little16(header + 6) + 1;
    const int bytes_per_line = Bytes_Little16(header + 66);
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) * 4 + 4 > image_max_bytes)
        return RefuseStream(stream, "'%s' has a bad size %dx%d", name, w, h);
    // Each row must supply at least w pixels. The decoder relies on this to fill the whole
    // picture.
    if (bytes_per_line < w)
        return RefuseStream(stream, "'%s' has a bad line length %d", name, bytes_per_line);

    // The palette is the last 768 bytes of the image's data.
    unsigned char palette[768];
    // The size test comes before the seek so that the palette cannot overlap the header. The last
    // seek goes back to the first byte after the header, where the reader starts.
    if (start < 0 || data_length < 128 + 768 || std::fseek(stream, start + data_length - 768, SEEK_SET) != 0 ||
        std::fread(palette, 1, sizeof(palette), stream) != sizeof(palette) ||
        std::fseek(stream, start + 128, SEEK_SET) != 0)
        return RefuseStream(stream, "'%s' is too short for its palette", name);

    const size_t total = size_t(w) * size_t(h);
    // One pixel larger than the picture. The caller gets this block as it is and should use only
    // the first w * h pixels.
    auto *pixels = static_cast<unsigned char *>(allocator(total * 4 + 4));
    if (!pixels) {
        core_hooks.fclose(stream);
        return nullptr;
    }
    const size_t capacity = total + 1;  // the spare pixel takes the last row's padding

    ImageReader in;
    in.stream = stream;
    // Stops the reader at the palette, so damaged data cannot take palette bytes for pixels. A
    // data_length of 10000 leaves 9104 bytes.
    in.stream_left = uint64_t(data_length) - 768 - 128;
    // Writes one pixel through the palette. A colour is at most 255, so its three bytes end within
    // the 768.
    auto put = [&](size_t index, int colour) {
        if (index >= capacity)
            return;  // padding or a run beyond the last row's spare pixel
        unsigned char *out = pixels + index * 4;
        const unsigned char *rgb = palette + colour * 3;
        out[0] = rgb[0];
        out[1] = rgb[1];
        out[2] = rgb[2];
        out[3] = 255;
    };
    // Each row starts at its own base whatever the one before it wrote. With w 5 and 6 bytes per
    // line, row 0 also writes pixel 5, which row 1 then replaces. Excess only ever runs forward,
    // so decoding the rows in ascending order is what repairs it.
    for (int row = 0; row < h; row++) {
        const size_t base = size_t(row) * size_t(w);
        int x = 0;
        while (x < bytes_per_line) {
            int byte = in.Next();
            int count = 1;
            // A byte of 192 or more is a count held in its low six bits, with the colour next:
            // 0xC5 means 5 pixels. Colours from 192 up therefore need a count even when single:
            // 0xC1, 0xC8 is one pixel of colour 200.
            if (byte >= 192) {
                count = byte & 63;
                byte = in.Next();
            }
            // Catches the end of data in either place, whether the count or the colour after it is
            // missing.
            if (byte < 0) {
                row = h;  // the data ended before the last row: refused below
                break;
            }
            for (int k = 0; k < count; k++, x++)
                put(base + size_t(x), byte);
        }
    }
    // Closed before the shortage test, so both outcomes leave the stream closed and the refusal
    // passes null.
    core_hooks.fclose(stream);
    if (in.ran_short) {
        GiveBack(pixels, release);
        return RefuseStream(nullptr, "'%s' is truncated", name);
    }
    *width = w;
    *height = h;
    return pixels;
}

// ---- PNG and JPG ----

unsigned char *Image_Load_PNG_Memory_Alloc(const void *data, size_t length, int *width, int *height) {
    unsigned char *pixels = nullptr;
    unsigned w = 0, h = 0;
    unsigned error = lodepng_decode32(&pixels, &w, &h, static_cast<const unsigned char *>(data), length);
    // Unlike the TGA and PCX loaders, a bad picture here is a fatal error, not a warning with a
    // null result.
    if (error) {
        // Must come before Core_Fatal, which does not return.
        std::free(pixels);
        Core_Fatal("error %u: %s", error, lodepng_error_text(error));
    }
    // lodepng reports sizes as unsigned, so they are checked before being narrowed to int for the
    // caller.
    if (uint64_t(w) * uint64_t(h) * 4 > image_max_bytes) {
        std::free(pixels);
        Core_Fatal("Image_Load_PNG_Memory_Alloc: bad size %ux%u", w, h);
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return pixels;
}

unsigned char *Image_Load_JPG_Memory_Alloc(const void *, size_t, int *, int *, const char *) {
    return nullptr;
}

unsigned char *Image_Save_JPG_Memory_Alloc(const unsigned char *, int, int, size_t *, const char *) {
    return nullptr;
}

// ---- Loading by kind ----

unsigned char *Image_LoadMemory(Image_Kind kind, const void *data, size_t length, int *width, int *height,
                                const char *name) {
    // Null or empty data gives null without a message; callers that want one print it themselves.
    if (!data || length == 0)
        return nullptr;
    // Best is only a way of saving, so here it ends up with the unknown kinds.
    switch (kind) {
    case Image_Kind::Png:
        return Image_Load_PNG_Memory_Alloc(data, length, width, height);
    case Image_Kind::Tga:
        return Image_Load_TGA_Memory_Alloc(data, length, width, height, name);
    case Image_Kind::Jpg:
        return Image_Load_JPG_Memory_Alloc(data, length, width, height, name);
    default:
        Core_Print("image_format unknown");
        return nullptr;
    }
}

// Decodes a file's bytes (null when it could not be read); the bytes are released even if
// a fatal decoder error unwinds.
static unsigned char *LoadReadBytes(const char *path, Image_Kind kind, unsigned char *bytes, size_t count,
                                    int *width, int *height) {
    CoreBlock block(bytes);
    // An unreadable file and an empty one get the same message.
    if (!bytes || count == 0) {
        Core_Print("File not found or couldn't load data: %s", path);
        return nullptr;
    }
    return Image_LoadMemory(kind, bytes, count, width, height, path);
}

unsigned char *Image_LoadFileRange(const char *path, Image_Kind kind, size_t offset, size_t length, int *width,
                                   int *height) {
    // An empty range goes straight to the common failure path, so it is reported like a failed
    // read without touching the file.
    if (length == 0)
        return LoadReadBytes(path, kind, nullptr, 0, width, height);
    size_t count = 0;
    auto *bytes = static_cast<unsigned char *>(File_ReadRange(path, &count, offset, length));
    return LoadReadBytes(path, kind, bytes, count, width, height);
}

unsigned char *Image_LoadFile(const char *path, int *width, int *height) {
    // The extension alone picks the decoder. A file named .png with other content reaches the PNG
    // decoder, where the failure is fatal.
    Image_Kind kind = Image_TypeFromExtension(path);
    size_t count = 0;
    auto *bytes = static_cast<unsigned char *>(File_ReadAll(path, &count));
    return LoadReadBytes(path, kind, bytes, count, width, height);
}

unsigned char *Image_LoadBase64(const char *text, int *width, int *height) {
    size_t count = 0;
    // The decoded bytes are released when the function returns; only the pixels go to the caller.
    CoreBlock bytes(base64_decode_a(text, &count));
    if (!bytes) {
        Core_Print("Couldn't decode base64 string");
        return nullptr;
    }
    // There is no file name to go by, so the kind comes from the content.
    Image_Kind kind = Image_TypeFromData(bytes.get(), count);
    if (kind == Image_Kind::None) {
        Core_Print("Couldn't determine base 64 file format");
        return nullptr;
    }
    return Image_LoadMemory(kind, bytes.get(), count, width, height, "base64 decode");
}

// ---- Writers ----

static bool FitsTgaHeader(int width, int height) {
    // The header stores each size in 16 bits; a larger one would lose its high bits and describe a
    // different picture.
    return width > 0 && height > 0 && width <= 65535 && height <= 65535;
}

// Clearing first leaves the id length and colour map type at 0, so pixels follow the header
// directly. Type 2 means uncompressed. A width of 640 is stored as 0x80, 0x02.
static void PutTgaHeader(unsigned char *header, int width, int height, int bits, int descriptor) {
    std::memset(header, 0, 18);
    header[2] = 2;
    header[12] = static_cast<unsigned char>(width);
    header[13] = static_cast<unsigned char>(width >> 8);
    header[14] = static_cast<unsigned char>(height);
    header[15] = static_cast<unsigned char>(height >> 8);
    header[16] = static_cast<unsigned char>(bits);
    header[17] = static_cast<unsigned char>(descriptor);
}

unsigned char *Image_Save_PNG_Memory_Alloc(const unsigned char *pixels, int width, int height, size_t *size,
                                           const char *name) {
    unsigned char *out = nullptr;
    size_t out_size = 0;
    unsigned error = 1;  // lodepng itself would misread a negative size
    if (width > 0 && height > 0)
        error = lodepng_encode32(&out, &out_size, pixels, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height));
    // Also taken for a width or height of zero or less, where out is still null and free does
    // nothing. The size is written only on success.
    if (error) {
        std::free(out);
        Core_Print("%s: Error saving image to memory '%s'", "Image_Save_PNG_Memory_Alloc", NameOrEmpty(name));
        return nullptr;
    }
    *size = out_size;
    return out;
}

unsigned char *Image_Save_TGA_Memory_Alloc(const unsigned char *pixels, int width, int height, size_t *size) {
    if (!pixels || !FitsTgaHeader(width, height))
        return nullptr;
    const size_t count = size_t(width) * size_t(height);
    const size_t bytes = 18 + count * 4;
    // A 2x2 picture has 18 + 16 = 34 bytes of data and gets a block of 35. The reported size
    // leaves out the extra byte.
    auto *out = static_cast<unsigned char *>(std::malloc(bytes + 1));
    if (!out)
        return nullptr;
    // Rows are written in the order given, so the top-first bit is set to match.
    PutTgaHeader(out, width, height, 32, 0x20);
    unsigned char *dst = out + 18;
    for (size_t i = 0; i < count; i++, dst += 4, pixels += 4) {
        // The file wants blue first, so red and blue trade places while green and alpha stay. The
        // caller's pixels are only read.
        dst[0] = pixels[2];
        dst[1] = pixels[1];
        dst[2] = pixels[0];
        dst[3] = pixels[3];
    }
    out[bytes] = 0;  // the byte after the data is 0, as from a memory stream
    *size = bytes;
    return out;
}

// The encoding choice shared by the saving routines; best_name names the image in the
// "best" kind's PNG error.
static unsigned char *EncodeByKind(Image_Kind kind, const unsigned char *pixels, int width, int height,
                                   size_t *size, const char *best_name, Image_Kind *used_kind) {
    switch (kind) {
    case Image_Kind::Best: {
        // PNG is tried only when this gives null. used_kind is written only when PNG takes over,
        // so a caller should set it to a sensible value beforehand.
        unsigned char *out = Image_Save_JPG_Memory_Alloc(pixels, width, height, size, best_name);
        if (!out) {
            out = Image_Save_PNG_Memory_Alloc(pixels, width, height, size, best_name);
            Core_Print("Could encode data to jpg");
            if (!out)
                Core_Print("Could encode data to png");
            else if (used_kind)
                *used_kind = Image_Kind::Png;
        }
        return out;
    }
    case Image_Kind::Png:
        return Image_Save_PNG_Memory_Alloc(pixels, width, height, size, "save auto");
    case Image_Kind::Tga:
        return Image_Save_TGA_Memory_Alloc(pixels, width, height, size);
    case Image_Kind::Jpg:
        return Image_Save_JPG_Memory_Alloc(pixels, width, height, size, "save auto");
    default:
        Core_Print("image_format unknown");
        return nullptr;
    }
}

const char *Image_Save(const char *path, const unsigned char *pixels, int width, int height) {
    // Holds the name returned for a Best save, so it stays valid only until the next such save.
    // For other kinds the result is the caller's own path pointer.
    static char best_path[1024];
    Image_Kind kind = Image_TypeFromExtension(path);
    if (!pixels) {
        Core_Print("no rgba data");
        return nullptr;
    }
    size_t size = 0;
    CoreBlock bytes(EncodeByKind(kind, pixels, width, height, &size, path, nullptr));
    if (!bytes)
        return nullptr;
    const char *written = path;
    // The requested extension is not a real file type, so the name is changed to fit the encoded
    // data before writing.
    if (kind == Image_Kind::Best) {
        String_Copy(best_path, path, sizeof(best_path));
        Path_SetExtension(best_path, ".png", sizeof(best_path));
        written = best_path;
    }
    // A failed write gives null, so a non-null result is the name of a file that was written.
    return File_WriteAll(written, bytes.get(), size) ? written : nullptr;
}

unsigned char *Image_SaveMemory(Image_Kind kind, const unsigned char *pixels, int width, int height, size_t *size,
                                const char *name, Image_Kind *used_kind) {
    if (!pixels) {
        Core_Print("no rgba data");
        return nullptr;
    }
    // The encoders store the size without testing the pointer. This local lets callers pass null
    // for size, and leaves theirs unchanged on failure.
    size_t out_size = 0;
    unsigned char *bytes = EncodeByKind(kind, pixels, width, height, &out_size, name, used_kind);
    if (bytes && size)
        *size = out_size;
    return bytes;
}

char *Image_SaveBase64(Image_Kind kind, const unsigned char *pixels, int width, int height) {
    size_t size = 0;
    CoreBlock bytes;
    // With no pixels the block stays empty, so this case also reaches the general error message
    // below.
    if (!pixels)
        Core_Print("no rgba data");
    else
        bytes.reset(EncodeByKind(kind, pixels, width, height, &size, "base64encode", nullptr));
    // The text belongs to the caller, while the encoded picture is released on return.
    char *text = bytes ? base64_encode_a(bytes.get(), size, nullptr) : nullptr;
    if (!text)
        Core_Print("Image base64 save error");
    return text;
}

int Image_SaveTGAFile(const char *path, unsigned char *pixels, int width, int height, int bits_per_pixel,
                      int top_first) {
    // Checked before opening, so bad arguments do not create or empty a file.
    if ((bits_per_pixel != 24 && bits_per_pixel != 32) || !FitsTgaHeader(width, height))
        return 0;
    FILE *stream = core_hooks.fopen_write(path, "wb");
    if (!stream)
        return 0;
    unsigned char header[18];
    PutTgaHeader(header, width, height, bits_per_pixel, top_first ? 0x20 : 0);
    const size_t pixel_bytes = size_t(bits_per_pixel / 8);
    const size_t bytes = size_t(width) * size_t(height) * pixel_bytes;
    // Swaps red and blue inside the caller's buffer and does not swap them back, so afterwards the
    // pixels are blue first. The step is 3 or 4 bytes; green and any alpha stay put.
    for (size_t i = 0; i < bytes; i += pixel_bytes) {
        unsigned char red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    bool written = std::fwrite(header, 1, sizeof(header), stream) == sizeof(header) &&
                   std::fwrite(pixels, 1, bytes, stream) == bytes;
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write. The stream is closed even if a write has already failed.
    if (core_hooks.fclose(stream) != 0)
        written = false;
    return written ? 1 : 0;
}
