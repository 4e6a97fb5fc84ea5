// Our ETC2 decoders against the GPU driver's: random blocks of every mode, uploaded to a real OpenGL ES 3.0
// context (headless EGL), fetched texel by texel into an RGBA8 target and read back.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Platform/QuartzCore/EAGLContext.h"
#include "Runtime/Graphics/TextureDecompression.h"

namespace
{
// The texture, the render target and the viewport share this size, so one fragment lands on one
// texel. 256 blocks give each of the five steered modes at least 51.
const int kSize = 64; // 16 x 16 blocks

// GLSL ES 3.00 wants the version directive on the very first line, so the text starts right after
// the opening parenthesis.
const char* kVertexShader = R"(#version 300 es
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* kFragmentShader = R"(#version 300 es
precision highp float;
uniform highp sampler2D tex;
out vec4 color;
void main() { color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0); }
)";

// Gives 0 when compilation fails. Attaching shader 0 raises a GL error, which the check after the
// readback in DecodeOnDevice then reports.
GLuint Compile(GLenum type, const char* text)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok ? shader : 0;
}

// The mode a colour block decodes in: 0 individual, 1 differential, 2 T, 3 H, 4 planar.
int BlockMode(const uint8_t* b, bool punchThrough)
{
    // Bit 1 of byte 3 chooses between individual and differential. In punch-through blocks the
    // same bit means opaque instead, so mode 0 does not exist there.
    if (!punchThrough && (b[3] & 2) == 0)
        return 0;
    // The delta is a three-bit two's complement number: 3 stays 3, 4 becomes -4, 7 becomes -1.
    // Base 31 with delta 3 gives 34, which leaves the five-bit range and signals another mode.
    auto over = [](int base, int delta) {
        const int d = delta >= 4 ? delta - 8 : delta;
        return base + d < 0 || base + d > 31;
    };
    // Red is tested before green and green before blue. A block that overflows in several channels
    // takes the mode of the first.
    if (over(b[0] >> 3, b[0] & 7))
        return 2;
    if (over(b[1] >> 3, b[1] & 7))
        return 3;
    if (over(b[2] >> 3, b[2] & 7))
        return 4;
    return 1;
}

class ETC2OracleTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        // Without a context the test body is skipped, but TearDown still runs, hence its null
        // check.
        m_Context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        if (m_Context == nullptr || !EAGLContext::setCurrentContext(m_Context.get()))
            GTEST_SKIP() << "no OpenGL ES 3.0 context";
    }
    void TearDown() override
    {
        // Unbinds the context while the fixture still holds its reference to it.
        if (m_Context != nullptr)
            EAGLContext::setCurrentContext(nullptr);
    }

    // Draws the texture 1:1 into an RGBA8 target and reads it back, first row of the level first.
    std::vector<uint8_t> DecodeOnDevice(GLenum internalFormat, const std::vector<uint8_t>& data)
    {
        // The checks here are EXPECT because the ASSERT macros cannot be used in a function that
        // returns a value.
        GLuint texture = 0, target = 0, framebuffer = 0, buffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mip levels; with level 0 alone the texture would be
        // incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // GL rejects a byte count that does not fit the format exactly: 256 blocks make 2048 bytes
        // at 8 a block and 4096 at 16.
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, internalFormat, kSize, kSize, 0, (GLsizei)data.size(), data.data());
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);

        GLuint program = glCreateProgram();
        GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader), fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // Attribute locations take effect at link time, so this has to come before glLinkProgram.
        glBindAttribLocation(program, 0, "position");
        glLinkProgram(program);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        // The render target was bound last. Without binding the source again the shader would
        // sample the texture it draws into.
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(glGetUniformLocation(program, "tex"), 0);

        // Four corners of clip space as a strip, covering every pixel of the target.
        const float quad[8] = { -1, -1, 1, -1, -1, 1, 1, 1 };
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        std::vector<uint8_t> pixels(kSize * kSize * 4);
        // Row 0 of the readback is fragment row 0, which fetched texel row 0, so no flip is
        // needed. Rows of 256 bytes need no padding under the default pack alignment.
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        glDeleteBuffers(1, &buffer);
        glDeleteProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &target);
        glDeleteTextures(1, &texture);
        return pixels;
    }

    std::shared_ptr<EAGLContext> m_Context;
};

TEST_P(ETC2OracleTest, RandomBlocksOfEveryModeMatchTheDriver)
{
    struct Format
    {
        TextureFormat format;
        GLenum glFormat;
        int blockBytes;
        bool punchThrough;
    };
    // Indexed by the test parameter; the order has to agree with the names in FormatName.
    const Format formats[] = {
        { kTexFormatETC2_RGB, GL_COMPRESSED_RGB8_ETC2, 8, false },
        { kTexFormatETC2_RGBA1, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 8, true },
        { kTexFormatETC2_RGBA8, GL_COMPRESSED_RGBA8_ETC2_EAC, 16, false },
    };
    const Format& f = formats[GetParam()];
    // A fixed seed per format keeps a failure repeatable.
    std::mt19937 random(1234u + GetParam());
    const int blocks = (kSize / 4) * (kSize / 4);
    std::vector<uint8_t> data(blocks * f.blockBytes);
    int modes[5] = {};
    for (int b = 0; b < blocks; ++b)
    {
        uint8_t* block = data.data() + b * f.blockBytes;
        for (int i = 0; i < f.blockBytes; ++i)
            block[i] = uint8_t(random());
        // The colour half is the last 8 bytes: offset 8 in an RGBA8 block, after its alpha half,
        // and offset 0 in the 8-byte formats.
        uint8_t* color = block + f.blockBytes - 8;
        // Steer a fifth of the blocks into each mode: fix the differential bit and the overflowing channel.
        const int mode = b % 5;
        if (mode == 0 && !f.punchThrough)
            color[3] &= ~2;
        else
        {
            // b / 5 changes once per round of five modes, so blocks 0 to 4 are opaque, 5 to 9
            // transparent, and each mode gets both kinds.
            if (!f.punchThrough || (b / 5) % 2 == 0)
                color[3] |= 2; // punch-through blocks alternate opaque and transparent
            else
                color[3] &= ~2;
            // Picks a delta that cannot overflow: base 20 gets -1 and becomes 19, base 3 gets +1
            // and becomes 4.
            auto fit = [](uint8_t& byte) { byte = uint8_t((byte & ~7) | ((byte >> 3) >= 16 ? 7 /* -1 */ : 1)); };
            auto overflow = [](uint8_t& byte) { byte = uint8_t((31 << 3) | 3); };
            // The three channels are made to fit first; otherwise a random overflow in red would
            // win over the one planted in green or blue.
            fit(color[0]);
            fit(color[1]);
            fit(color[2]);
            if (mode == 2)
                overflow(color[0]);
            else if (mode == 3)
                overflow(color[1]);
            else if (mode == 4)
                overflow(color[2]);
        }
        // Counts the mode the finished bits really select, not the one intended.
        ++modes[BlockMode(color, f.punchThrough)];
    }
    // Punch-through blocks steered to mode 0 end up differential, so their count starts at 1.
    for (int m = f.punchThrough ? 1 : 0; m < 5; ++m)
        EXPECT_GT(modes[m], 0) << "mode " << m;

    std::vector<uint8_t> ours(kSize * kSize * 4, 0);
    ASSERT_TRUE(DecompressNativeTextureFormat(f.format, kSize, kSize, data.data(), kSize, kSize, ours.data()));
    const std::vector<uint8_t> theirs = DecodeOnDevice(f.glFormat, data);
    // Stops after ten differing pixels to keep the log readable.
    int mismatches = 0;
    for (int i = 0; i < kSize * kSize && mismatches < 10; ++i)
        if (std::memcmp(&ours[i * 4], &theirs[i * 4], 4) != 0)
        {
            ++mismatches;
            // The block comes from the pixel index: 1000 is x 40, y 15, so block row 3, column 10,
            // number 3 * 16 + 10 = 58.
            ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << ") ours " << int(ours[i * 4]) << " "
                          << int(ours[i * 4 + 1]) << " " << int(ours[i * 4 + 2]) << " " << int(ours[i * 4 + 3])
                          << " driver " << int(theirs[i * 4]) << " " << int(theirs[i * 4 + 1]) << " "
                          << int(theirs[i * 4 + 2]) << " " << int(theirs[i * 4 + 3]) << " block mode "
                          << BlockMode(&data[((i / kSize / 4) * (kSize / 4) + (i % kSize) / 4) * f.blockBytes +
                                             f.blockBytes - 8],
                                       f.punchThrough);
        }
}

std::string FormatName(const ::testing::TestParamInfo<int>& info)
{
    // GoogleTest accepts just letters, digits and underscores in these names.
    static const char* const names[] = { "RGB8", "RGB8_A1", "RGBA8_EAC" };
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Formats, ETC2OracleTest, ::testing::Values(0, 1, 2), FormatName);
}
