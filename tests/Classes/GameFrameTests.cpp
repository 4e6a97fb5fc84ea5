// The game program without a display, on the real OpenGL ES device: presented frames become pictures of the
// clear colour (the only thing drawn until cameras exist) at the main display's system size.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

TEST(GameFrames, ThreeFramesWithoutADisplayAreThreePicturesOfTheClearColour)
{
    char folder[] = "/tmp/korva-frames-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        execl(KORVA_GAME_PATH, KORVA_GAME_PATH, "--frames", "3", "--png-dir", folder, "--bundle", KORVA_FIXTURE_BUNDLE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    for (int frame = 0; frame < 4; ++frame)
    {
        char path[96];
        std::snprintf(path, sizeof(path), "%s/frame-%05d.png", folder, frame);
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        const bool exists = png_image_begin_read_from_file(&image, path) != 0;
        EXPECT_EQ(exists, frame < 3) << path;
        if (!exists)
            continue;
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        // The default main screen: 320 × 480 points at scale 2.
        EXPECT_EQ(image.width, 640u);
        EXPECT_EQ(image.height, 960u);
        for (size_t i : { size_t(0), pixels.size() / 2, pixels.size() - 4 })
        {
            EXPECT_EQ(pixels[i], 48) << path;
            EXPECT_EQ(pixels[i + 1], 140) << path;
            EXPECT_EQ(pixels[i + 2], 181) << path;
            EXPECT_EQ(pixels[i + 3], 255) << path;
        }
        unlink(path);
    }
    rmdir(folder);
}
