// Frame CPU time of the scripted game headless (600 frames of the seeded run with its taps), next to a bare OpenGL
// ES program drawing the same tiles at the same size: one draw per box, a flat-lit colour, the finished frame
// waited for. CPU time counts every thread of the process (the software rasterizer's too). The game's start-up is
// taken out by running it also for 60 frames and counting only the difference. The figure is the ratio.
#include <benchmark/benchmark.h>

// Measures what a frame of the scripted game costs in CPU time against a hand-written renderer of
// the same floor. The game runs as a child process, so its cost is read from the children's usage,
// while BareFloor draws inside this process and is read from the process clock. Both sides build
// their path from the same seed, one as a tap script and the other as a list of boxes. BareFloor
// must be started before Draw and stopped afterwards, and the temporary folder is removed on each
// way out once it exists.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Game/GameRunSupport.h"

using namespace gamerun;

namespace
{
const int kWidth = 640;
const int kHeight = 1136;
const int kFrames = 600;
const int kStartUpFrames = 60;

// User plus system time of children that have ended and been waited for. A child still running
// adds nothing, so the difference taken in GameRunCpu is right only once the command has finished.
double ChildrenCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ProcessCpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

// CPU seconds of one scripted game run of the given frames, or a negative value when it failed.
double GameRunCpu(const std::string& home, const std::string& script, int frames)
{
    const std::string scriptPath = home + "/taps.txt";
    // The unnamed stream is closed at the end of this statement, so the script is fully on disk
    // before the game starts.
    std::ofstream(scriptPath) << script;
    // Data left by the previous run would let the long and the short run start from different
    // states, and their difference would no longer be frames alone.
    std::filesystem::remove_all(home + "/data");
    // The children's total only grows over the life of the process, so the cost of one run is the
    // reading after it minus this one.
    const double before = ChildrenCpuSeconds();
    const Result result = RunCommand(GameCommand(KORVA_GAME_PATH, KORVA_BUILD_DIR, home, scriptPath, frames));
    return result.status == 0 ? ChildrenCpuSeconds() - before : -1.0;
}

// The boxes the game starts with: the 5 x 5 start platform and the seeded path's tiles, each 2 high.
struct Box
{
    float x, z, sizeX, sizeZ;
};

std::vector<Box> FloorBoxes()
{
    // The platform is centred at (1, 3) and reaches x = 3.5. The first tile, centred at x = 4 with
    // size 1, begins exactly there.
    std::vector<Box> boxes = {{1.0f, 3.0f, 5.0f, 5.0f}};
    float x = 4.0f, z = 5.0f;
    for (const Step& step : SeededPath(kSeed))
    {
        // The tile is placed before the step is applied, so a step's direction decides where the
        // next tile goes and the last direction places nothing.
        boxes.push_back({x, z, 1.0f, 1.0f});
        if (step.direction == 0)
            x += 1.0f;
        else
            z += 1.0f;
    }
    return boxes;
}

// Scales a unit cube to the box, 2 high about y = 0, and projects it without perspective, as w
// stays 1. Light is 0.45 plus up to 0.6 by the angle to a fixed direction: an upward face gets
// 0.45 + 0.6 * 0.91, about 1.0, and a face turned away keeps 0.45.
const char* const kVertexShader = R"(#version 300 es
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
uniform vec4 box; // centre x, z and size x, z
uniform vec3 right;
uniform vec3 up;
uniform vec3 eye;
uniform vec2 scale;
out float light;
void main()
{
    vec3 world = vec3(box.x + position.x * box.z, position.y * 2.0, box.y + position.z * box.w);
    vec3 relative = world - eye;
    gl_Position = vec4(dot(relative, right) * scale.x, dot(relative, up) * scale.y, 0.5, 1.0);
    light = 0.45 + 0.6 * max(dot(normal, normalize(vec3(0.3, 0.8, -0.2))), 0.0);
}
)";

const char* const kFragmentShader = R"(#version 300 es
precision mediump float;
uniform vec4 color;
in float light;
out vec4 result;
void main() { result = vec4(color.rgb * light, 1.0); }
)";

// Owns a headless OpenGL ES context, an offscreen framebuffer and one cube mesh that is stretched
// into each box. Start may fail part way, and Stop is still the right call then, since members not
// yet filled keep their empty values. The context is current on the thread that called Start, so
// Draw and Stop belong on that thread.
class BareFloor
{
public:
    bool Start()
    {
        auto getDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
        if (getDisplay == nullptr)
            return false;
        // The surfaceless platform needs no window system. There is no default framebuffer to draw
        // to either, which is why Start makes its own.
        m_Display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (m_Display == EGL_NO_DISPLAY || !eglInitialize(m_Display, nullptr, nullptr))
            return false;
        // The surface type is given because EGL otherwise looks for window configs, which a
        // display without windows need not have.
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                           EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        eglBindAPI(EGL_OPENGL_ES_API);
        if (!eglChooseConfig(m_Display, configAttributes, &config, 1, &count) || count == 0)
            return false;
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        m_Context = eglCreateContext(m_Display, config, EGL_NO_CONTEXT, contextAttributes);
        if (m_Context == EGL_NO_CONTEXT || !eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_Context))
            return false;

        glGenRenderbuffers(2, m_Renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, m_Renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, m_Renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        glGenFramebuffers(1, &m_Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_Renderbuffers[1]);
        // Without a default framebuffer, an incomplete one here would leave Draw with no valid
        // target.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;

        m_Program = glCreateProgram();
        for (const auto& [type, source] : {std::pair{GL_VERTEX_SHADER, kVertexShader},
                                           std::pair{GL_FRAGMENT_SHADER, kFragmentShader}})
        {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(m_Program, shader);
            // A shader attached to a program is only marked for deletion and goes away with the
            // program, so nothing has to keep its name.
            glDeleteShader(shader);
        }
        glLinkProgram(m_Program);
        GLint linked = 0;
        // Compile results are not queried one by one: a shader that failed to compile makes the
        // link fail, and that is caught here.
        glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
        if (!linked)
            return false;
        MakeCube();
        return true;
    }

    void Stop()
    {
        if (m_Display == EGL_NO_DISPLAY)
            return;
        if (m_Context != EGL_NO_CONTEXT)
        {
            // GL ignores the name 0 when deleting, so objects that Start did not reach need no
            // check. These calls need the context, hence they come before it is released and
            // destroyed.
            glDeleteProgram(m_Program);
            glDeleteBuffers(2, m_Buffers);
            glDeleteVertexArrays(1, &m_VertexArray);
            glDeleteFramebuffers(1, &m_Framebuffer);
            glDeleteRenderbuffers(2, m_Renderbuffers);
            eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_Display, m_Context);
        }
        eglTerminate(m_Display);
        // Makes a second Stop return at once.
        m_Display = EGL_NO_DISPLAY;
    }

    // One frame of the boxes through the game's camera (home (-6, 6, -4), turned (30, 45, 0), size 6.5).
    void Draw(const std::vector<Box>& boxes)
    {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.18f, 0.54f, 0.72f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // The glUniform calls below write to the program in use, so this must come before them.
        glUseProgram(m_Program);
        // Sines and cosines of the camera's 30 degree pitch and 45 degree yaw. The right and up
        // vectors below are the camera's axes in world space.
        const float s30 = 0.5f, c30 = std::sqrt(3.0f) / 2.0f, s45 = std::sqrt(0.5f);
        glUniform3f(glGetUniformLocation(m_Program, "right"), s45, 0.0f, -s45);
        glUniform3f(glGetUniformLocation(m_Program, "up"), s30 * s45, c30, s30 * s45);
        glUniform3f(glGetUniformLocation(m_Program, "eye"), -6.0f, 6.0f, -4.0f);
        // Size 6.5 is half the view's height in world units. The x factor is larger by 1136 / 640
        // = 1.775, so one unit covers about 87 pixels both ways, and half the width shows about
        // 3.7 units.
        glUniform2f(glGetUniformLocation(m_Program, "scale"), (float)kHeight / kWidth / 6.5f, 1.0f / 6.5f);
        glUniform4f(glGetUniformLocation(m_Program, "color"), 0.95f, 0.76f, 0.31f, 1.0f);
        const GLint box = glGetUniformLocation(m_Program, "box");
        glBindVertexArray(m_VertexArray);
        for (const Box& b : boxes)
        {
            glUniform4f(box, b.x, b.z, b.sizeX, b.sizeZ);
            // 36 indices are six faces of two triangles. The null pointer is an offset into the
            // element buffer that the vertex array remembers.
            glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
        }
        // Rasterizing may go on in other threads after the draw calls return. Waiting here keeps
        // that work inside the caller's two clock readings.
        glFinish();
    }

private:
    // Builds 24 vertices, four for each face and not eight shared ones, because each face needs
    // its own normal. A vertex is six floats, position then normal.
    void MakeCube()
    {
        std::vector<float> vertices;
        std::vector<unsigned short> indices;
        const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const auto& n : normals)
        {
            // Two axes across the face.
            const float u[3] = {n[1] != 0 ? 1.0f : 0.0f, n[1] == 0 ? 1.0f : 0.0f, 0.0f};
            // With u this gives two unit axes at right angles to the normal. For n = (0, 0, 1), u
            // is (0, 1, 0) and v is (1, 0, 0); for n = (0, 1, 0), u is (1, 0, 0) and v is (0, 0,
            // 1).
            const float v[3] = {n[1] * n[1] + n[0] * n[0] == 0 ? 1.0f : 0.0f, 0.0f, n[2] == 0 ? 1.0f : 0.0f};
            // Index of the face's first vertex: for the third face 48 floats are stored, so 48 / 6
            // = 8 and its indices are 8, 9, 10, 10, 9, 11.
            const unsigned short first = (unsigned short)(vertices.size() / 6);
            for (int corner = 0; corner < 4; ++corner)
            {
                // Bit 0 of the corner picks the side along u and bit 1 the side along v, so
                // corners 1 and 2 are the diagonal both triangles share.
                const float a = (corner & 1) ? 0.5f : -0.5f, b = (corner & 2) ? 0.5f : -0.5f;
                for (int i = 0; i < 3; ++i)
                    vertices.push_back(n[i] * 0.5f + u[i] * a + v[i] * b);
                vertices.insert(vertices.end(), n, n + 3);
            }
            const unsigned short face[6] = {0, 1, 2, 2, 1, 3};
            for (unsigned short i : face)
                indices.push_back(first + i);
        }
        glGenVertexArrays(1, &m_VertexArray);
        // Bound before the buffers, because the vertex array records the element buffer and
        // attribute layout that Draw relies on.
        glBindVertexArray(m_VertexArray);
        glGenBuffers(2, m_Buffers);
        glBindBuffer(GL_ARRAY_BUFFER, m_Buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(float), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_Buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.size() * sizeof(unsigned short), indices.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), (const void*)(3 * sizeof(float)));
    }

    EGLDisplay m_Display = EGL_NO_DISPLAY;
    EGLContext m_Context = EGL_NO_CONTEXT;
    GLuint m_Renderbuffers[2] = {};
    GLuint m_Framebuffer = 0;
    GLuint m_Program = 0;
    GLuint m_VertexArray = 0;
    GLuint m_Buffers[2] = {};
};

void ScriptedGameAgainstBareFloor(benchmark::State& state)
{
    // mkdtemp replaces the six X characters in place, so the array must be writable and holds the
    // real path afterwards.
    char name[] = "/tmp/korva_game_bench_XXXXXX";
    if (mkdtemp(name) == nullptr)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string home = name;
    std::vector<int> scores;
    double lastTap = 0;
    const std::string script = FirstRunScript(SeededPath(kSeed), scores, lastTap);
    const std::vector<Box> boxes = FloorBoxes();
    BareFloor floor;
    if (!floor.Start())
    {
        floor.Stop();
        std::filesystem::remove_all(home);
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    double gameFrame = 0, floorFrame = 0;
    for (auto _ : state)
    {
        const double whole = GameRunCpu(home, script, kFrames);
        const double startUp = GameRunCpu(home, script, kStartUpFrames);
        if (whole < 0 || startUp < 0)
        {
            state.SkipWithError("the game run failed");
            break;
        }
        // Start-up is in both runs and cancels out, leaving 540 frames. With 3.0 s for the long
        // run and 0.3 s for the short one, a frame costs 2.7 / 540 = 5 ms.
        gameFrame = (whole - startUp) / (kFrames - kStartUpFrames);
        // Read after Start, so creating the context and linking the program are not charged to the
        // frames.
        const double before = ProcessCpuSeconds();
        for (int i = 0; i < kFrames; ++i)
            floor.Draw(boxes);
        floorFrame = (ProcessCpuSeconds() - before) / kFrames;
    }
    floor.Stop();
    std::filesystem::remove_all(home);
    // Seconds to milliseconds. The benchmark's own time spans two game runs and the bare drawing
    // together, so these counters carry the result. After a failed run they stay 0.
    state.counters["game_frame_ms"] = gameFrame * 1e3;
    state.counters["floor_frame_ms"] = floorFrame * 1e3;
    state.counters["ratio"] = floorFrame > 0 ? gameFrame / floorFrame : 0.0;
}
// One iteration is enough, as it already averages over hundreds of frames and starts the game
// twice.
BENCHMARK(ScriptedGameAgainstBareFloor)->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_MAIN();
