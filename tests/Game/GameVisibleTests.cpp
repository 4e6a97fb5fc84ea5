// The scripted game run once more, recording its frames (--png-dir) and its sound (--wav); what they show is
// checked against the scene's own placement: the camera's projection, the menu's texts, the ball, the tiles'
// colours, the score, the gem's sound and effect, and the ball's fall.
#include <gtest/gtest.h>

#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GameRunSupport.h"
#include "Tools/DataBuilder/GameContent.h"

using namespace gamerun;

namespace
{
const int kWidth = 640; // 320 x 568 points at scale 2
const int kHeight = 1136;
const double kFramesPerSecond = 60.0; // frames per second of the virtual clock
// The controller's orthographic size on a screen narrower than 0.625.
const float kTallScreenSize = 6.5f;
const float kPixelsPerUnit = kHeight / 2 / kTallScreenSize;
// Where the menu (10 units in front of the camera) puts its texts, in the camera's plane.
const float kTitleY = 4.42f;         // the title, once moved in
const float kTouchToStartY = 1.2f;
const float kScoreY = 3.6f;
const float kGameOverValueY = 1.55f; // the panel's values: holder -1, panel 2.85, value -0.3
const float kGameOverValueX = 1.0f;  // score on the left, best on the right

struct Pixel
{
    int r, g, b;
};

struct Frame
{
    std::vector<unsigned char> rgba;
    bool loaded = false;
    Pixel At(int x, int y) const
    {
        const unsigned char* p = &rgba[((size_t)y * kWidth + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

std::string FramePath(const std::string& folder, int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "/frame-%05d.png", index);
    return folder + name;
}

Frame ReadFrame(const std::string& path)
{
    Frame frame;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return frame;
    image.format = PNG_FORMAT_RGBA;
    frame.rgba.resize(PNG_IMAGE_SIZE(image));
    frame.loaded = image.width == (unsigned)kWidth && image.height == (unsigned)kHeight &&
                   png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr);
    if (!frame.loaded)
        png_image_free(&image);
    return frame;
}

struct Point
{
    float x, y;
};

// A world point through the scene's camera at its home, turned (30, 45, 0): screen pixels from the top left.
Point Project(const Vector3f& world)
{
    const Vector3f camera = gamecontent::kCameraHome;
    const float pitch = 30.0f * (float)M_PI / 180.0f, yaw = 45.0f * (float)M_PI / 180.0f;
    const Vector3f right(std::cos(yaw), 0.0f, -std::sin(yaw));
    const Vector3f up(std::sin(pitch) * std::sin(yaw), std::cos(pitch), std::sin(pitch) * std::cos(yaw));
    const Vector3f relative = world - camera;
    return {kWidth / 2 + Dot(relative, right) * kPixelsPerUnit, kHeight / 2 - Dot(relative, up) * kPixelsPerUnit};
}

// A point of the menu's plane (x right, y up from the screen's centre, in units).
Point OnMenu(float x, float y)
{
    return {kWidth / 2 + x * kPixelsPerUnit, kHeight / 2 - y * kPixelsPerUnit};
}

struct Region
{
    int left, top, right, bottom;
};

Region Around(Point centre, int halfWidth, int halfHeight)
{
    return {std::max(0, (int)centre.x - halfWidth), std::max(0, (int)centre.y - halfHeight),
            std::min(kWidth, (int)centre.x + halfWidth), std::min(kHeight, (int)centre.y + halfHeight)};
}

// Text colours as drawn (the texts are drawn a little see-through): white, and the dark grey (0.2, 0.2, 0.2).
bool IsWhite(Pixel p) { return p.r >= 200 && p.g >= 200 && p.b >= 200; }
bool IsDark(Pixel p)
{
    const int low = std::min({p.r, p.g, p.b}), high = std::max({p.r, p.g, p.b});
    return low >= 35 && high <= 100 && high - low <= 40;
}
bool IsGemPurple(Pixel p) { return p.r > 150 && p.g < 140 && p.b > 170 && p.r - p.g > 60; }

template <typename Test>
int Count(const Frame& frame, Region region, Test test)
{
    int count = 0;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x)
            count += test(frame.At(x, y)) ? 1 : 0;
    return count;
}

// The white pixels of a region, as a mask.
std::vector<bool> WhiteMask(const Frame& frame, Region region)
{
    std::vector<bool> mask;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x)
            mask.push_back(IsWhite(frame.At(x, y)));
    return mask;
}

int Differences(const std::vector<bool>& a, const std::vector<bool>& b)
{
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

// The centre of the white ball: a round white patch about 36 pixels across (buttons are larger, text strokes
// thinner), below the score.
bool FindBall(const Frame& frame, Point& centre)
{
    const int top = 320;
    std::vector<char> seen((size_t)kWidth * kHeight, 0);
    std::vector<std::pair<int, int> > stack;
    for (int y = top; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const Pixel p = frame.At(x, y);
            if (seen[(size_t)y * kWidth + x] || !(p.r >= 245 && p.g >= 245 && p.b >= 245))
                continue;
            int left = x, right = x, low = y, high = y, count = 0;
            double sumX = 0, sumY = 0;
            stack.assign(1, {x, y});
            seen[(size_t)y * kWidth + x] = 1;
            while (!stack.empty())
            {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++count;
                sumX += px;
                sumY += py;
                left = std::min(left, px), right = std::max(right, px), low = std::min(low, py),
                high = std::max(high, py);
                const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const auto& n : next)
                {
                    if (n[0] < 0 || n[0] >= kWidth || n[1] < top || n[1] >= kHeight ||
                        seen[(size_t)n[1] * kWidth + n[0]])
                        continue;
                    const Pixel q = frame.At(n[0], n[1]);
                    if (q.r >= 245 && q.g >= 245 && q.b >= 245)
                    {
                        seen[(size_t)n[1] * kWidth + n[0]] = 1;
                        stack.push_back({n[0], n[1]});
                    }
                }
            }
            const int width = right - left + 1, height = high - low + 1;
            if (width >= 20 && width <= 48 && height >= 12 && height <= 48 && count >= 150)
            {
                centre = {(float)(sumX / count), (float)(sumY / count)};
                return true;
            }
        }
    return false;
}

struct Sound
{
    std::vector<float> samples; // interleaved
    int channels = 0;
    int rate = 0;

    // The mean square over [from, to) seconds, all channels.
    double Energy(double from, double to) const
    {
        const long first = std::max(0L, (long)(from * rate)) * channels;
        const long last = std::min((long)samples.size(), (long)(to * rate) * channels);
        double sum = 0;
        for (long i = first; i < last; ++i)
            sum += (double)samples[i] * samples[i];
        return last > first ? sum / (double)(last - first) : 0.0;
    }
};

Sound ReadSound(const std::string& path)
{
    Sound sound;
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return sound;
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.samples.resize((size_t)info.frames * info.channels);
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

class GameVisible : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/korva_game_visible_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        m_Home = name;
    }
    void TearDown() override { std::filesystem::remove_all(m_Home); }

    std::string m_Home;
};
}

TEST_F(GameVisible, RecordedRunShowsAndSoundsThePlay)
{
    const std::vector<Step> path = SeededPath(kSeed);
    std::vector<int> scores;
    double lastTap = 0;
    const std::string script = FirstRunScript(path, scores, lastTap);
    const int frameCount = (int)((lastTap + 6.0) * 60.0);
    const std::string scriptPath = m_Home + "/taps.txt", frames = m_Home + "/frames", wav = m_Home + "/run.wav";
    std::ofstream(scriptPath) << script;
    std::filesystem::create_directories(frames);
    const Result run = RunCommand(GameCommand(KORVA_GAME_PATH, KORVA_BUILD_DIR, m_Home, scriptPath, frameCount,
                                              " --png-dir '" + frames + "' --wav '" + wav + "'"));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::vector<std::string>(), Problems(run.output));
    const std::vector<std::string> loggedScores = TextsOf(Texts(run.output), "Score");

    // What each frame shows of the score and the ball; frames themselves are read again where needed.
    const Region scoreRegion = Around(OnMenu(0, kScoreY), 100, 45);
    struct Shown
    {
        int scoreWhite;
        std::vector<bool> scoreMask;
        bool ball;
        Point ballAt;
    };
    std::vector<Shown> shown;
    for (int i = 0; i < frameCount; ++i)
    {
        const Frame frame = ReadFrame(FramePath(frames, i));
        ASSERT_TRUE(frame.loaded) << "frame " << i;
        Shown entry = {Count(frame, scoreRegion, IsWhite), WhiteMask(frame, scoreRegion), false, {0, 0}};
        entry.ball = FindBall(frame, entry.ballAt);
        shown.push_back(std::move(entry));
    }
    const Sound sound = ReadSound(wav);
    ASSERT_EQ(2, sound.channels);
    ASSERT_GT(sound.rate, 0);

    // The menu, the last frame before the start tap: title and touch-to-start in their places, the ball at its
    // start, the platform's side in a colour of the palette.
    const int startFrame = (int)(kStartTap * kFramesPerSecond);
    const Frame menu = ReadFrame(FramePath(frames, startFrame - 1));
    ASSERT_TRUE(menu.loaded);
    EXPECT_GT(Count(menu, Around(OnMenu(0, kTitleY), 120, 90), IsWhite), 400) << "title";
    EXPECT_GT(Count(menu, Around(OnMenu(0, kTouchToStartY), 90, 16), IsDark), 100) << "touch to start";
    const Point ball = Project(gamecontent::kBallStart);
    EXPECT_EQ(36, Count(menu, Around(ball, 3, 3), IsWhite)) << ball.x << " " << ball.y;
    const Point side = Project(gamecontent::kStartPlatformPosition -
                               Vector3f(gamecontent::kStartPlatformCells / 2.0f, 0.0f, 0.0f));
    const Pixel face = menu.At((int)side.x, (int)side.y);
    bool paletteColour = false;
    for (const ColorRGBAf& colour : gamecontent::kCubeColors)
    {
        // A lit face: the palette colour scaled by one factor.
        const float light = face.r / (255.0f * colour.r);
        paletteColour |= light > 0.3f && std::abs(face.g - light * 255.0f * colour.g) < 6.0f &&
                         std::abs(face.b - light * 255.0f * colour.b) < 6.0f;
    }
    EXPECT_TRUE(paletteColour) << face.r << " " << face.g << " " << face.b;

    // The score text: white pixels in its place, changing exactly in the frames where the logged score changes.
    std::vector<int> scoreChanges;
    int appears = -1;
    for (int i = startFrame; i < frameCount; ++i)
    {
        if (appears < 0 && shown[i].scoreWhite > 30)
            appears = i;
        if (appears >= 0 && i > appears && Differences(shown[i - 1].scoreMask, shown[i].scoreMask) > 20)
            scoreChanges.push_back(i);
    }
    ASSERT_GE(appears, startFrame);
    ASSERT_GE(loggedScores.size(), 2u);
    // One change per logged score after the first, then the text goes at the game-over.
    ASSERT_EQ(loggedScores.size(), scoreChanges.size()) << ::testing::PrintToString(scoreChanges);
    const int overFrame = scoreChanges.back();
    EXPECT_LT(shown[overFrame].scoreWhite, 30);
    // Each turn's point appears in the frame of its tap.
    const double start = kStartTap + kTapLength;
    std::vector<double> tapTimes;
    {
        std::istringstream lines(script);
        double time;
        std::string phase, rest;
        while (lines >> time >> phase && std::getline(lines, rest))
            if (phase == "began")
                tapTimes.push_back(time);
    }
    ASSERT_EQ(scores.size() + 1, tapTimes.size());
    for (size_t i = 0; i < scores.size(); ++i)
        EXPECT_NEAR(tapTimes[i + 1] * kFramesPerSecond, scoreChanges[i], 1.5) << "turn " << i;
    const int gemFrame = scoreChanges[scoreChanges.size() - 2];
    EXPECT_GT(gemFrame, (start + 6.0 / kSpeed) * kFramesPerSecond); // on the first tiles, past the platform

    // Sound: silence before the start tap, then each tap's sound and the gem's sound in the frames after them.
    const double quiet = sound.Energy(0.0, kStartTap - 0.05);
    EXPECT_LT(quiet, 1e-8);
    std::vector<double> events(tapTimes.begin() + 1, tapTimes.end());
    events.push_back(gemFrame / kFramesPerSecond);
    for (double time : events)
        EXPECT_GT(sound.Energy(time - 1.0 / kFramesPerSecond, time + 0.15), 1e-5) << "sound at " << time;

    // The ball keeps its height on the screen while it rolls; after the wall it falls, lower from frame to frame
    // (it stays put in the frames without a physics step).
    int fallFrame = -1;
    for (int i = startFrame; i < overFrame; ++i)
    {
        ASSERT_TRUE(shown[i].ball) << "frame " << i;
        EXPECT_NEAR(ball.y, shown[i].ballAt.y, 3.0f) << "frame " << i;
    }
    ASSERT_TRUE(shown[overFrame - 1].ball);
    Point previous = shown[overFrame - 1].ballAt;
    for (int i = overFrame; i < frameCount && fallFrame < 0; ++i)
    {
        ASSERT_TRUE(shown[i].ball) << "frame " << i;
        const Point at = shown[i].ballAt;
        if (at.y > ball.y + 3.0f)
            fallFrame = i;
        else
            previous = at;
    }
    ASSERT_GE(fallFrame, overFrame);
    const float fallStart = previous.y;
    int falling = 0;
    for (int i = fallFrame; i < fallFrame + 12 && i < frameCount; ++i)
    {
        if (!shown[i].ball)
            break; // out of sight
        const Point at = shown[i].ballAt;
        EXPECT_GE(at.y, previous.y) << "frame " << i;
        falling += at.y > previous.y ? 1 : 0;
        previous = at;
    }
    EXPECT_GE(falling, 8);
    EXPECT_GT(previous.y - fallStart, 20.0f);

    // The gem effect: purple particles around the pick-up in the frames after it, gone after their lifetime.
    ASSERT_TRUE(shown[gemFrame].ball);
    const Point pickUp = shown[gemFrame].ballAt;
    const Region effect = Around(pickUp, 110, 110);
    const int afterPickUp = Count(ReadFrame(FramePath(frames, gemFrame + 3)), effect, IsGemPurple);
    EXPECT_GT(afterPickUp, 30);
    const int late = gemFrame + (int)(1.0 * kFramesPerSecond);
    ASSERT_LT(late, frameCount);
    EXPECT_LT(Count(ReadFrame(FramePath(frames, late)), effect, IsGemPurple), afterPickUp / 10);

    // The game-over screen: the score and the best in its value places.
    const Frame over = ReadFrame(FramePath(frames, frameCount - 1));
    ASSERT_TRUE(over.loaded);
    EXPECT_GT(Count(over, Around(OnMenu(-kGameOverValueX, kGameOverValueY), 60, 35), IsWhite), 30) << "score";
    EXPECT_GT(Count(over, Around(OnMenu(kGameOverValueX, kGameOverValueY), 60, 35), IsWhite), 30) << "best";
}

// A second of the menu without a tap, its last frame and its sound kept in the test's output folder for a
// person to look at and listen to: the title moved in, touch-to-start, the counters, and no sound yet.
TEST_F(GameVisible, MenuFrameKeptForViewing)
{
    const int frameCount = 60;
    const std::string output = KORVA_TEST_OUTPUT_DIR, frames = m_Home + "/frames";
    std::filesystem::remove_all(output);
    std::filesystem::create_directories(output);
    std::filesystem::create_directories(frames);
    std::ofstream(m_Home + "/taps.txt") << "";
    const Result run = RunCommand(GameCommand(KORVA_GAME_PATH, KORVA_BUILD_DIR, m_Home, m_Home + "/taps.txt",
                                              frameCount, " --png-dir '" + frames + "' --wav '" + output +
                                                              "/menu.wav'"));
    ASSERT_EQ(0, run.status) << run.output;
    std::filesystem::copy_file(FramePath(frames, frameCount - 1), output + "/menu.png");

    const Frame menu = ReadFrame(output + "/menu.png");
    ASSERT_TRUE(menu.loaded);
    EXPECT_GT(Count(menu, Around(OnMenu(0, kTitleY), 120, 40), IsWhite), 400) << "title";
    EXPECT_GT(Count(menu, Around(OnMenu(0, kTouchToStartY), 90, 16), IsDark), 100) << "touch to start";
    EXPECT_EQ(36, Count(menu, Around(Project(gamecontent::kBallStart), 3, 3), IsWhite)) << "ball";
    const Sound sound = ReadSound(output + "/menu.wav");
    ASSERT_EQ(2, sound.channels);
    // Whole mix blocks up to the clock: most of the two seconds, all of it silent.
    EXPECT_GE((double)sound.samples.size() / 2, 0.95 * sound.rate);
    EXPECT_LT(sound.Energy(0.0, 1.0), 1e-8);
}

// Without --frames and without a display the game runs at real time until stopped: it says how to record, and the
// log names the texts the menu shows.
TEST_F(GameVisible, HeadlessRunAtRealTimeNamesTheMenuTexts)
{
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    const std::string home = m_Home, data = m_Home + "/data";
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        execl(KORVA_GAME_PATH, KORVA_GAME_PATH, "--headless", "--bundle", KORVA_BUILD_DIR, (char*)nullptr);
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && output.find("text GamesPlayed:") == std::string::npos)
    {
        pollfd wait = {pipeEnds[0], POLLIN, 0};
        if (poll(&wait, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        output.append(buffer, (size_t)got);
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);

    EXPECT_NE(std::string::npos, output.find("--png-dir DIR")) << output;
    EXPECT_NE(std::string::npos, output.find("--wav FILE")) << output;
    const auto texts = Texts(output);
    EXPECT_EQ(std::vector<std::string>{"PLIVET"}, TextsOf(texts, "Title")) << output;
    EXPECT_EQ(std::vector<std::string>{"Touch to start"}, TextsOf(texts, "TouchToStart")) << output;
    EXPECT_EQ(std::vector<std::string>{"Games played: 0"}, TextsOf(texts, "GamesPlayed")) << output;
}
