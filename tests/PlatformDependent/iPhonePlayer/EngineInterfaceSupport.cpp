/*
 * Starts the engine for tests without a device or a window, and runs test code in forked children
 * whose output and exit status come back to the caller. StartEngine ties the parts together: it
 * starts the runtime, writes the bundle's main data, runs the two initialisation steps, registers
 * the harness's frame buffer and loads the application. MakeHeadlessContext has to come before it,
 * because it creates the GL objects and fills in the contexts the shell double hands out. The
 * context and the frame buffer names are kept for the whole process, so repeated calls reuse them.
 */
#include "PlatformDependent/iPhonePlayer/EngineInterfaceSupport.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "fakes/ShellDeviceDouble.h"

namespace enginetest
{
FixtureBundle::FixtureBundle()
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/korva-bundle-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        std::abort();
    m_Path = folder;
    std::filesystem::create_directories(m_Path + "/Data");
    std::filesystem::create_directories(m_Path + "/home");
    // Preferences the engine saves stay inside the bundle.
    setenv("XDG_DATA_HOME", (m_Path + "/home").c_str(), 1);
}

bool FixtureBundle::WriteMainData(const std::function<void(Object&)>& adjust)
{
    // The classes must exist to make the managers; the start-up's own call then finds the engine initialised.
    InitializeEngineNoGraphics();
    // Player, input, build, graphics and quality settings, and the on-load manager.
    const int kSettingsManagers[] = { 129, 13, 141, 30, 47, 300 };
    SerializedFileContents contents;
    int64_t fileID = 1;
    for (int classID : kSettingsManagers)
    {
        // A class that can't be produced is skipped without using up an ID, so the file IDs run
        // from 1 without gaps.
        if (Object* object = Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault))
        {
            // Reset comes before the adjustment; the other way round it could undo what the caller
            // set.
            object->Reset();
            if (adjust)
                adjust(*object);
            contents.objects.push_back(WrittenObject{ fileID++, object });
        }
    }
    // The contents hold plain pointers to the managers, so they are destroyed after the write,
    // whether or not it succeeded.
    const bool written =
        WriteSerializedFileToPath(contents, SerializedFileWriteOptions(), (m_Path + "/Data/mainData").c_str());
    for (const WrittenObject& object : contents.objects)
        DestroySingleObject(object.object);
    return written;
}

FixtureBundle::~FixtureBundle()
{
    // With an error code the removal reports file system errors instead of throwing them out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

namespace
{
// Set by MakeHeadlessContext and read by UseHarnessFramebufferAsDefault; both are 0 until the
// context exists.
GLuint gHarnessRenderbuffer = 0;
GLuint gHarnessFramebuffer = 0;
}

bool MakeHeadlessContext()
{
    static std::shared_ptr<EAGLContext> context;
    if (context == nullptr)
    {
        if (!eglhost::InitializeHeadless())
            return false;
        context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        if (context == nullptr || !EAGLContext::setCurrentContext(context.get()))
            return false;
        // Frame buffer 0 is unusable without a surface: the "shell" binds its own.
        GLuint renderbuffer = 0, framebuffer = 0;
        glGenRenderbuffers(1, &renderbuffer);
        gHarnessRenderbuffer = renderbuffer;
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, 16, 16);
        glGenFramebuffers(1, &framebuffer);
        gHarnessFramebuffer = framebuffer;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    }
    // The double gets plain pointers, which stay valid because the static shared pointer owns the
    // context. They are set on every successful call, even when the context already exists.
    shelldouble::Config().dataContext = context.get();
    shelldouble::Config().mainScreenContext = context.get();
    shelldouble::Config().context = context.get();
    return true;
}

void UseHarnessFramebufferAsDefault()
{
    // Kept for the process, as the shell keeps its surfaces.
    static KorvaRenderBuffer color = nullptr;
    static KorvaRenderBuffer depth = nullptr;
    // The first two values match the 16 × 16 storage given to the renderbuffer in
    // MakeHeadlessContext; change them together.
    const RenderSurfaceDesc desc = { 16, 16, 1, 1 };
    // The surface from an earlier call is passed back in, null the first time, so that its record
    // can be filled again.
    color = KorvaCreateExternalSurfaceGLES(color, 1, 0, gHarnessRenderbuffer, GL_RGBA8_OES, &desc);
    depth = KorvaCreateDummySurface(3, depth, 0, &desc);
    KorvaRegisterFBO(color, depth, gHarnessFramebuffer);
    KorvaSetAsDefaultFBO(color, depth);
}

unsigned ReadPixel()
{
    unsigned char rgba[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The casts come before the shifts because a byte promoted to int and shifted by 24 could
    // overflow. Red 255, green 0, blue 0, alpha 255 gives 0xff0000ff.
    return (unsigned)rgba[0] << 24 | (unsigned)rgba[1] << 16 | (unsigned)rgba[2] << 8 | rgba[3];
}

void StartRuntime()
{
    char name[] = "shell_interface";
    char* argv[] = { name, nullptr };
    KorvaParseCommandLine(1, argv);
    InitializeScriptingBackend();
}

void StartEngine(FixtureBundle& bundle)
{
    StartRuntime();
    // Writing needs the classes that StartRuntime registers, and the next step reads the file, so
    // it belongs between the two.
    if (!bundle.WriteMainData())
        _exit(98);
    KorvaInitApplicationNoGraphics(bundle.Path().c_str());
    KorvaInitApplicationGraphics();
    UseHarnessFramebufferAsDefault();
    KorvaLoadApplication();
}

ChildResult RunInChild(const std::function<void()>& body)
{
    ChildResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return result;
    // fork copies unflushed stdio text, which the child would then print into its captured output.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[1]);
        body();
        std::fflush(stdout);
        // _exit skips the exit handlers and static destructors copied from the test process.
        _exit(99);
    }
    // Unless the parent closes its own write end, the read loop below never sees the end of the
    // pipe.
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got;
    // The output is drained before waiting: a child that filled the pipe would block in its write
    // and never exit.
    while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
        result.output.append(buffer, (size_t)got);
    close(pipeEnds[0]);
    int status = 0;
    // After a failed fork or a child killed by a signal, exited stays false and status stays -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    }
    return result;
}
}
