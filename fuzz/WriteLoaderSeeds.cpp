// Writes the seed corpora of the loader fuzz targets, one folder each under --out: user defaults files saved by the
// store itself, touch scripts, stored textures (the game's and small ones of every decoded format), the game's
// meshes at every compression level, the built-in font's file and small fonts made here, short sounds in each
// encoded format, values of the encrypted preferences store, image files (PNG and JPEG in several layouts, and
// bytes of neither), one stored object of every stored class, animation clips, animator controllers, audio mixers
// and asset bundles. Stored objects are prefixed with one byte that the targets read as the byte order (1: swapped).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <csetjmp>
#include <jpeglib.h>
#include <limits>
#include <map>
#include <png.h>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/ScriptRuntime/ClassLibrary.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshSerialize.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/TextRendering/Font.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Tools/DataBuilder/LegacyAnimationScene.h"
#include "tests/PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "tests/Runtime/Audio/DuckingMixerPlan.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/StoredClasses.h"
#include "tests/Runtime/Animation/AnimatorTestSupport.h"
#include "tests/Runtime/Animation/AnimatorWalkSupport.h"

namespace
{
// Makes one level only, so a parent must be made before its children; a name that already exists
// counts as success, which lets the program run again over an earlier output.
bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Creates or overwrites a file and reports whether the bytes reached it. An empty seed is a valid
// one: with size 0 the file is still created and data is never read, so it may be null.
bool Write(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The close comes first in the condition so that the file is closed after a short write too.
    // Its result counts because buffered bytes may reach the disk only here.
    return std::fclose(file) == 0 && written;
}

// The length comes from the string, not from a terminator, so text with zero bytes inside is
// written whole if the caller built it with an explicit length.
bool WriteText(const std::string& path, const std::string& text)
{
    return Write(path, text.data(), text.size());
}

// The object's stored bytes after a byte-order prefix of 0. The same bytes under prefix 1 (read swapped) are a seed
// too: they lead the swapping reader through the same fields with other values.
std::vector<uint8_t> Stored(Object& object)
{
    dynamic_array<uint8_t> data;
    MemoryCacheWriter sink(data);
    StreamedBinaryWrite<false> transfer;
    // Init hands back the writer that lives inside the transfer; it must be pointed at the sink
    // before the object is transferred through it.
    CachedWriter& writer = transfer.Init(kNoTransferInstructionFlags, BuildTargetSelection());
    writer.InitWrite(sink);
    object.VirtualRedirectTransfer(transfer);
    // Must run before data is copied below, since the cached writer may still hold the last bytes.
    writer.CompleteWriting();
    // One byte of value 0, the native-order prefix; callers overwrite it in place to make variants
    // of the same stored bytes.
    std::vector<uint8_t> bytes(1, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Leaves two files per object, name.native and name.swapped, that differ only in their first byte.
// The stored bytes themselves are not swapped for the second one.
bool WriteStored(const std::string& folder, const std::string& name, Object& object)
{
    std::vector<uint8_t> bytes = Stored(object);
    if (!Write(folder + "/" + name + ".native", bytes.data(), bytes.size()))
        return false;
    bytes[0] = 1;
    return Write(folder + "/" + name + ".swapped", bytes.data(), bytes.size());
}

bool WriteUserDefaultsSeeds(const std::string& folder)
{
    // The store is given the seed's own path, so its synchronize call writes the seed directly.
    const std::string path = folder + "/saved.json";
    {
        NSUserDefaults store(path);
        store.setObject(std::make_shared<NSString>("Ball_Red"), "SelectedSkin");
        store.setInteger(1234, "BestScore");
        store.setBool(true, "SoundOn");
        store.setFloat(0.75f, "Volume");
        // JSON has no number for NaN or the infinities, so these two entries take the store
        // through whatever form it keeps for them.
        store.setDouble(std::numeric_limits<double>::quiet_NaN(), "NotANumber");
        store.setDouble(-std::numeric_limits<double>::infinity(), "Lowest");
        // All 64 bits set under the unsigned type code: read as unsigned this is
        // 18446744073709551615, beyond the signed range.
        store.setObject(std::make_shared<NSNumber>('Q', (int64_t)-1), "Unsigned");
        // UTF-8 text with a two-byte and a three-byte character, so the saved file is not plain
        // ASCII.
        store.setObject(std::make_shared<NSString>("caf\xC3\xA9 \xE2\x9C\x93"), "Text");
        if (!store.synchronize())
            return false;
    }
    // Written by hand because the store would not save such files: a bare number with no type, an
    // unknown type letter, a missing value, a double given as text, an array as an entry, an array
    // as the root and a string cut off before its closing quote.
    return WriteText(folder + "/empty.json", "{}\n") &&
           WriteText(folder + "/bad-entries.json",
                     "{\"a\": 1, \"b\": {\"type\": \"z\", \"value\": 1}, \"c\": {\"type\": \"i\"}, "
                     "\"d\": {\"type\": \"d\", \"value\": \"Infinity\"}, \"e\": [1, 2]}\n") &&
           WriteText(folder + "/not-an-object.json", "[\"x\"]") && WriteText(folder + "/cut.json", "{\"a\": \"b");
}

bool WriteTouchScriptSeeds(const std::string& folder)
{
    // Each script drives another part of the format: comments and a cancelled touch, app events
    // without coordinates, two fingers down at once with exponent and negative numbers, and a time
    // that steps back from 1 to 0.5.
    return WriteText(folder + "/taps.txt",
                     "# two taps and a drag\n"
                     "0.5 began 0 160 240\n0.55 ended 0 160 240\n"
                     "1.0 began 1 10.5 20.25\n1.1 moved 1 30 40\n1.2 cancelled 1 30 40\n") &&
           WriteText(folder + "/lifecycle.txt", "0 resign\n0.25 active\n2 quit # done\n") &&
           WriteText(folder + "/two-fingers.txt",
                     "0 began 0 1 1\n0 began 1000 2 2\n0.1 moved 0 1e2 -3.5\n0.2 ended 1000 2 2\n"
                     "0.3 ended 0 0 0\n") &&
           WriteText(folder + "/errors.txt", "1 began 0 1 1\n0.5 moved 0 1 1\n");
}

// Small textures of every decoded format, with mip levels, their pixels a fixed pattern.
bool WriteMadeTextureSeeds(const std::string& folder)
{
    static const TextureFormat kFormats[] = { kTexFormatAlpha8,     kTexFormatARGB4444,  kTexFormatRGB24,
                                              kTexFormatRGBA32,     kTexFormatRGB565,    kTexFormatRGBAHalf,
                                              kTexFormatRFloat,     kTexFormatPVRTC_RGB2, kTexFormatPVRTC_RGBA2,
                                              kTexFormatPVRTC_RGB4, kTexFormatPVRTC_RGBA4, kTexFormatETC_RGB4,
                                              kTexFormatETC2_RGB,   kTexFormatETC2_RGBA1, kTexFormatETC2_RGBA8 };
    for (TextureFormat format : kFormats)
    {
        // Side 8 is a power of two and must work for each format; side 6 is not, and tries the
        // formats that accept it.
        for (int side : { 8, 6 })
        {
            Texture2D* texture =
                static_cast<Texture2D*>(Object::Produce(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
            // Reset gives the new object its default field values before anything is set or
            // stored.
            texture->Reset();
            texture->SetName("Made");
            bool written = false;
            // Written stays false when the texture refuses this size and format, and the check
            // after the destroy decides whether that matters.
            if (texture->InitTexture(side, side, format, Texture2D::kMipmapMask))
            {
                SharedTextureData* data = texture->GetTextureData();
                uint8_t* bytes = texture->GetRawImageData();
                // The loop covers the whole image size, mip levels included, and does nothing if
                // there is no pixel buffer. Because 37 is odd, the byte pattern runs through all
                // 256 values before it repeats: 11, 48, 85 and so on, wrapping at i = 7 to 270 -
                // 256 = 14.
                for (int i = 0; bytes != nullptr && i < data->GetImageSize(); ++i)
                    bytes[i] = (uint8_t)(i * 37 + 11);
                written = WriteStored(folder, "made-" + std::to_string((int)format) + "-" + std::to_string(side),
                                      *texture);
            }
            // Destroyed before the result is looked at, so the early return leaves no texture
            // behind.
            DestroySingleObject(texture);
            // Some formats refuse sides that are not powers of two; those are simply not seeds.
            if (!written && side == 8)
                return false;
        }
    }
    return true;
}

// Encodes a short tone with libsndfile into a scratch file, reads the file back and writes it
// under different first bytes. Five encodings, one or two channels and two first bytes each give
// twenty seeds.
bool WriteSoundSeeds(const std::string& folder)
{
    struct Kind
    {
        const char* name;
        // A libsndfile container code combined with a sample encoding code, passed on as SF_INFO's
        // format.
        int format;
    };
    static const Kind kKinds[] = { { "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
                                   { "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
                                   { "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
                                   { "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
                                   { "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_U8 } };
    const int rate = 22050;
    for (const Kind& kind : kKinds)
        for (int channels = 1; channels <= 2; ++channels)
        {
            // The same scratch name serves each encoding in turn; it is removed again before the
            // seeds of that encoding are written, because this folder is the corpus itself.
            const std::string encoded = folder + "/encoded.tmp";
            // Zeroed first, as libsndfile takes all its settings for a new file from this
            // structure.
            SF_INFO info = {};
            info.samplerate = rate;
            info.channels = channels;
            info.format = kind.format;
            SNDFILE* file = sf_open(encoded.c_str(), SFM_WRITE, &info);
            if (file == nullptr)
                return false;
            // A twentieth of a second: 22050 / 20 gives 1102 frames, so 1102 samples for mono and
            // 2204 interleaved ones for stereo.
            std::vector<float> samples((size_t)(rate / 20) * channels);
            // i / channels is the frame and i % channels the channel. The phase grows by 0.06
            // radians a frame, about 210 Hz at this rate, and the second channel runs at twice
            // that, so the two channels differ.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.5f * (float)std::sin(0.06 * (double)(i / channels + 1) * (double)(i % channels + 1));
            // This call counts frames, not samples, hence the division by the channel count.
            sf_writef_float(file, samples.data(), (sf_count_t)(samples.size() / channels));
            // Closing completes the file, including header fields and encoder data still held
            // back, so it must come before the file is read.
            sf_close(file);

            std::vector<uint8_t> bytes;
            if (FILE* in = std::fopen(encoded.c_str(), "rb"))
            {
                uint8_t buffer[4096];
                size_t read;
                while ((read = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
                    bytes.insert(bytes.end(), buffer, buffer + read);
                std::fclose(in);
            }
            std::remove(encoded.c_str());
            // An encoded file that could not be opened or holds nothing ends here, so no seed is
            // written with just its first byte.
            if (bytes.empty())
                return false;
            // The first byte is the way of opening; each encoding gets two of the four.
            for (int way = channels - 1; way < 4; way += 2)
            {
                // The prefix is put in front for one write and erased below, so the next way
                // starts from the same encoded bytes. Mono gets ways 0 and 2, stereo 1 and 3; a
                // name reads like wav-2ch-1.
                bytes.insert(bytes.begin(), (uint8_t)way);
                const std::string name = std::string(kind.name) + "-" + std::to_string(channels) + "ch-" +
                                         std::to_string(way);
                if (!Write(folder + "/" + name, bytes.data(), bytes.size()))
                    return false;
                bytes.erase(bytes.begin());
            }
        }
    return true;
}
}

// A value of the encrypted preferences store: the switches byte (bit 0 cipher, bit 1 XOR step, bit 2 written by the
// store; clear: stored as it stands), the reader byte, then the text.
bool WriteCryptoPrefsSeed(const std::string& path, uint8_t mode, uint8_t reader, const std::string& text)
{
    std::string bytes;
    bytes.push_back((char)mode);
    bytes.push_back((char)reader);
    bytes += text;
    return WriteText(path, bytes);
}

// Little-endian words after a type byte, as the array writers lay them out.
std::string Block(uint8_t type, const std::vector<uint32_t>& words)
{
    // A single byte holding the type; the words follow it. Block(1, {7}) is 01 07 00 00 00, which
    // base64 turns into AQcAAAA=.
    brannoc::Bytes block(1, type);
    for (uint32_t word : words)
        for (int b = 0; b < 4; ++b)
            block.push_back((uint8_t)(word >> (8 * b)));
    return brannoc::ToBase64String(block);
}

// The IEEE bit pattern of a float, so that it can go into a block as a word: 0.5f gives 0x3F000000
// and -1.0f gives 0xBF800000. Copying the bytes avoids reading a float through a pointer of
// another type.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Writes each value below under five switch bytes, 22 values and so 110 files. Modes 4 to 7 have
// bit 2 set and run through the four settings of the cipher and XOR bits; mode 0 leaves the text
// as it stands.
bool WriteCryptoPrefsSeeds(const std::string& folder)
{
    const uint32_t half = Bits(0.5f), minusOne = Bits(-1.0f), two = Bits(2.0f), nan = Bits(std::nanf(""));
    // Eleven booleans: the count, then the bits from byte 5 on.
    brannoc::Bytes bools = {2, 11, 0, 0, 0, 0x35, 0x05};
    brannoc::Bytes strings = {3, 2, 0, 3};
    // The reader byte chooses how the text is read back, so each row pairs it with text of a
    // fitting shape. The last two rows break that on purpose: words of block type 1 go to the
    // reader whose other row uses type 0, and a block of eight base64 characters is cut to six.
    const struct
    {
        const char* name;
        uint8_t reader;
        std::string text;
    } values[] = {
        {"int", 0, "123456"},
        {"int-min", 0, "-2147483648"},
        {"string", 1, "h\xc3\xa9llo"},
        {"long", 2, "-9223372036854775808"},
        {"float", 3, "3.25E+12"},
        {"float-nan", 3, "NaN"},
        {"bool", 4, "1"},
        {"vector2", 5, Block(0, {half, minusOne})},
        {"vector3", 6, Block(0, {half, minusOne, two})},
        {"quaternion", 7, Block(0, {half, half, half, half})},
        {"color", 8, Block(0, {nan, half, two, minusOne})},
        {"type", 9, Block(5, {1, 2, 3})},
        {"ints", 10, Block(1, {1, 0xFFFFFFFFu, 0x80000000u})},
        {"floats", 11, Block(0, {half, nan})},
        {"bools", 12, brannoc::ToBase64String(bools)},
        {"strings", 13, brannoc::ToBase64String(strings) + "|abcd|ef"},
        {"vector2s", 14, Block(4, {half, minusOne, two, half})},
        {"vector3s", 15, Block(5, {half, minusOne, two, half, two, nan})},
        {"quaternions", 16, Block(6, {half, half, half, half})},
        {"colors", 17, Block(7, {half, minusOne, two, half, 0, 0, 0, 0})},
        {"ints-as-floats", 11, Block(1, {7})},
        {"cut-block", 10, Block(1, {7}).substr(0, 6)},
    };
    // Written by the store under each switch setting, and as stored text without either switch.
    for (const auto& value : values)
        for (uint8_t mode : {4, 5, 6, 7, 0})
            if (!WriteCryptoPrefsSeed(folder + "/" + value.name + "-" + std::to_string(mode), mode, value.reader,
                                      value.text))
                return false;
    return true;
}

// A pattern that changes in every channel along both axes.
std::vector<uint8_t> Pattern(int width, int height, int channels)
{
    // The cast comes first so that the whole product is computed as size_t rather than int.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    // Neighbouring bytes differ by 37, and each new pixel adds 11 more. In RGB the first pixel is
    // 0, 37, 74 and the second 122, 159, 196; larger values wrap to a byte.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37 + i / channels * 11);
    return pixels;
}

// Uses libpng's simplified interface in two passes: one to learn the encoded size, one to encode
// into a buffer of that size. The format also fixes how many channels the pattern gets.
bool WritePNG(const std::string& path, int width, int height, png_uint_32 format)
{
    png_image png;
    // The fields not set below, the opaque pointer among them, must be zero for libpng to accept
    // the structure.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = format;
    const std::vector<uint8_t> pixels = Pattern(width, height, PNG_IMAGE_PIXEL_CHANNELS(format));
    png_alloc_size_t size = 0;
    // With a null buffer nothing is stored and only size is filled in. The zero row stride means
    // tightly packed rows, which is how Pattern lays them out.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return false;
    std::vector<uint8_t> bytes(size);
    // Size goes in as the buffer's capacity and comes back as the length written, so the file gets
    // that many bytes.
    return png_image_write_to_memory(&png, bytes.data(), &size, 0, pixels.data(), 0, nullptr) &&
           Write(path, bytes.data(), size);
}

// Error state for libjpeg together with the place to jump back to, so that the error callback can
// find the jump buffer from the one pointer it receives.
struct JpegFailure
{
    // Must stay the first member: libjpeg hands back a pointer to this manager, and
    // JpegWriteFailed casts it to the whole structure.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's error exit, whose default ends the process. libjpeg requires that this
// function does not return, so it jumps to the setjmp in WriteJPEG, which then reports failure.
void JpegWriteFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

bool WriteJPEG(const std::string& path, int width, int height, bool gray, bool progressive)
{
    const int channels = gray ? 1 : 3;
    const std::vector<uint8_t> pixels = Pattern(width, height, channels);
    jpeg_compress_struct info;
    JpegFailure failure;
    // Fills the manager with the default handlers and returns its address; the exit handler must
    // be replaced after this call, or the default would overwrite it.
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = &JpegWriteFailed;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&info);
    // Zero on the direct path; a jump from JpegWriteFailed arrives here with 1.
    if (setjmp(failure.jump) != 0)
    {
        jpeg_destroy_compress(&info);
        std::free(bytes);
        return false;
    }
    // Sends the output to memory that libjpeg allocates and enlarges as needed. The buffer belongs
    // to the caller, who must release it with free.
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from the input colour space, so that must be set before this call, and
    // the quality and progressive settings must follow it or they would be reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height)
    {
        // The cast to size_t keeps the row offset out of int arithmetic. The const is dropped only
        // because JSAMPROW is not const; the encoder reads the row.
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + static_cast<size_t>(info.next_scanline) * width * channels;
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last data and sets bytes and size to their final values, so the buffer must not
    // be written out earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The encoded bytes are not part of the compressor, so they outlive its destruction above and
    // are freed below.
    const bool written = Write(path, bytes, size);
    std::free(bytes);
    return written;
}

// Image files as LoadImage receives them: PNG in each colour layout, JPEG baseline and progressive, colour and grey,
// and bytes that are neither.
bool WriteImageSeeds(const std::string& folder)
{
    // The sides are mostly not multiples of 8, so JPEG has to fill up partial blocks: 17 x 9 needs
    // 3 x 2 blocks of 8. The GIF header is built with an explicit length because it holds zero
    // bytes that would otherwise end the string. The chain stops at the first file that fails.
    return WritePNG(folder + "/rgb-4x3.png", 4, 3, PNG_FORMAT_RGB) &&
           WritePNG(folder + "/rgba-5x5.png", 5, 5, PNG_FORMAT_RGBA) &&
           WritePNG(folder + "/gray-7x2.png", 7, 2, PNG_FORMAT_GRAY) &&
           WritePNG(folder + "/gray-alpha-3x3.png", 3, 3, PNG_FORMAT_GA) &&
           WritePNG(folder + "/rgb-1x1.png", 1, 1, PNG_FORMAT_RGB) &&
           WriteJPEG(folder + "/rgb-8x8.jpg", 8, 8, false, false) &&
           WriteJPEG(folder + "/rgb-17x9.jpg", 17, 9, false, false) &&
           WriteJPEG(folder + "/gray-9x16.jpg", 9, 16, true, false) &&
           WriteJPEG(folder + "/progressive-12x10.jpg", 12, 10, false, true) &&
           WriteText(folder + "/gif-header", std::string("GIF89a\x01\x00\x01\x00", 10)) && WriteText(folder + "/empty", "") &&
           WriteText(folder + "/png-signature-only", "\x89PNG\r\n\x1a\n") &&
           WriteText(folder + "/jpeg-start-only", std::string("\xff\xd8\xff", 3));
}


// Cooked mesh streams as the kit's cooker writes them: magic, kind, byte order, version, flags, counts, points,
// 16-bit triangles.
std::string CookedMeshStream(char kind, bool bigEndian, const std::vector<float>& points,
                             const std::vector<uint16_t>& indices)
{
    // Four magic bytes, kind, byte order, version (2 bytes), flags, vertex count and triangle
    // count (4 each) make a header of 20 bytes. The quad below adds 48 bytes of points and 12 of
    // indices, 80 in all.
    std::string out("RBKM");
    out += kind;
    out += (char)(bigEndian ? 1 : 0);
    // Appends a value byte by byte, reversed for a big-endian stream. This takes the machine's own
    // order to be little-endian: version 1 becomes 01 00, or 00 01 when reversed.
    auto put = [&](const void* value, size_t size) {
        const char* bytes = static_cast<const char*>(value);
        for (size_t i = 0; i < size; ++i)
            out += bytes[bigEndian ? size - 1 - i : i];
    };
    const uint16_t version = 1;
    // The counts come from the array lengths, three numbers to a point or triangle: the quad's 12
    // floats and 6 indices give 4 points and 2 triangles.
    const uint32_t flags = 0, vertexCount = (uint32_t)(points.size() / 3), triangleCount = (uint32_t)(indices.size() / 3);
    put(&version, 2);
    put(&flags, 4);
    put(&vertexCount, 4);
    put(&triangleCount, 4);
    for (float f : points)
        put(&f, 4);
    for (uint16_t i : indices)
        put(&i, 2);
    return out;
}

// Writes the quad as kind 'T' and the tetrahedron as kind 'C', both in each byte order, and a quad
// whose data ends too early.
bool WriteCookedMeshSeeds(const std::string& folder)
{
    const std::vector<float> tetrahedron = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    // Each face is wound counter-clockwise seen from outside, so the normals point outward.
    const std::vector<uint16_t> tetrahedronFaces = { 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3 };
    const std::vector<float> quad = { -1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0, 1 };
    // Both triangles are wound the same way, with normals along +y; they share the edge between
    // points 1 and 2.
    const std::vector<uint16_t> quadTriangles = { 0, 1, 2, 2, 1, 3 };
    const std::string little = CookedMeshStream('T', false, quad, quadTriangles);
    // The truncated seed loses 3 of its 80 bytes: the last index and the second byte of the one
    // before. Its header still announces two triangles, so a reader runs out in the middle of an
    // index.
    return WriteText(folder + "/quad-little", little) &&
           WriteText(folder + "/quad-big", CookedMeshStream('T', true, quad, quadTriangles)) &&
           WriteText(folder + "/tetrahedron-little", CookedMeshStream('C', false, tetrahedron, tetrahedronFaces)) &&
           WriteText(folder + "/tetrahedron-big", CookedMeshStream('C', true, tetrahedron, tetrahedronFaces)) &&
           WriteText(folder + "/quad-truncated", little.substr(0, little.size() - 3));
}

// Font seeds beside the game's font: a small TrueType file made here (simple and composite glyphs, quadratic
// curves, a contour-less space, character maps of format 4 and 12), the same file cut short, and a BDF bitmap font.
// Each is written under a few first bytes (glyph size and rendering mode).
struct FontBytes
{
    // Grows a font table one field at a time, high byte first as TrueType files store their
    // numbers.
    std::string bytes;
    // Keeps the low eight bits only. Negative numbers cast to unsigned therefore come out as two's
    // complement: -200 written through U16 is FF 38.
    void U8(unsigned value) { bytes.push_back((char)(value & 0xFF)); }
    void U16(unsigned value)
    {
        U8(value >> 8);
        U8(value);
    }
    void U32(uint32_t value)
    {
        U16(value >> 16);
        U16(value & 0xFFFF);
    }
    // Appends zeros until the length is a multiple of the argument; a length that already fits
    // gets none.
    void Pad(size_t multiple)
    {
        while (bytes.size() % multiple != 0)
            U8(0);
    }
};

// A point in font units. One that is off the curve is the control point of a quadratic curve
// between its neighbours.
struct SeedGlyphPoint
{
    int x, y;
    bool onCurve;
};

// A simple glyph of the given contours, its points stored as 16-bit deltas.
std::string SimpleGlyph(const std::vector<std::vector<SeedGlyphPoint>>& contours)
{
    // The bounds start at the opposite ends of the 16-bit range, so the first point replaces all
    // four. The caller must pass at least one point; an empty glyph is stored as no bytes at all.
    int xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
    for (const std::vector<SeedGlyphPoint>& contour : contours)
        for (const SeedGlyphPoint& point : contour)
        {
            xMin = std::min(xMin, point.x);
            yMin = std::min(yMin, point.y);
            xMax = std::max(xMax, point.x);
            yMax = std::max(yMax, point.y);
        }
    FontBytes glyph;
    glyph.U16((unsigned)contours.size());
    for (int value : { xMin, yMin, xMax, yMax })
        glyph.U16((unsigned)value);
    unsigned end = 0;
    for (const std::vector<SeedGlyphPoint>& contour : contours)
    {
        // TrueType stores the index of each contour's last point, counted through the whole glyph:
        // two contours of four points give 3 and 7.
        end += (unsigned)contour.size();
        glyph.U16(end - 1);
    }
    glyph.U16(0);  // no instructions
    // One flag byte a point, with just the on-curve bit. Leaving the short and repeat bits clear
    // is what makes each coordinate below a full 16-bit delta.
    for (const std::vector<SeedGlyphPoint>& contour : contours)
        for (const SeedGlyphPoint& point : contour)
            glyph.U8(point.onCurve ? 1 : 0);
    // All x deltas come first, then all y deltas, as the format demands.
    for (int axis = 0; axis < 2; ++axis)
    {
        // Reset for each axis but not for each contour: the first point of a contour is relative
        // to the last point of the one before. In the box glyph the x deltas run 50, 0, 400, 0,
        // then 100 - 450 = -350, stored as FE A2.
        int last = 0;
        for (const std::vector<SeedGlyphPoint>& contour : contours)
            for (const SeedGlyphPoint& point : contour)
            {
                const int value = axis == 0 ? point.x : point.y;
                glyph.U16((unsigned)(value - last));
                last = value;
            }
    }
    // Glyph lengths must be even, because the short loca table stores offsets divided by two.
    glyph.Pad(2);
    return glyph.bytes;
}

std::string MadeTrueTypeFont()
{
    // Glyphs: 0 a box, 1 a triangle with a hole, 2 a space, 3 the triangle and a half-size box, 4 a curved ring.
    std::vector<std::string> glyphs;
    // The inner contour runs against the outer one, so the fill rule leaves it as a hole; the
    // triangle and the ring do the same.
    glyphs.push_back(SimpleGlyph({ { { 50, 0, true }, { 50, 700, true }, { 450, 700, true }, { 450, 0, true } },
                                   { { 100, 50, true }, { 400, 50, true }, { 400, 650, true }, { 100, 650, true } } }));
    glyphs.push_back(SimpleGlyph({ { { 0, 0, true }, { 250, 700, true }, { 500, 0, true } },
                                   { { 150, 100, true }, { 350, 100, true }, { 250, 400, true } } }));
    // No bytes at all: the space's two loca offsets come out equal, which marks a glyph without an
    // outline.
    glyphs.push_back(std::string());
    {
        // Joins glyphs 1 and 0 by reference, after a bounding box of its own. It is built by hand,
        // without Pad, as its 28 bytes are already even.
        FontBytes composite;
        composite.U16(0xFFFF);  // -1 contours: composite
        for (int value : { 0, -200, 500, 700 })
            composite.U16((unsigned)value);
        composite.U16(0x0020 | 0x0002 | 0x0001);  // more components, offsets, 16-bit offsets
        // First component: glyph 1, moved by 0 and -200, so the triangle spans y from -200 to 500.
        composite.U16(1);
        composite.U16(0);
        composite.U16((unsigned)-200);
        composite.U16(0x0008 | 0x0002 | 0x0001);  // a scale, offsets, 16-bit offsets
        // Second component: glyph 0, halved and then moved by 100 and 100, so the box spans 125 to
        // 325 in x and 100 to 450 in y, within the bounds given above.
        composite.U16(0);
        composite.U16(100);
        composite.U16(100);
        composite.U16(0x2000);  // 0.5 in 2.14
        glyphs.push_back(composite.bytes);
    }
    // On-curve and control points alternate, so each contour consists of four quadratic arcs. The
    // control points sit on the corners of the bounding rectangle.
    glyphs.push_back(SimpleGlyph({ { { 250, 0, true }, { 500, 0, false }, { 500, 350, true }, { 500, 700, false },
                                     { 250, 700, true }, { 0, 700, false }, { 0, 350, true }, { 0, 0, false } },
                                   { { 250, 100, true }, { 100, 100, false }, { 100, 350, true }, { 100, 600, false },
                                     { 250, 600, true }, { 400, 600, false }, { 400, 350, true },
                                     { 400, 100, false } } }));
    const unsigned glyphCount = (unsigned)glyphs.size();

    // The glyph outlines and the index into them, built together. A glyph's length is the
    // difference between its offset and the next, so loca has one entry more than there are
    // glyphs.
    FontBytes glyf, loca;
    for (const std::string& glyph : glyphs)
    {
        // Half the byte offset, matching the short format announced in head. The entries come out
        // as 0, 28, 51, 51, 65 and, after the loop, 113.
        loca.U16((unsigned)(glyf.bytes.size() / 2));
        glyf.bytes += glyph;
    }
    loca.U16((unsigned)(glyf.bytes.size() / 2));

    FontBytes head;
    head.U32(0x00010000);
    head.U32(0x00010000);
    head.U32(0);  // checksum adjustment
    // The magic number that the TrueType format fixes for this table.
    head.U32(0x5F0F3CF5);
    head.U16(0x000B);
    head.U16(1000);  // units per em
    // Four zero words make up the two 64-bit dates.
    for (int i = 0; i < 4; ++i)
        head.U32(0);  // created, modified
    for (int value : { 0, -200, 500, 700 })
        head.U16((unsigned)value);
    head.U16(0);  // style
    head.U16(8);  // smallest readable size
    head.U16(2);
    // Must agree with how loca is written above: 0 means 16-bit entries holding half the offset.
    head.U16(0);  // short offsets in loca
    head.U16(0);

    FontBytes hhea;
    hhea.U32(0x00010000);
    // Ascent 800, descent -200, no line gap and a largest advance of 600, followed by the
    // remaining fixed fields in file order.
    for (int value : { 800, -200, 0, 600, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0 })
        hhea.U16((unsigned)value);
    // How many advance and bearing pairs hmtx holds; it must match the loop that fills hmtx below.
    hhea.U16(glyphCount);

    FontBytes maxp;
    maxp.U32(0x00010000);
    for (unsigned value : { glyphCount, 16u, 2u, 8u, 3u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 1u })
        maxp.U16(value);

    FontBytes hmtx;
    for (unsigned i = 0; i < glyphCount; ++i)
    {
        // Advance width, then left side bearing. Glyph 2, the space, is narrower than the rest.
        hmtx.U16(i == 2 ? 250 : 550);
        hmtx.U16(0);
    }

    // (character, glyph) in character order, for both maps.
    const std::vector<std::pair<uint32_t, unsigned>> map = {
        { 0x20, 2 }, { 0x30, 4 }, { 0x41, 1 }, { 0x67, 3 }, { 0xE9, 3 }, { 0x2713, 1 }, { 0x1F600, 4 }
    };
    // The character map with 16-bit codes, made of one segment a character. It leaves out 0x1F600,
    // which does not fit in 16 bits and is reachable through format 12 alone.
    FontBytes format4;
    {
        std::vector<std::pair<uint32_t, unsigned>> segments;
        for (const auto& entry : map)
            if (entry.first < 0xFFFF)
                segments.push_back(entry);
        // The format requires a last segment that ends at 0xFFFF; it brings the count to 7.
        segments.push_back({ 0xFFFF, 0 });
        const unsigned count = (unsigned)segments.size();
        unsigned power = 1, log = 0;
        // Finds the largest power of two not above the count, and its logarithm, for the binary
        // search fields: 7 segments give 4 and 2.
        while (power * 2 <= count)
        {
            power *= 2;
            ++log;
        }
        format4.U16(4);
        // The whole length in bytes: 16 fixed ones and four 16-bit values a segment, so 72 for 7
        // segments.
        format4.U16(16 + 8 * count);
        format4.U16(0);
        format4.U16(2 * count);
        // Search range, selector and range shift, counted in bytes over 16-bit entries: 8, 2 and
        // 14 - 8 = 6.
        format4.U16(2 * power);
        format4.U16(log);
        format4.U16(2 * count - 2 * power);
        // End codes first, a zero word, then the start codes. Each segment covers one character,
        // so both lists are the same.
        for (const auto& segment : segments)
            format4.U16(segment.first);
        format4.U16(0);
        for (const auto& segment : segments)
            format4.U16(segment.first);
        // A reader adds this delta to the character, modulo 65536, to get the glyph: 0x41 with
        // glyph 1 stores 0xFFC0, and 0x41 + 0xFFC0 wraps to 1. For 0xFFFF a delta of 1 gives glyph
        // 0, the missing glyph.
        for (const auto& segment : segments)
            format4.U16(segment.first == 0xFFFF ? 1 : (segment.second - segment.first) & 0xFFFF);
        // A zero range offset tells the reader to use the delta alone, so no glyph array follows.
        for (size_t i = 0; i < segments.size(); ++i)
            format4.U16(0);
    }
    // The map with 32-bit codes, which holds all seven characters. Its length is 16 + 12 * 7 = 100
    // bytes.
    FontBytes format12;
    format12.U16(12);
    format12.U16(0);
    format12.U32(16 + 12 * (uint32_t)map.size());
    format12.U32(0);
    format12.U32((uint32_t)map.size());
    for (const auto& entry : map)
    {
        // First and last character of a group, equal here as each group holds one, then the glyph
        // of the first.
        format12.U32(entry.first);
        format12.U32(entry.first);
        format12.U32(entry.second);
    }
    FontBytes cmap;
    cmap.U16(0);
    // Two records follow, in rising order of platform and encoding: Windows 16-bit Unicode (3, 1)
    // and Windows full Unicode (3, 10).
    cmap.U16(2);
    cmap.U16(3);
    cmap.U16(1);
    // Offsets count from the start of cmap. The header and two records take 20 bytes, so format 4
    // starts at 20 and format 12 at 20 + 72 = 92; the maps must be appended in that same order.
    cmap.U32(4 + 2 * 8);
    cmap.U16(3);
    cmap.U16(10);
    cmap.U32(4 + 2 * 8 + (uint32_t)format4.bytes.size());
    cmap.bytes += format4.bytes + format12.bytes;

    FontBytes name;
    {
        const std::string family = "Seed";
        name.U16(0);
        name.U16(1);
        // Where the text starts: 6 bytes of header and one record of 12.
        name.U16(6 + 12);
        // Windows platform, 16-bit Unicode, US English, name 1 (the family), then the length in
        // bytes and the offset into the text. Four letters at two bytes each make a length of 8.
        for (unsigned value : { 3u, 1u, 0x409u, 1u, (unsigned)family.size() * 2, 0u })
            name.U16(value);
        for (char c : family)
            name.U16((unsigned char)c);
    }

    FontBytes post;
    // Version 3 of the table carries no glyph names, so nothing follows the fixed fields.
    post.U32(0x00030000);
    post.U32(0);
    post.U16((unsigned)-100);
    post.U16(50);
    for (int i = 0; i < 5; ++i)
        post.U32(0);

    // Tables in tag order, each at a four-byte boundary, with its checksum.
    const std::vector<std::pair<const char*, std::string>> tables = {
        { "cmap", cmap.bytes }, { "glyf", glyf.bytes }, { "head", head.bytes }, { "hhea", hhea.bytes },
        { "hmtx", hmtx.bytes }, { "loca", loca.bytes }, { "maxp", maxp.bytes }, { "name", name.bytes },
        { "post", post.bytes }
    };
    const unsigned count = (unsigned)tables.size();
    // The same search fields as in format 4, here over 16-byte directory entries: 9 tables give a
    // power of 8 and a logarithm of 3, hence 128, 3 and 144 - 128 = 16.
    unsigned power = 1, log = 0;
    while (power * 2 <= count)
    {
        power *= 2;
        ++log;
    }
    FontBytes file;
    file.U32(0x00010000);
    file.U16(count);
    file.U16(16 * power);
    file.U16(log);
    file.U16(16 * count - 16 * power);
    // The first table starts right behind the header and directory, at 12 + 16 * 9 = 156, itself a
    // multiple of four.
    uint32_t offset = 12 + 16 * count;
    for (const auto& table : tables)
    {
        std::string padded = table.second;
        // Zero padding up to a multiple of four lets the checksum below read whole words without
        // passing the end.
        padded.resize((padded.size() + 3) / 4 * 4, '\0');
        uint32_t sum = 0;
        // The checksum is the sum of the table's big-endian words, wrapping at 32 bits. The casts
        // through uint8_t stop bytes above 0x7F from being sign-extended.
        for (size_t i = 0; i < padded.size(); i += 4)
            sum += (uint32_t)(uint8_t)padded[i] << 24 | (uint32_t)(uint8_t)padded[i + 1] << 16 |
                   (uint32_t)(uint8_t)padded[i + 2] << 8 | (uint32_t)(uint8_t)padded[i + 3];
        file.bytes.append(table.first, 4);
        file.U32(sum);
        file.U32(offset);
        // The true length goes into the directory, while the offset moves on by the padded one.
        file.U32((uint32_t)table.second.size());
        offset += (uint32_t)padded.size();
    }
    // Order and padding must repeat those of the directory loop, or the offsets already written
    // would point at the wrong bytes.
    for (const auto& table : tables)
    {
        file.bytes += table.second;
        file.Pad(4);
    }
    return file.bytes;
}

// A bitmap font in text form. Each bitmap row is hexadecimal with the leftmost pixel in the high
// bit, filled up to whole bytes: in the zero, six pixels wide, 84 is 100001 and two unused bits.
// The space has an empty box and no rows.
const char kSeedBDFFont[] = "STARTFONT 2.1\n"
                            "FONT -seed-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                            "SIZE 8 75 75\n"
                            "FONTBOUNDINGBOX 8 8 0 -1\n"
                            "STARTPROPERTIES 4\n"
                            "FONT_ASCENT 7\n"
                            "FONT_DESCENT 1\n"
                            "CHARSET_REGISTRY \"ISO10646\"\n"
                            "CHARSET_ENCODING \"1\"\n"
                            "ENDPROPERTIES\n"
                            "CHARS 3\n"
                            "STARTCHAR A\nENCODING 65\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 -1\nBITMAP\n"
                            "18\n24\n42\n42\n7E\n42\n42\n00\nENDCHAR\n"
                            "STARTCHAR zero\nENCODING 48\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 6 7 1 0\nBITMAP\n"
                            "78\n84\n8C\n94\nA4\nC4\n78\nENDCHAR\n"
                            "STARTCHAR space\nENCODING 32\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 0 0 0 0\nBITMAP\n"
                            "ENDCHAR\n"
                            "ENDFONT\n";

bool WriteFontSeeds(const std::string& folder)
{
    const std::string trueType = MadeTrueTypeFont();
    // The TrueType file is 792 bytes long, so the cut copy ends at 396, inside glyf. Its directory
    // and cmap are whole, but the entries after glyf point past the end.
    const std::vector<std::pair<std::string, std::string>> files = {
        { "made-truetype", trueType },
        { "made-truetype-cut", trueType.substr(0, trueType.size() / 2) },
        { "made-bdf", kSeedBDFFont },
    };
    // Glyph size less one in the low six bits, rendering mode in the top two.
    for (const auto& file : files)
        for (uint8_t way : { (uint8_t)15, (uint8_t)(0x40 | 7), (uint8_t)(0x80 | 31), (uint8_t)(0xC0 | 63) })
        {
            // The four first bytes are 15, 71, 159 and 255: sizes 16, 8, 32 and 64 with modes 0,
            // 1, 2 and 3. The file name ends in the same number.
            const std::string path = folder + "/" + file.first + "-" + std::to_string(way);
            if (!WriteText(path, std::string(1, (char)way) + file.second))
                return false;
        }
    return true;
}

// Legacy clips (the game's spinning one with events, the same on the grandchild) and a generic one the legacy
// component refuses.
bool WriteAnimationClipSeeds(const std::string& folder)
{
    AnimationClip* spin = CreateObjectFromCode<AnimationClip>();
    FillLegacyAnimationClip(*spin);
    // Times are added in rising order, with the time repeated as the float parameter so that the
    // events differ from one another.
    for (float time : { 0.0f, 0.5f, 1.5f })
    {
        AnimationEvent event;
        event.time = time;
        event.functionName = "Step";
        event.data = "left";
        event.floatParameter = time;
        event.intParameter = 3;
        spin->GetEvents().push_back(event);
    }
    bool ok = WriteStored(folder, "legacy-spin-with-events", *spin);
    // Changes the clip already stored above, so the second seed keeps the events and curves and
    // differs in target path and wrap mode. The filled clip must have at least one rotation curve.
    spin->GetRotationCurves()[0].path = "Child/Grandchild";
    spin->SetWrapMode(8);
    ok = ok && WriteStored(folder, "legacy-grandchild-clamped", *spin);
    AnimationClip* generic = animatortest::MakeClip("Child", 1.0f);
    // A failed write makes ok false and skips the later writes, but control still reaches the
    // destroy calls below.
    ok = ok && WriteStored(folder, "generic-child", *generic);
    DestroySingleObject(generic);
    DestroySingleObject(spin);
    return ok;
}

// Controllers of one and three layers over two clips, and one of a state machine with a transition on a trigger;
// the first byte also picks the avatar (2) and the override controller (4).
bool WriteAnimatorControllerSeeds(const std::string& folder)
{
    // Two clips for the same child with different values, shared by the controllers of the loop
    // and destroyed after them.
    std::vector<AnimationClip*> clips = { animatortest::MakeClip("Child", 1.0f), animatortest::MakeClip("Child", 2.0f) };
    bool ok = true;
    for (int layers : { 1, 3 })
    {
        AnimatorController* controller = CreateObjectFromCode<AnimatorController>();
        animatortest::BuildController(*controller, clips, layers);
        std::vector<uint8_t> bytes = Stored(*controller);
        for (uint8_t way : { (uint8_t)0, (uint8_t)2, (uint8_t)4, (uint8_t)6 })
        {
            // Overwrites the prefix byte that Stored left at 0. The values 0, 2, 4 and 6 keep bit
            // 0 clear, so the stored bytes are read in native order while the other two bits run
            // through their four combinations.
            bytes[0] = way;
            ok = ok && Write(folder + "/layers-" + std::to_string(layers) + "-" + std::to_string(way), bytes.data(),
                             bytes.size());
        }
        DestroySingleObject(controller);
    }
    // Comes with a controller and two clips, which this function must destroy itself.
    const animatortest::WalkController walk = animatortest::MakeWalkController(animatortest::WalkControllerDescription());
    ok = ok && WriteStored(folder, "idle-to-walk", *walk.controller);
    DestroySingleObject(walk.controller);
    DestroySingleObject(walk.idleClip);
    DestroySingleObject(walk.walkClip);
    for (AnimationClip* clip : clips)
        DestroySingleObject(clip);
    return ok;
}

// The audio-mixer target's mixer as made, and with a slower duck, eased transitions and no suspending.
bool WriteAudioMixerSeeds(const std::string& folder)
{
    // Starts as a full copy of the plan; the lines below change only this copy, and the loop
    // stores the untouched plan as "made".
    MixerDescription eased = audiotest::DuckingMixerPlan();
    // Replaces the whole parameter list of the first effect, so the order of the values must match
    // that effect's own.
    eased.effects[0].parameters = { -30.0f, 8.0f, 0.5f, 1.0f, 0.2f, 40.0f, 0.5f };
    eased.snapshots[1].transitions = { { MixerVolumeParameter(1), 1 }, { MixerVolumeParameter(2), 3 } };
    eased.enableSuspend = false;
    bool ok = true;
    for (const auto& form : { std::make_pair("made", audiotest::DuckingMixerPlan()), std::make_pair("eased", eased) })
    {
        // Collects what the callback makes, since building the mixer produces several objects and
        // only the mixer is stored.
        std::vector<Object*> objects;
        BuiltMixer built;
        ok = ok && MakeMixer(form.second,
                             [&objects](int classID) {
                                 Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
                                 object->Reset();
                                 objects.push_back(object);
                                 return object;
                             },
                             built);
        // Skipped when building failed, so built.mixer is used only after a successful MakeMixer.
        ok = ok && WriteStored(folder, form.first, *built.mixer);
        // Destroyed in the reverse order of their making, also after a failure, as the list holds
        // whatever was made until then.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            DestroySingleObject(*it);
    }
    return ok;
}

// A bundle "seed" of two texts (one preloading the other), a mesh and a prefab of a game object with a transform,
// in one archive with a resource file beside it; as a stored and as an LZMA stream.
bool WriteAssetBundleSeeds(const std::string& folder)
{
    // A scratch folder for the serialized file, which is written to disk and read back before it
    // is packed into an archive.
    const std::string scratch = folder + "/.bundle";
    if (!MakeFolder(scratch))
        return false;
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("CAB-seed");
    AssetBundle* bundle = file.Produce<AssetBundle>();
    TextAsset* hero = file.Produce<TextAsset>();
    hero->SetName("hero");
    hero->SetScriptDontDirty("hero text");
    TextAsset* notes = file.Produce<TextAsset>();
    notes->SetName("notes");
    notes->SetScriptDontDirty("notes text");
    Mesh* mesh = file.Produce<Mesh>();
    mesh->SetName("quad");
    Korva::GameObject* prefab = file.Produce<Korva::GameObject>();
    prefab->SetName("thing");
    Korva::GameObject::AddComponentInternal(*prefab, *file.Produce<Transform>());
    bundle->m_AssetBundleName = ConstantString("seed", kMemString);
    bundle->m_RuntimeCompatibility = 1;
    // The container entries below refer to this table by position: 0 hero, 1 notes, 2 mesh, 3
    // prefab. Reordering it means changing their indices too.
    bundle->m_PreloadTable = { PPtr<Object>(hero), PPtr<Object>(notes), PPtr<Object>(mesh), PPtr<Object>(prefab) };
    // Describes an asset by the run of the preload table it needs, as first index and count, plus
    // the asset itself.
    const auto entry = [](int index, int count, Object* asset) {
        AssetBundle::AssetInfo info;
        info.preloadIndex = index;
        info.preloadSize = count;
        info.asset = PPtr<Object>(asset);
        return info;
    };
    // The run 0 to 1 takes in both texts, which is what makes the hero text preload the notes; the
    // other entries cover just their own asset.
    bundle->m_Container.insert({ "assets/texts/hero.txt", entry(0, 2, hero) });
    bundle->m_Container.insert({ "assets/notes.txt", entry(1, 1, notes) });
    bundle->m_Container.insert({ "assets/quad.asset", entry(2, 1, mesh) });
    bundle->m_Container.insert({ "assets/thing.prefab", entry(3, 1, prefab) });
    bundle->m_MainAsset = entry(3, 1, prefab);
    std::string bytes;
    // The bytes are read only if the files were written. Either way the scratch file, its folder
    // and the builder's objects are removed before the result is checked.
    const bool written = builder.WriteFiles(scratch) && fuzzsupport::ReadFile(scratch + "/CAB-seed", bytes);
    std::remove((scratch + "/CAB-seed").c_str());
    rmdir(scratch.c_str());
    builder.DestroyObjects();
    if (!written)
        return false;
    // The serialized file first, then 300 bytes of filler as its resource file; both streams below
    // are packed from this one list.
    const std::vector<webstreamfixture::File> files = { { "CAB-seed", bytes },
                                                         { "CAB-seed.resS", std::string(300, 'r') } };
    const webstreamfixture::Bytes stored = webstreamfixture::WriteRawStream(files, {});
    const webstreamfixture::Bytes packed = webstreamfixture::WriteLzmaStream(files, {});
    return Write(folder + "/stored", stored.data(), stored.size()) &&
           Write(folder + "/lzma", packed.data(), packed.size());
}

// One seed a stored class: the game's first object of the class as the builder made it, else a new one.
bool WriteStoredObjectSeeds(const std::string& folder, DataBuilder& builder)
{
    // The first object of each class in file order: insert leaves an existing entry alone, so
    // later objects of the class are ignored.
    std::map<int, Object*> made;
    for (const std::unique_ptr<BuiltFile>& file : builder.GetFiles())
        for (const WrittenObject& written : file->GetObjects())
            made.insert(std::make_pair(written.object->GetClassID(), written.object));
    for (int classID : fuzzsupport::StoredClassIDs())
    {
        // Asks count first because operator[] would add a null entry for a class that is absent.
        Object* object = made.count(classID) != 0 ? made[classID] : nullptr;
        // Set only for an object made here. It alone is destroyed below; the builder's objects
        // stay with the builder.
        Object* fresh = nullptr;
        if (object == nullptr)
        {
            fresh = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault);
            if (fresh == nullptr)
                return false;
            fresh->Reset();
            object = fresh;
        }
        // Two class ID bytes, low first, then what Stored returns, whose leading 0 serves as the
        // byte-order byte. Class ID 300 would begin 2C 01 00.
        const std::vector<uint8_t> input = fuzzsupport::StoredObjectInput(classID, Stored(*object));
        if (fresh != nullptr)
            DestroySingleObject(fresh);
        if (!Write(folder + "/" + fuzzsupport::StoredObjectSeedName(classID), input.data(), input.size()))
            return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    // A wrong command line returns 2, failures while writing return 1 and success returns 0.
    if (argc != 3 || std::strcmp(argv[1], "--out") != 0)
    {
        std::fprintf(stderr, "Usage: %s --out DIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[2];
    const std::string defaults = out + "/user_defaults";
    const std::string touches = out + "/touch_script";
    const std::string textures = out + "/texture";
    const std::string meshes = out + "/mesh";
    const std::string fonts = out + "/font";
    const std::string sounds = out + "/audio_clip";
    const std::string cryptoPrefs = out + "/crypto_prefs";
    const std::string images = out + "/image_decode";
    const std::string cookedMeshes = out + "/cooked_mesh";
    const std::string storedObjects = out + "/stored_object";
    const std::string clips = out + "/animation_clip";
    const std::string controllers = out + "/animator_controller";
    const std::string mixers = out + "/audio_mixer";
    const std::string bundles = out + "/asset_bundle";
    // The output folder comes first, as MakeFolder makes one level at a time and the others lie
    // inside it.
    for (const std::string& folder : { out, defaults, touches, textures, meshes, fonts, sounds, cryptoPrefs, images,
                                       cookedMeshes, storedObjects, clips, controllers, mixers, bundles })
        if (!MakeFolder(folder))
        {
            std::fprintf(stderr, "Cannot create %s\n", folder.c_str());
            return 1;
        }

    // Must come before the seed writers, since several of them produce engine objects. The chain
    // below stops at the first one that fails.
    InitializeDataBuilderRuntime();
    if (!WriteUserDefaultsSeeds(defaults) || !WriteTouchScriptSeeds(touches) || !WriteMadeTextureSeeds(textures) ||
        !WriteSoundSeeds(sounds) || !WriteCryptoPrefsSeeds(cryptoPrefs) || !WriteImageSeeds(images) ||
        !WriteCookedMeshSeeds(cookedMeshes) || !WriteFontSeeds(fonts) || !WriteAnimationClipSeeds(clips) ||
        !WriteAnimatorControllerSeeds(controllers) || !WriteAudioMixerSeeds(mixers) || !WriteAssetBundleSeeds(bundles))
    {
        std::fprintf(stderr, "Cannot write the seeds in %s\n", out.c_str());
        return 1;
    }

    // The game's own textures, meshes (every compression level) and font data.
    DataBuilder builder;
    bool ok = BuildGameData(builder);
    // Numbers each object met, stored or not, so the names have gaps but each number belongs to
    // one object.
    int count = 0;
    for (const std::unique_ptr<BuiltFile>& file : builder.GetFiles())
        for (const WrittenObject& written : file->GetObjects())
        {
            // Leaves the inner loop alone; the outer one goes on, but ok stays false and each
            // further file ends at its first object.
            if (!ok)
                break;
            Object& object = *written.object;
            const std::string name = std::to_string(count++);
            if (Texture2D* texture = dynamic_cast<Texture2D*>(&object))
            {
                // The cast also accepts classes derived from Texture2D, so the class ID is
                // compared to keep plain textures only. One without texture data is passed over
                // and is not a failure.
                if (texture->GetClassID() == ClassID(Texture2D) && texture->GetTextureData() != nullptr)
                    ok = WriteStored(textures, "game-" + name, *texture);
            }
            else if (Mesh* mesh = dynamic_cast<Mesh*>(&object))
            {
                // Remembered and put back after the loop, because the same mesh can be stored
                // again by WriteStoredObjectSeeds below.
                const int compression = mesh->GetMeshCompression();
                for (int level = 0; level <= 3 && ok; ++level)
                {
                    mesh->SetMeshCompression(level);
                    ok = WriteStored(meshes, "game-" + name + "-c" + std::to_string(level), *mesh);
                }
                mesh->SetMeshCompression(compression);
            }
            else if (TextRenderingPrivate::Font* font = dynamic_cast<TextRenderingPrivate::Font*>(&object))
            {
                // The first byte is the glyph size less one (low six bits) and the rendering mode (top two).
                const TextRenderingPrivate::Font::FontData& data = font->GetFontData();
                // First bytes 15 and 159: size 16 with mode 0, and size 32 with mode 2.
                for (uint8_t way : { (uint8_t)15, (uint8_t)(0x80 | 31) })
                {
                    // A font without stored data gives no seed, and ok keeps its value.
                    if (data.empty() || !ok)
                        break;
                    std::vector<uint8_t> bytes(1, way);
                    bytes.insert(bytes.end(), data.begin(), data.end());
                    ok = Write(fonts + "/game-" + name + "-" + std::to_string(way), bytes.data(), bytes.size());
                }
            }
        }
    // Has to run before the builder's objects are destroyed, since it stores them again, one of
    // each class.
    ok = ok && WriteStoredObjectSeeds(storedObjects, builder);
    builder.DestroyObjects();
    if (!ok)
    {
        std::fprintf(stderr, "Cannot write the game's seeds in %s\n", out.c_str());
        return 1;
    }
    std::printf("loader seeds written in %s\n", out.c_str());
    return 0;
}
