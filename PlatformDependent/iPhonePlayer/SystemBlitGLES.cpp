/*
 * Copies a texture over the whole system framebuffer with a small shader program. It draws into
 * whatever framebuffer is bound and binds none itself, so the caller must have bound the target
 * and made the context current. Only the viewport is put back afterwards; the tests, blending and
 * culling turned off here stay off.
 */
#include "PlatformDependent/iPhonePlayer/SystemBlitGLES.h"

#include <GLES2/gl2.h>

namespace
{
GLuint Compile(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

}

namespace iphone
{
void BlitTextureToSystemFramebuffer(unsigned texture, unsigned systemWidth, unsigned systemHeight)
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
    // A triangle strip over all of clip space; the vertex shader maps -1..1 to 0..1, so corner
    // (-1, 1) samples the texture at (0, 1).
    static const GLfloat kQuad[] = { -1, -1, 1, -1, -1, 1, 1, 1 };

    GLint viewport[4] = { 0, 0, 0, 0 };
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(0, 0, static_cast<GLsizei>(systemWidth), static_cast<GLsizei>(systemHeight));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    // Whatever the device left: the quad is neither culled nor masked.
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // Made and dropped per copy: the blit does not know which share group it draws in next.
    GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex);
    GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragment);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Takes effect at link time, so it has to come before glLinkProgram.
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // With no buffer bound, kQuad is read as client memory rather than as an offset into a buffer.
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
}
