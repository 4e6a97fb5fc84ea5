#pragma once

// Shared by the PNG/JPEG and pixel-operation tests: image files written with libpng and libjpeg-turbo at test time,
// a recorder of logged messages with their instance IDs, and a fixture over the engine's OpenGL ES device on the
// headless context that can draw a texture as a full-frame quad and keep frames as PNG files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"

class Shader;

namespace pngjpegtest
{
// A PNG to write: rows top first, packed as the bit depth and colour type say.
struct PngFixture
{
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    int colorType = 6;
    bool interlaced = false;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> palette; // RGB triples
    std::vector<uint8_t> transparency;
    double gamma = 0.0; // written as a gAMA chunk when above 0
};
std::vector<uint8_t> WritePng(const PngFixture& fixture);

// An RGB JPEG of the rows (top first) through libjpeg-turbo's own memory destination.
std::vector<uint8_t> WriteJpeg(int width, int height, const std::vector<uint8_t>& rgbRows, int quality);

// A PNG decoded by libpng's simplified reader: RGBA rows top first, plus the header's colour type.
struct DecodedPng
{
    bool ok = false;
    int width = 0;
    int height = 0;
    int colorType = -1;
    int bitDepth = 0;
    std::vector<uint8_t> rgba;
};
DecodedPng ReadPng(const uint8_t* data, size_t size);

// Messages logged while in scope: text, mode and instance ID.
class LoggedMessages
{
public:
    struct Entry
    {
        std::string text;
        int mode;
        int instanceID;
    };
    LoggedMessages();
    ~LoggedMessages();
    LoggedMessages(const LoggedMessages&) = delete;
    LoggedMessages& operator=(const LoggedMessages&) = delete;

    const std::vector<Entry>& Entries() const { return m_Entries; }
    // The first entry containing the text; null when none does.
    const Entry* Find(const std::string& text) const;
    // Entries that are errors.
    int ErrorCount() const;

private:
    static void Hook(const char* text, int errorNumber, const char* file, int line, int mode, int instanceID,
                     int identifier, void (*entryCallback)(void*));
    std::vector<Entry> m_Entries;
};

// Whether the mode is an error's.
bool IsErrorMode(int mode);

class PngJpegDeviceTest : public ::testing::Test
{
protected:
    static const int kFrameSize = 64;

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    Texture2D* MakeTexture(int width, int height, TextureFormat format, bool mipMaps = false);
    // A texture's level 0 as RGBA32 colours (rows bottom first).
    static std::vector<ColorRGBA32> Colors(Texture2D& texture);

    // Clears to grey, draws the texture over the whole 64 x 64 frame with point sampling and reads the frame back
    // as RGBA32; inside a frame of the device.
    void DrawTexture(Texture& texture, Image& frame) { DrawTextures({ &texture }, frame); }
    // The same with the frame split into columns, one quad per texture.
    void DrawTextures(const std::vector<Texture*>& textures, Image& frame);
    // Keeps the image as name.png in the test's output folder (one folder per OpenGL ES version).
    static void KeepFrameIn(const char* outputFolder, const ImageReference& image, const std::string& name);
#ifdef KORVA_TEST_OUTPUT_DIR
    static void KeepFrame(const ImageReference& image, const std::string& name)
    {
        KeepFrameIn(KORVA_TEST_OUTPUT_DIR, image, name);
    }
#endif

    GfxDeviceGLES* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    Shader* m_Shader = nullptr;
    std::vector<int> m_Objects;
};
}
