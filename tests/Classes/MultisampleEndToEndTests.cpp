// The shell over the real engine in one process, with a saved quality level that asks for anti-aliasing 2: the
// main display's surface is multisampled and the presented frames still show the game's clear colour.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Classes/Korva/DisplayManager.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaRenderingSurfaces.h"
#include "Classes/KorvaAppController.h"
#include "Classes/KorvaTrampoline.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Platform/UIKit/UIApplicationHost.h"

namespace
{
struct FrameState
{
    int surfaceSamples = 0;
    unsigned msaaFramebuffer = 0;
    int glSamples = 0;
    unsigned char middle[4] = {0, 0, 0, 0};
    GLenum error = GL_NO_ERROR;
};

std::vector<FrameState> gFrames;

void RecordFrame(CAEAGLLayer&, unsigned, int width, int height)
{
    FrameState state;
    KorvaAppController* controller = GetAppController();
    DisplayConnection* display = controller != nullptr ? controller->mainDisplay() : nullptr;
    const KorvaDisplaySurfaceGLES* surface =
        display != nullptr ? static_cast<const KorvaDisplaySurfaceGLES*>(display->surface()) : nullptr;
    if (surface != nullptr)
    {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        state.surfaceSamples = surface->msaaSampleCount;
        state.msaaFramebuffer = surface->msaaFramebuffer;
        if (surface->msaaFramebuffer != 0)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, surface->msaaFramebuffer);
            glGetIntegerv(GL_SAMPLES, &state.glSamples);
        }
        // What is shown: the resolved frame in the system buffer.
        glBindFramebuffer(GL_FRAMEBUFFER, surface->systemFramebuffer);
        glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, state.middle);
        glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
        state.error = glGetError();
    }
    gFrames.push_back(state);
}
}

TEST(MultisampleEndToEnd, SavedLevelWithAntiAliasingMakesAMultisampledSurface)
{
    char home[] = "/tmp/korva-msaa-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("XDG_DATA_HOME", home, 1);
    {
        // Level 4 ("Beautiful") has anti-aliasing 2; the store is the one of this program.
        const std::string folder =
            std::string(home) + "/" + std::filesystem::read_symlink("/proc/self/exe").filename().string();
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/UserDefaults.json") << "{\"KorvaGraphicsQuality\": {\"type\": \"i\", \"value\": 4}}";
    }

    char name[] = "msaa_end_to_end";
    char* argv[] = { name, nullptr };
    KorvaInitTrampoline();
    KorvaParseCommandLine(1, argv);
    InitializeScriptingBackend();
    RegisterBrannocModules();
    RegisterFeatures();

    UILaunchSettings settings;
    settings.headless = true;
    settings.bundle = KORVA_BUILD_DIR; // its Data folder is the loader fixture's
    std::string error;
    ASSERT_TRUE(UIApplicationHost::Start(settings, std::make_shared<KorvaAppController>(), error)) << error;
    UIApplicationHost::Launch();
    for (int turn = 0; turn < 10 && !_korvaAppReady; ++turn)
        NSRunLoop::mainRunLoop()->runOneTurn();
    ASSERT_TRUE(_korvaAppReady);
    EXPECT_EQ(KorvaGetDesiredMSAASampleCount(0), 2);

    eglhost::SetPresentHandler(RecordFrame);
    for (int turn = 0; turn < 400 && gFrames.size() < 5; ++turn)
        NSRunLoop::mainRunLoop()->runOneTurn();
    eglhost::SetPresentHandler(nullptr);
    ASSERT_GE(gFrames.size(), 5u);

    for (size_t i = 0; i < gFrames.size(); ++i)
    {
        const FrameState& frame = gFrames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(frame.surfaceSamples, 2);
        EXPECT_NE(frame.msaaFramebuffer, 0u);
        // The driver may give more samples than asked for.
        EXPECT_GE(frame.glSamples, 2);
        EXPECT_EQ(frame.error, (GLenum)GL_NO_ERROR);
        // The game's clear colour, resolved.
        EXPECT_EQ(frame.middle[0], 48);
        EXPECT_EQ(frame.middle[1], 140);
        EXPECT_EQ(frame.middle[2], 181);
        EXPECT_EQ(frame.middle[3], 255);
    }

    UIApplicationHost::RequestTerminate();
    UIApplicationHost::Run(); // the terminate path cleans the engine up
    UIApplicationHost::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
