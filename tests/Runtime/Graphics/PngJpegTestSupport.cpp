/*
 * Makes PNG and JPEG bytes in memory, decodes PNG bytes again, records log messages and draws
 * textures on an OpenGL ES device, all for tests. SetUp starts the device and builds a
 * pass-through shader, MakeTexture notes what it creates, DrawTextures renders and reads the frame
 * back, and TearDown undoes this before it stops the device. The log recorder is reached through
 * one file-level pointer, so a second recorder alive at the same time would take over the messages
 * of the first.
 */
#include "PngJpegTestSupport.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <jpeglib.h>
#include <png.h>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"

#include "Mesh/EngineClassesTestSupport.h"

namespace pngjpegtest
{
namespace
{
// libpng calls this for each piece of output. The io pointer is the vector WritePng passed to
// png_set_write_fn, so that vector must outlive the write struct.
void AppendPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The vector has nothing to flush. A null flush function would make libpng fall back to its
// default, which takes the io pointer for a FILE*.
void FlushPngBytes(png_structp) {}

// Texels through a program of our own: the texture as it is, no blending, so alpha reaches the frame too.
std::string TextureShader()
{
    // The position goes out without a matrix, so vertices must already be in clip space, from -1
    // to 1. The VERTEX and FRAGMENT blocks let one text serve both stages.
    const char* es3 = "!!GLES3#ifdef VERTEX\n"
                      "#version 300 es\n"
                      "in highp vec4 _glesVertex;\n"
                      "in highp vec4 _glesMultiTexCoord0;\n"
                      "out highp vec2 uv;\n"
                      "void main() { uv = _glesMultiTexCoord0.xy; gl_Position = _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "#version 300 es\n"
                      "uniform lowp sampler2D _PngJpegTex;\n"
                      "in highp vec2 uv;\n"
                      "out lowp vec4 fragColor;\n"
                      "void main() { fragColor = texture(_PngJpegTex, uv); }\n"
                      "#endif\n";
    // The same program in the older GLSL ES dialect, which has attribute, varying and gl_FragColor
    // in place of in, out and a declared output.
    const char* es2 = "!!GLES#ifdef VERTEX\n"
                      "attribute highp vec4 _glesVertex;\n"
                      "attribute highp vec4 _glesMultiTexCoord0;\n"
                      "varying highp vec2 uv;\n"
                      "void main() { uv = _glesMultiTexCoord0.xy; gl_Position = _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "uniform lowp sampler2D _PngJpegTex;\n"
                      "varying highp vec2 uv;\n"
                      "void main() { gl_FragColor = texture2D(_PngJpegTex, uv); }\n"
                      "#endif\n";
    // Culling and depth are switched off so that the quad's winding and the depth buffer cannot
    // hide it. Each program text sits in quotes inside the shader text, so it must hold no double
    // quote itself.
    return std::string("Shader \"Test/PngJpegTexture\" {\n"
                       "SubShader { Pass {\n"
                       "    Cull Off ZTest Always ZWrite Off\n"
                       "    Program \"vp\" {\n"
                       "        SubProgram \"gles3 \" { \"") +
           es3 + "\" }\n        SubProgram \"gles \" { \"" + es2 +
           "\" }\n"
           "    }\n"
           "} }\n"
           "}\n";
}

// The hook is a static function and gets no object pointer, so it finds the recorder here. Null
// means that nobody records.
LoggedMessages* s_ActiveLog = nullptr;
}

std::vector<uint8_t> WritePng(const PngFixture& fixture)
{
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The null handlers above select libpng's own, which jump back here on an error in a later
    // libpng call. The test is then marked failed and an empty vector comes back.
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &bytes, AppendPngBytes, FlushPngBytes);
    png_set_IHDR(png, info, (png_uint_32)fixture.width, (png_uint_32)fixture.height, fixture.bitDepth,
                 fixture.colorType, fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The bound drops an incomplete last triple: with 7 bytes the entries at 0 and 3 are taken,
    // and i = 6 fails because 8 is not below 7.
    for (size_t i = 0; i + 2 < fixture.palette.size(); i += 3)
        palette.push_back({fixture.palette[i], fixture.palette[i + 1], fixture.palette[i + 2]});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), (int)palette.size());
    // The bytes are alpha values for the palette entries in order; the last argument would be the
    // single transparent colour of images without a palette, so it is null.
    if (!fixture.transparency.empty())
        png_set_tRNS(png, info, fixture.transparency.data(), (int)fixture.transparency.size(), nullptr);
    if (fixture.gamma > 0.0)
        png_set_gAMA(png, info, fixture.gamma);
    // This writes the chunks that precede the image data, so palette, transparency and gamma must
    // be set by now.
    png_write_info(png, info);
    if (fixture.bitDepth == 16)
        png_set_swap(png); // rows are given little-endian
    // The row size follows from width, depth and colour type: 10 grey pixels of 1 bit take 2
    // bytes. The fixture's rows must hold height times this many bytes, as the pointers below are
    // not checked against its size.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows((size_t)fixture.height);
    for (int y = 0; y < fixture.height; ++y)
        rows[(size_t)y] = const_cast<png_bytep>(fixture.rows.data() + (size_t)y * rowBytes);
    // With all row pointers at hand libpng runs the Adam7 passes itself, so interlaced fixtures
    // need no loop here.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

std::vector<uint8_t> WriteJpeg(int width, int height, const std::vector<uint8_t>& rgbRows, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors. The standard one ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and replaces it as it grows; pointer and size are final only
    // after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also set a quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // Rows are packed without padding: at width 2, row 1 starts at byte 6.
        JSAMPROW row = const_cast<JSAMPROW>(rgbRows.data() + (size_t)cinfo.next_scanline * (size_t)width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress leaves the memory destination's buffer to the caller, so it is freed
    // here after the copy.
    std::free(buffer);
    return bytes;
}

DecodedPng ReadPng(const uint8_t* data, size_t size)
{
    DecodedPng decoded;
    // The header's colour type and depth straight from IHDR (bytes 24 and 25).
    if (size >= 26)
    {
        // The simplified reader converts to the requested format, so the stored values are taken
        // here. Signature (8 bytes), chunk length and type (8), width and height (8) put the depth
        // at offset 24.
        decoded.bitDepth = data[24];
        decoded.colorType = data[25];
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    // On failure ok stays false and the size 0, though depth and colour type may already be filled
    // in.
    if (!png_image_begin_read_from_memory(&image, data, size))
        return decoded;
    // Reading the header sets the file's own format, so the wanted one is set afterwards and
    // before PNG_IMAGE_SIZE, which depends on it: 3 x 2 pixels in RGBA give 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    decoded.width = (int)image.width;
    decoded.height = (int)image.height;
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, top first. No background colour is needed
    // because alpha is kept.
    decoded.ok = png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) != 0;
    return decoded;
}

bool IsErrorMode(int mode)
{
    return LogTypeFromMode(mode) == LogType_Error;
}

LoggedMessages::LoggedMessages()
{
    s_ActiveLog = this;
    SetLogFullEntryHook(Hook);
}

LoggedMessages::~LoggedMessages()
{
    SetLogFullEntryHook(nullptr);
    s_ActiveLog = nullptr;
}

void LoggedMessages::Hook(const char* text, int, const char*, int, int mode, int instanceID, int, void (*)(void*))
{
    if (s_ActiveLog != nullptr)
        s_ActiveLog->m_Entries.push_back({text != nullptr ? text : "", mode, instanceID});
}

// The pointer leads into m_Entries, so a message logged later can invalidate it.
const LoggedMessages::Entry* LoggedMessages::Find(const std::string& text) const
{
    for (const Entry& entry : m_Entries)
        if (entry.text.find(text) != std::string::npos)
            return &entry;
    return nullptr;
}

int LoggedMessages::ErrorCount() const
{
    int count = 0;
    for (const Entry& entry : m_Entries)
        count += IsErrorMode(entry.mode) ? 1 : 0;
    return count;
}

void PngJpegDeviceTest::SetUpTestSuite()
{
    InitializeEngineClassesOnce();
}

void PngJpegDeviceTest::SetUp()
{
    m_Device = drawtest::StartDevice(kFrameSize, kFrameSize, m_SavedCaps);
    // A failed ASSERT ends SetUp, but gtest still runs TearDown, which is why that checks m_Shader
    // for null.
    ASSERT_NE(m_Device, nullptr);
    m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(m_Shader, nullptr);
    EXPECT_TRUE(m_Shader->SetScript(KorvaStr(TextureShader().c_str())));
}

void PngJpegDeviceTest::TearDown()
{
    // The newest object goes first. Looking it up by instance ID skips an object that a test has
    // destroyed itself.
    for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        if (Object* object = Object::IDToPointer(*it))
            DestroySingleObject(object);
    m_Objects.clear();
    if (m_Shader != nullptr)
        DestroySingleObject(m_Shader);
    m_Shader = nullptr;
    Shader::UnloadDefaultViresholdShader();
    drawtest::StopDevice(m_Device, m_SavedCaps);
}

Texture2D* PngJpegDeviceTest::MakeTexture(int width, int height, TextureFormat format, bool mipMaps)
{
    Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    texture->SetName("PngJpegFixture");
    EXPECT_TRUE(texture->InitTexture(width, height, format, mipMaps ? Texture2D::kMipmapMask : 0, 1));
    // Start from zeros, so that a test sees what was written.
    if (SharedTextureData* data = texture->GetTextureData())
        std::memset(data->GetData(), 0, data->GetDataSize());
    // Keeping the ID, not the pointer, leaves the test free to destroy the texture early.
    m_Objects.push_back(texture->GetInstanceID());
    return texture;
}

std::vector<ColorRGBA32> PngJpegDeviceTest::Colors(Texture2D& texture)
{
    std::vector<ColorRGBA32> colors((size_t)texture.GetDataWidth() * (size_t)texture.GetDataHeight());
    EXPECT_TRUE(texture.GetPixels32(0, colors.data(), (int)colors.size()));
    return colors;
}

void PngJpegDeviceTest::DrawTextures(const std::vector<Texture*>& textures, Image& frame)
{
    struct QuadVertex
    {
        float x, y, z, u, v;
    };
    // v is 0 at the lower edge, so the first row of texels in memory lands at the bottom of the
    // frame.
    const QuadVertex quad[4] = {
        {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, -1.0f, 0.0f, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 0.0f, 0.0f, 1.0f}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    VertexBuffer* vertexBuffer = m_Device->CreateVertexBuffer();
    m_Device->UpdateVertexBuffer(vertexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(quad), quad, 0);
    IndexBuffer* indexBuffer = m_Device->CreateIndexBuffer();
    m_Device->UpdateIndexBuffer(indexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(indices),
                                indices, 0);
    Vireshold::FastPropertyName name;
    name.Init("_PngJpegTex");

    m_Device->SetViewport(RectInt(0, 0, kFrameSize, kFrameSize));
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, grey, 1.0f, 0);
    // Integer division can leave a strip of grey at the right: three textures get 21 pixels each,
    // starting at 0, 21 and 42, and column 63 stays clear.
    const int columns = textures.empty() ? 1 : (int)textures.size();
    for (int i = 0; i < (int)textures.size(); ++i)
    {
        Texture& texture = *textures[i];
        texture.SetFilterMode(kTexFilterNearest);
        texture.SetWrapMode(kTexWrapClamp);
        Vireshold::g_SharedPassContext->m_Properties.SetTexture(name, &texture);
        m_Device->SetViewport(RectInt(i * kFrameSize / columns, 0, kFrameSize / columns, kFrameSize));
        // SetPass comes after SetTexture, so that the pass picks up this round's texture.
        const ChannelAssigns* channels = m_Shader->SetPass(0, 0, 0, nullptr, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        if (channels != nullptr)
        {
            // Both channels read stream 0: three floats of position at offset 0, two floats of
            // texture coordinates at offset 12.
            VertexChannelsInfo layout;
            layout[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
            layout[kShaderChannelTexCoord0] = {0, (uint8_t)offsetof(QuadVertex, u), kChannelFormatFloat, 2};
            const VertexStreamSource stream = {vertexBuffer, sizeof(QuadVertex)};
            DrawBuffersRange range;
            range.topology = kPrimitiveTriangles;
            range.indexCount = 6;
            range.vertexCount = 4;
            m_Device->DrawBuffers(indexBuffer, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout),
                                  *channels);
        }
    }
    m_Device->SetViewport(RectInt(0, 0, kFrameSize, kFrameSize));
    // The shared context outlives this call, so it must not keep pointing at a texture that the
    // test will destroy.
    Vireshold::g_SharedPassContext->m_Properties.SetTexture(name, nullptr);
    frame.SetImage(kFrameSize, kFrameSize, kTexFormatRGBA32, false);
    EXPECT_TRUE(m_Device->ReadbackImage(frame, 0, 0, kFrameSize, kFrameSize, 0, 0));
    m_Device->DeleteVertexBuffer(vertexBuffer);
    m_Device->DeleteIndexBuffer(indexBuffer);
}

void PngJpegDeviceTest::KeepFrameIn(const char* outputFolder, const ImageReference& image, const std::string& name)
{
    // The result of mkdir is ignored, since the folder may exist from an earlier test. It makes
    // one level only, so the parent must be there.
    mkdir(outputFolder, 0755);
    const std::string folder = std::string(outputFolder) + "/es" + std::to_string(glestest::ProcessAPI());
    mkdir(folder.c_str(), 0755);
    EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr((folder + "/" + name + ".png").c_str())));
}
}
