// The program's entry run as a child process over the recording engine double (shell_harness): the headless
// backend, the virtual clock, touch scripts, frame pictures and the terminate path.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <png.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Platform/UIKit/UIApplicationHost.h"

namespace
{
// How a child ended and what it printed. A normal exit sets exitCode and leaves signal at 0; death
// by a signal sets signal and leaves exitCode at -1, as does a failure to create the pipes.
struct ProcessResult
{
    int exitCode = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs the harness with the engine double's trace on and no display, for at most timeoutSeconds. onOutput sees
// standard output as it grows and may return the process id's fate (send a signal).
ProcessResult RunHarness(const std::vector<std::string>& arguments,
                         const std::function<void(pid_t, const std::string&)>& onOutput = nullptr,
                         int timeoutSeconds = 60)
{
    ProcessResult result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        setenv("KORVA_ENGINE_DOUBLE_TRACE", "1", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // execv wants a null-terminated array with the program's path first. The pointers refer to
        // strings owned by this copy of the process, which stay valid until the program is
        // replaced.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(SHELL_HARNESS_PATH));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(SHELL_HARNESS_PATH, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream flushing inherited
        // from the test process, and the caller sees exit code 127.
        _exit(127);
    }
    // The parent must give up its write ends: while it held one open, read would never report the
    // end of the output and the loop below would run into the deadline.
    close(out[1]);
    close(err[1]);

    // Both pipes are watched together, since a child blocked on a full error pipe would hang if
    // the parent drained standard output first.
    pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    std::string* texts[2] = { &result.out, &result.err };
    int open = 2;
    const time_t deadline = time(nullptr) + timeoutSeconds;
    while (open > 0)
    {
        // Checked on each turn; the 200 ms limit on poll brings the loop back here even when the
        // child is silent. A run that is cut off shows up as signal SIGKILL in the result.
        if (time(nullptr) > deadline)
        {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, 200) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            // POLLHUP is accepted as well, because a closed pipe may report that without POLLIN,
            // and the read that follows is what detects the end. poll ignores a descriptor of -1,
            // so a finished pipe can stay in the array.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0)
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            texts[i]->append(buffer, static_cast<size_t>(n));
            // The callback gets the whole output so far, once per chunk read. It can run many
            // times and see a last line that is cut short, so a caller that acts once needs its
            // own flag.
            if (i == 0 && onOutput)
                onOutput(pid, result.out);
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    // Collects the child also after a kill, so no zombie stays behind and the status is filled in.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// Splits text into lines and drops the empty ones. Checks such as "cleanup is at terminate + 1"
// therefore mean the next line with text.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Finds a whole-line match at or after from, or npos. Passing npos as from is allowed: the loop
// does not run and the result is npos again, so a failed search carries over into the next one.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    return std::string::npos;
}

// Reads the clock value of each recorded frame; the prefix "engine: frame " is 14 characters long,
// so the number starts there.
std::vector<uint64_t> FrameTicks(const std::vector<std::string>& lines)
{
    std::vector<uint64_t> ticks;
    for (const std::string& line : lines)
        if (line.rfind("engine: frame ", 0) == 0)
            ticks.push_back(std::stoull(line.substr(14)));
    return ticks;
}

// Seconds to ticks of a nanosecond. Adding 0.5 rounds to the nearest tick, so 0.3 gives 300000000
// even if the product comes out slightly below it.
uint64_t Ticks(double seconds)
{
    return static_cast<uint64_t>(seconds * 1e9 + 0.5);
}

// A temporary folder, removed with what is in it.
class TempFolder
{
public:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array. On
    // failure the path stays empty and the destructor removes nothing.
    TempFolder()
    {
        char path[] = "/tmp/korva-shell-XXXXXX";
        m_Path = mkdtemp(path) != nullptr ? path : "";
    }
    ~TempFolder()
    {
        if (!m_Path.empty())
            std::system(("rm -rf '" + m_Path + "'").c_str());
    }
    const std::string& path() const { return m_Path; }
    // Writes or replaces a file and returns its path. The path comes back even if the file could
    // not be opened, in which case the harness run that reads it reports the problem.
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string file = m_Path + "/" + name;
        FILE* f = std::fopen(file.c_str(), "w");
        if (f != nullptr)
        {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        return file;
    }

private:
    std::string m_Path;
};
}

TEST(ShellProcess, HeadlessRunOfFiveFrames)
{
    const ProcessResult run = RunHarness({ "--headless", "--frames", "5" });
    ASSERT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);

    // Start-up order of the process entry, then the delegate's life.
    const size_t parse = IndexOf(lines, "engine: KorvaParseCommandLine");
    const size_t scripting = IndexOf(lines, "engine: InitializeScriptingBackend");
    const size_t launched = IndexOf(lines, "-> applicationDidFinishLaunching()");
    const size_t active = IndexOf(lines, "-> applicationDidBecomeActive()");
    const size_t terminate = IndexOf(lines, "-> applicationWillTerminate()");
    const size_t cleanup = IndexOf(lines, "engine: KorvaCleanup");
    // npos is the largest size_t, so once terminate is known to exist, the chain of less-than
    // checks below also proves that the earlier lines were found.
    ASSERT_NE(terminate, std::string::npos) << run.out;
    EXPECT_LT(parse, scripting);
    EXPECT_LT(scripting, launched);
    EXPECT_LT(launched, active);
    EXPECT_LT(active, terminate);
    EXPECT_EQ(cleanup, terminate + 1);
    EXPECT_NE(run.err.find("-> registered brannoc modules 0x"), std::string::npos) << run.err;

    // The unseen first frame and five presented ones, every one at a step of the virtual clock.
    const std::vector<uint64_t> ticks = FrameTicks(lines);
    ASSERT_EQ(ticks.size(), 6u) << run.out;
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i] % UIApplicationHost::kHeadlessRefreshTicks, 0u) << i;
    // Starts at 2, comparing the presented frames with one another; the gap between the unseen
    // first frame and the first presented one is left open.
    for (size_t i = 2; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i] - ticks[i - 1], UIApplicationHost::kHeadlessRefreshTicks) << i;
}

TEST(ShellProcess, ResignAndActiveInATouchScriptShowThePausePath)
{
    TempFolder folder;
    const std::string script = folder.Write("pause.txt", "# pause and resume\n0.5 resign\n1.0 active\n");
    // The frame count has to carry the run past the resume at 1.0 s, or no frames would be counted
    // after it.
    const ProcessResult run = RunHarness({ "--headless", "--frames", "80", "--touch-script", script });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);

    const size_t resign = IndexOf(lines, "-> applicationWillResignActive()");
    // The application also becomes active at launch, so the search starts from the resign line to
    // find the resume instead.
    const size_t active = IndexOf(lines, "-> applicationDidBecomeActive()", resign);
    ASSERT_NE(resign, std::string::npos);
    ASSERT_NE(active, std::string::npos);
    // One extra frame with the pause message, then the engine pauses.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + resign + 1, lines.begin() + resign + 7),
              (std::vector<std::string>{ "engine: KorvaOnApplicationWillResignActive", "engine: KorvaSetPlayerFocus(0)",
                                         "engine: KorvaWillPause", "engine: KorvaPlayerLoop",
                                         "engine: frame " + std::to_string(Ticks(0.5)), "engine: KorvaPause(1)" }));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + active + 1, lines.begin() + active + 4),
              (std::vector<std::string>{ "engine: KorvaPause(0)", "engine: KorvaWillResume",
                                         "engine: KorvaSetPlayerFocus(1)" }));

    const std::vector<uint64_t> ticks = FrameTicks(lines);
    size_t during = 0, after = 0;
    for (uint64_t t : ticks)
    {
        // Strict bounds: the extra frame of the pause is at exactly 0.5 s and must not count as a
        // frame while inactive.
        if (t > Ticks(0.5) && t < Ticks(1.0))
            ++during;
        if (t > Ticks(1.0))
            ++after;
    }
    EXPECT_EQ(during, 0u) << "no frames while inactive";
    EXPECT_GT(after, 0u) << "frames resume";
}

TEST(ShellProcess, ScriptedTapReachesTheViewAtItsVirtualTimes)
{
    TempFolder folder;
    const std::string script =
        folder.Write("tap.txt", "0.25 began 0 100 200\n0.3 moved 0 110 210\n0.5 ended 0 120 220\n0.6 quit\n");
    // No frame count is given, so the quit at 0.6 s in the script is what ends the run.
    const ProcessResult run = RunHarness({ "--headless", "--touch-script", script });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> touches;
    // Cancelled touches are collected too, so a touch that was cancelled instead of ended would
    // break the comparison.
    for (const std::string& line : lines)
        for (const char* phase : { "engine: began", "engine: moved", "engine: ended", "engine: cancelled" })
            if (line.rfind(phase, 0) == 0)
                touches.push_back(line);
    EXPECT_EQ(touches, (std::vector<std::string>{ "engine: began 100 200 t=" + std::to_string(Ticks(0.25)),
                                                  "engine: moved 110 210 t=" + std::to_string(Ticks(0.3)),
                                                  "engine: ended 120 220 t=" + std::to_string(Ticks(0.5)) }));
    // A quit ends through the terminate path.
    EXPECT_NE(IndexOf(lines, "-> applicationWillTerminate()"), std::string::npos);
}

TEST(ShellProcess, BadTouchScriptsNameTheLineAndExitNonZero)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        { "0.1 began 0 1 1\n0.2 jump\n", ":2: unknown event 'jump'" },
        { "0.5 resign\n0.4 active\n", ":2: time 0.4 goes back" },
        { "\n\n0.1 began 0 5\n", ":3: 'began' needs a finger and a point" },
        { "0.1 ended 3 5 5\n", ":1: finger 3 is not down" },
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        const std::string script = folder.Write("bad.txt", c.text);
        const ProcessResult run = RunHarness({ "--headless", "--touch-script", script });
        EXPECT_EQ(run.signal, 0) << c.text;
        EXPECT_EQ(run.exitCode, 1) << c.text;
        EXPECT_NE(run.err.find(script + c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("-> applicationDidFinishLaunching()"), std::string::npos) << "nothing launched";
    }
}

TEST(ShellProcess, PresentedFramesBecomePicturesOfTheClearedColour)
{
    TempFolder folder;
    // A size of 8x6 points at scale 2 must give pictures of 16x12 pixels.
    const ProcessResult run =
        RunHarness({ "--headless", "--frames", "2", "--size", "8x6", "--scale", "2", "--png-dir", folder.path() });
    ASSERT_EQ(run.exitCode, 0) << run.err;

    for (const char* name : { "/frame-00000.png", "/frame-00001.png" })
    {
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, (folder.path() + name).c_str())) << name;
        // Reading the header fills in the file's own format, so the wanted one is set after it and
        // before the buffer is sized: 16 * 12 * 4 = 768 bytes.
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        EXPECT_EQ(image.width, 16u);
        EXPECT_EQ(image.height, 12u);
        // The double clears to (1, 0.5, 0, 1).
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            ASSERT_EQ(pixels[i], 255) << i;
            // 0.5 of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
            ASSERT_NEAR(pixels[i + 1], 128, 1) << i;
            ASSERT_EQ(pixels[i + 2], 0) << i;
            ASSERT_EQ(pixels[i + 3], 255) << i;
        }
    }
    EXPECT_NE(access((folder.path() + "/frame-00002.png").c_str(), F_OK), 0) << "two frames only";
}

TEST(ShellProcess, TerminationSignalEndsThroughTheTerminatePath)
{
    bool sent = false;
    const ProcessResult run = RunHarness({ "--headless" }, [&](pid_t pid, const std::string& out) {
        // Waits for a frame so that the signal arrives while the loop is running, and sends it
        // once although the callback runs for each chunk of output. Without a frame count, the
        // signal is what ends this run.
        if (!sent && out.find("engine: frame ") != std::string::npos)
        {
            kill(pid, SIGTERM);
            sent = true;
        }
    });
    EXPECT_TRUE(sent);
    // The harness must handle SIGTERM and exit with 0; dying from the signal would show up here as
    // its number.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = Lines(run.out);
    const size_t terminate = IndexOf(lines, "-> applicationWillTerminate()");
    ASSERT_NE(terminate, std::string::npos);
    EXPECT_EQ(IndexOf(lines, "engine: KorvaCleanup"), terminate + 1);
}

TEST(ShellProcess, BadOptionsEndTheProcessWithAReason)
{
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        { { "--frames", "0" }, "--frames: '0' is not a positive whole number" },
        { { "--size", "10by20" }, "--size: '10by20' is not WIDTHxHEIGHT" },
        { { "--scale" }, "--scale needs a value" },
        { { "--bundle", "/nonexistent/korva" }, "--bundle: '/nonexistent/korva' is not a folder" },
        { { "--touch-script", "/nonexistent/script.txt" }, "Cannot read the touch script /nonexistent/script.txt" },
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> arguments = c.arguments;
        // Placed in front so that the case's own arguments stay last; "--scale" then really has
        // nothing after it, where a trailing option would be taken as its value.
        arguments.insert(arguments.begin(), "--headless");
        const ProcessResult run = RunHarness(arguments);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}
