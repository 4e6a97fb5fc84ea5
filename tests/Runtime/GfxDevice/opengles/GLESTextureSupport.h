/*
 * Gives texture and frame-buffer tests a gtest fixture that runs against real OpenGL ES and checks
 * results as RGBA bytes. A test calls SetUpContext before anything else, which swaps the global
 * capability block, device state and graphics device for fresh ones; TearDown puts the old
 * capabilities back and clears the other two. DrawTexture issues raw GL calls with a small program
 * built on first use, so it ends by invalidating the state shadow. ReadTextureLevel looks at a
 * texture without drawing it, through a temporary frame buffer and ReadRGBA.
 */
#pragma once

// A real context for texture and frame-buffer tests: entry points and capabilities of the process's OpenGL ES
// version, a device state, and the forwarding device as the graphics device. Helpers draw a texture over the
// bound target with point sampling and read pixels back.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/ForwardingDeviceGLES.h"

namespace glestest
{
class MesaGLESTest : public ::testing::Test
{
protected:
    // An ASSERT in here returns from this method alone, so a caller that goes on after a failed
    // MakeContext finds m_State and m_Device null.
    void SetUpContext(int width, int height)
    {
        ASSERT_TRUE(MakeContext(width, height));
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps = GraphicsCaps();
        {
            ConsoleCapture console;
            gles::InitApi(ProcessRenderer(), gGraphicsCaps);
            if (ProcessAPI() == 3)
                gGraphicsCaps.InitGLES30();
            else
                gGraphicsCaps.InitGLES20();
        }
        BindSystemFramebuffer();
        GLES_InvalidateApiOverride();
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        // The context is shared by the whole process, so the new shadow can't assume GL defaults
        // and starts with nothing known.
        gles::Invalidate(*m_State);
        m_Device = new ForwardingDeviceGLES(ProcessRenderer());
        SetGfxDevice(m_Device);
        m_ContextReady = true;
    }

    void TearDown() override
    {
        // Without a context m_SavedCaps was never filled, and copying it back would overwrite the
        // live capability block.
        if (!m_ContextReady)
            return;
        if (m_Program != 0)
            gl().glDeleteProgram(m_Program);
        SetGfxDevice(nullptr);
        delete m_Device;
        g_DeviceStateGLES = nullptr;
        delete m_State;
        gGraphicsCaps = m_SavedCaps;
        BindSystemFramebuffer();
    }

    static CoreFuncGLES& gl() { return *gCoreFuncGLES; }

    // Draws the 2D texture on unit 0 over the whole viewport, point-sampled: pixel i shows texel i when the sizes
    // are equal.
    void DrawTexture(GLuint texture)
    {
        if (m_Program == 0)
            MakeProgram();
        gl().glActiveTexture(GL_TEXTURE0);
        gl().glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter reads mipmaps, so a texture with one level would be
        // incomplete and sample as black; GL_NEAREST needs level 0 alone.
        gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // ES 2.0 needs edge clamping for sizes that are not powers of two.
        gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl().glUseProgram(m_Program);
        gl().glDisable(GL_BLEND);
        gl().glDisable(GL_DEPTH_TEST);
        gl().glDisable(GL_CULL_FACE);
        static const float kQuad[] = { -1, -1, 1, -1, -1, 1, 1, 1 };
        // With buffer 0 bound, the last argument of glVertexAttribPointer is a client memory
        // address; with another buffer it would be an offset into that.
        gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
        gl().glEnableVertexAttribArray(0);
        gl().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        gl().glDisableVertexAttribArray(0);
        gl().glUseProgram(0);
        gles::Invalidate(*m_State);
    }

    static std::vector<uint8_t> ReadRGBA(int x, int y, int width, int height)
    {
        std::vector<uint8_t> pixels((size_t)width * (size_t)height * 4);
        // The vector holds width * 4 bytes a row with no gaps. An alignment of 8 would pad a
        // 3-pixel row from 12 to 16 bytes and write past its end.
        gl().glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl().glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // The level of a 2D texture as RGBA8, read through a frame buffer of its own.
    static std::vector<uint8_t> ReadTextureLevel(GLuint texture, int level, int width, int height)
    {
        GLint previous = 0;
        gl().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        GLuint framebuffer = 0;
        gl().glGenFramebuffers(1, &framebuffer);
        gl().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
        // An EXPECT lets the method go on to restore the binding and delete the frame buffer after
        // a failure.
        EXPECT_EQ(gl().glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE) << level;
        std::vector<uint8_t> pixels = ReadRGBA(0, 0, width, height);
        gl().glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
        gl().glDeleteFramebuffers(1, &framebuffer);
        return pixels;
    }

    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
    ForwardingDeviceGLES* m_Device = nullptr;
    GLuint m_Program = 0;
    bool m_ContextReady = false;

private:
    // Doesn't check the compile status; a shader that fails to compile shows up as a failed link
    // in MakeProgram.
    static GLuint Compile(GLenum type, const char* text)
    {
        const GLuint shader = gl().glCreateShader(type);
        gl().glShaderSource(shader, 1, &text, nullptr);
        gl().glCompileShader(shader);
        return shader;
    }

    void MakeProgram()
    {
        const GLuint vs = Compile(GL_VERTEX_SHADER, "#version 100\n"
                                                    "attribute vec2 p;\n"
                                                    "varying highp vec2 uv;\n"
                                                    "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n");
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, "#version 100\n"
                                                      "precision highp float;\n"
                                                      "uniform sampler2D t;\n"
                                                      "varying highp vec2 uv;\n"
                                                      "void main() { gl_FragColor = texture2D(t, uv); }\n");
        m_Program = gl().glCreateProgram();
        gl().glAttachShader(m_Program, vs);
        gl().glAttachShader(m_Program, fs);
        // A bound location takes effect at the next link, so this precedes glLinkProgram;
        // DrawTexture feeds location 0.
        gl().glBindAttribLocation(m_Program, 0, "p");
        gl().glLinkProgram(m_Program);
        gl().glDeleteShader(vs);
        gl().glDeleteShader(fs);
        GLint linked = 0;
        gl().glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
        ASSERT_EQ(linked, GL_TRUE);
        gl().glUseProgram(m_Program);
        gl().glUniform1i(gl().glGetUniformLocation(m_Program, "t"), 0);
        gl().glUseProgram(0);
    }
};
}
