// The game program over a data folder with two cameras, without a display: the frames it writes show each
// camera's clear in its own part of the screen.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "GameProcessSupport.h"
#include "PngFrameSupport.h"

namespace
{
typedef std::array<unsigned char, 4> Pixel;

// Nothing drawable is put in the scene, so each pixel a camera covers should hold exactly the
// colour it clears to.
void AddCamera(BuiltFile& mainData, const char* name, float depth, const Rectf& viewport, const ColorRGBAf& color)
{
    Korva::GameObject& gameObject = BuildGameObject(mainData, name, nullptr, Vector3f(0, 1, -10));
    Camera& camera = *mainData.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(color);
    camera.SetNormalizedViewportRect(viewport);
    camera.SetDepth(depth);
    Korva::GameObject::AddComponentInternal(gameObject, camera);
}

using gameprocess::RunGame;
}

TEST(CameraFrames, AFullScreenCameraAndAQuarterCameraFillTheirQuarters)
{
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array, and root is copied
    // from it only after the call.
    char pattern[] = "/tmp/korva-camera-frames-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string bundle = root + "/App";
    std::filesystem::create_directories(bundle + "/Data");
    const std::string output = KORVA_TEST_OUTPUT_DIR;
    std::error_code error;
    // A frame left by an earlier run could otherwise pass for this run's output. The error_code
    // overload keeps a failed removal from throwing.
    std::filesystem::remove_all(output, error);
    std::filesystem::create_directories(output);

    InitializeDataBuilderRuntime();
    {
        // The objects are destroyed once written, and the builder goes out of scope before the
        // game starts, so the game has only the files to work from.
        DataBuilder builder;
        BuiltFile& mainData = builder.AddFile(kMainDataFileName);
        BuildGlobalManagers(mainData);
        BuildLevelManagers(mainData, 0);
        // The quarter camera is added first but has the higher depth, so it must be drawn after
        // the full-screen one. Drawing in the order of creation would cover it. Its rectangle
        // starts at the middle of the screen and counts y upwards, which makes it the top right
        // quarter.
        AddCamera(mainData, "Quarter", 1.0f, Rectf(0.5f, 0.5f, 0.5f, 0.5f), ColorRGBAf(1.0f, 0.8f, 0.0f, 1.0f));
        AddCamera(mainData, "Full", 0.0f, Rectf(0, 0, 1, 1), ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
        ASSERT_TRUE(builder.WriteFiles(bundle + "/Data"));
        builder.DestroyObjects();
    }

    ASSERT_EQ(RunGame(bundle, output, root + "/home"), 0);

    const std::string path = output + "/frame-00002.png";
    png_image image;
    std::vector<unsigned char> pixels;
    ASSERT_NO_FATAL_FAILURE(pngframe::Read(path, image, pixels));
    // The default main screen: 640 × 960 pixels, top row first in the file.
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 960u);
    // Each channel is the clear colour times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153, and 0.8
    // gives 204.
    const Pixel full = { 51, 102, 153, 255 };
    const Pixel quarter = { 255, 204, 0, 255 };
    struct Quarter
    {
        const char* name;
        unsigned x0, y0;
        Pixel expected;
    };
    const Quarter quarters[] = {
        {"top left", 0, 0, full},
        {"top right", 320, 0, quarter},
        {"bottom left", 0, 480, full},
        {"bottom right", 320, 480, full},
    };
    for (const Quarter& q : quarters)
    {
        size_t wrong = 0;
        Pixel first = {};
        for (unsigned y = q.y0; y < q.y0 + 480; ++y)
            for (unsigned x = q.x0; x < q.x0 + 320; ++x)
            {
                // Four bytes a pixel, rows without padding: x 320 in row 0 starts at byte 1280.
                const unsigned char* p = &pixels[(static_cast<size_t>(y) * image.width + x) * 4];
                const Pixel actual = { p[0], p[1], p[2], p[3] };
                // The count goes up only on a mismatch, and its old value of 0 marks the first
                // one, which is kept for the message.
                if (actual != q.expected && wrong++ == 0)
                    first = actual;
            }
        EXPECT_EQ(wrong, 0u) << q.name << ": first wrong pixel " << int(first[0]) << "," << int(first[1]) << ","
                             << int(first[2]) << "," << int(first[3]);
    }
    std::filesystem::remove_all(root, error);
}
