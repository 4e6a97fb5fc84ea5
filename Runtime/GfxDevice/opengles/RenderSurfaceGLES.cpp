#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"

#include <GLES2/gl2.h>
#include <cstring>

namespace gles
{
namespace
{
RenderSurfaceGLES* gDefaultColor = nullptr;

RenderSurfaceGLES* Fill(RenderSurfaceBase* surface, int api, bool isColor, const RenderSurfaceDesc* desc)
{
    RenderSurfaceGLES* gles = surface != nullptr ? static_cast<RenderSurfaceGLES*>(surface) : new RenderSurfaceGLES();
    gles->api = api;
    gles->colorSurface = isColor ? 1 : 0;
    if (desc != nullptr)
    {
        gles->width = desc->width;
        gles->height = desc->height;
        gles->samples = desc->samples;
    }
    return gles;
}

void Bind(RenderSurfaceBase* color)
{
    const RenderSurfaceGLES* gles = static_cast<const RenderSurfaceGLES*>(color);
    if (gles == nullptr)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, gles->framebuffer);
    glViewport(0, 0, gles->width, gles->height);
}

GLuint Compile(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}
}

RenderSurfaceBase* CreateExternalSurface(RenderSurfaceBase* surface, bool isColor, unsigned texture,
                                         unsigned renderbuffer, unsigned format, const RenderSurfaceDesc* desc)
{
    RenderSurfaceGLES* gles = Fill(surface, 3, isColor, desc);
    gles->flags &= ~static_cast<uint32_t>(kSurfaceCreateDummy);
    gles->textureID = texture;
    gles->renderbufferID = renderbuffer;
    gles->format = format;
    return gles;
}

RenderSurfaceBase* CreateDummySurface(int api, RenderSurfaceBase* surface, bool isColor, const RenderSurfaceDesc* desc)
{
    if (api != 2 && api != 3)
        return nullptr;
    RenderSurfaceGLES* gles = Fill(surface, api, isColor, desc);
    gles->flags |= kSurfaceCreateDummy;
    gles->textureID = 0;
    gles->renderbufferID = 0;
    return gles;
}

void DestroySurface(RenderSurfaceBase* surface)
{
    if (surface == gDefaultColor)
        gDefaultColor = nullptr;
    delete static_cast<RenderSurfaceGLES*>(surface);
}

void RegisterFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth, unsigned framebuffer)
{
    if (color != nullptr)
        static_cast<RenderSurfaceGLES*>(color)->framebuffer = framebuffer;
    if (depth != nullptr)
        static_cast<RenderSurfaceGLES*>(depth)->framebuffer = framebuffer;
}

void SetAsDefaultFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    gDefaultColor = static_cast<RenderSurfaceGLES*>(color);
    Bind(color);
}

void SetFBO(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    Bind(color);
}

RenderSurfaceBase* DefaultColorSurface()
{
    return gDefaultColor;
}

void ClearDefaultFBO()
{
    gDefaultColor = nullptr;
}

void BlitToSystemFB(unsigned texture, int targetWidth, int targetHeight, unsigned systemWidth, unsigned systemHeight)
{
    static const char* const kVertex =
        "attribute vec2 p;\n"
        "varying vec2 uv;\n"
        "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
    static const char* const kFragment =
        "precision mediump float;\n"
        "uniform sampler2D t;\n"
        "varying vec2 uv;\n"
        "void main() { gl_FragColor = texture2D(t, uv); }\n";
    static const GLfloat kQuad[] = { -1, -1, 1, -1, -1, 1, 1, 1 };

    GLint viewport[4] = { 0, 0, 0, 0 };
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(0, 0, static_cast<GLsizei>(systemWidth), static_cast<GLsizei>(systemHeight));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);

    // Made and dropped per copy: the stand-in does not know which share group it draws in next.
    GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex);
    GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragment);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kQuad);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

bool HasExtension(const char* name)
{
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (list == nullptr || name == nullptr || *name == '\0')
        return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[length] == ' ' || at[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}
}
