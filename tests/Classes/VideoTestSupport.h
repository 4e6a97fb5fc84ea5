#pragma once

#include <GLES3/gl3.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/AVFoundation/AVFoundation.h"
#include "Platform/AVFoundation/AVTestMedia.h"
#include "ShellTestSupport.h"

// Standard output goes to a file while it lives, readable at any time (the shell prints its media errors there).
class VideoStdoutCapture
{
public:
    VideoStdoutCapture()
    {
        char name[] = "/tmp/korva-video-stdout-XXXXXX";
        m_File = mkstemp(name);
        m_Path = name;
        std::fflush(stdout);
        m_Saved = dup(1);
        dup2(m_File, 1);
    }
    ~VideoStdoutCapture()
    {
        std::fflush(stdout);
        dup2(m_Saved, 1);
        close(m_Saved);
        close(m_File);
        unlink(m_Path.c_str());
    }
    std::string Text() const
    {
        std::fflush(stdout);
        std::ifstream file(m_Path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    int m_File = -1;
    int m_Saved = -1;
    std::string m_Path;
};

// A started shell over the engine double (a main display with a real OpenGL ES context) and a clean media layer.
class VideoShellTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        avtest::Reset();
        StartEngine();
    }
    void TearDown() override
    {
        avtest::Reset();
        ShellTest::TearDown();
    }

    // Turns the main run loop until the condition holds; false after about five seconds of real time (loading
    // finishes on a thread of the media layer).
    template<class Condition> bool TurnUntil(Condition condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            Turn();
            if (!NSRunLoop::mainRunLoop()->hasQueuedBlocks())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // A texture's pixels as RGBA rows, row 0 first.
    static std::vector<uint8_t> ReadTexture(unsigned texture, int width, int height)
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        {
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        glDeleteFramebuffers(1, &framebuffer);
        return rgba;
    }

    // Pixels that differ from the layer's pattern of that frame (RGBA rows, the picture's top row first).
    static int PatternMismatches(const std::vector<uint8_t>& rgba, int frame, int width, int height)
    {
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t bgra[4];
                avtest::PatternPixel(frame, x, y, width, height, bgra);
                const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
                if (p[0] != bgra[2] || p[1] != bgra[1] || p[2] != bgra[0] || p[3] != bgra[3])
                    ++mismatches;
            }
        return mismatches;
    }

    // A pixel buffer of the pattern (one reference, the caller's).
    static CVPixelBufferRef PatternBuffer(int width, int height, int frame)
    {
        CVPixelBufferRef buffer = nullptr;
        CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_32BGRA, nullptr, &buffer);
        if (buffer != nullptr)
            avtest::FillPattern(buffer->data(), buffer->bytesPerRow(), width, height, frame);
        return buffer;
    }
};
