/*
 * Checks which driver entry points end up in the OpenGL ES function tables, for different
 * versions, extension lists and sets of available names. Each test first describes a driver in a
 * FakeDriver, then runs an initializer, and compares the filled slots with the pointer the fake
 * gives for a name. The fake also records the names it was asked for, which separates a lookup
 * that failed from one that was never made. Most tests fill local tables through the internal
 * initializers; the last goes through gles::InitApi and reads the global extension table.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// Being asked for is independent of being provided: a name the driver lacks is still recorded, and
// its slot ends up null.
bool Asked(const glestest::FakeDriver& fake, const char* name)
{
    return std::find(fake.asked.begin(), fake.asked.end(), name) != fake.asked.end();
}

TEST(InitApiTables, OpenGLES3TakesTheCoreNames)
{
    glestest::FakeDriver fake;
    // Only these names resolve. The other lookups are still recorded but yield null, so the test
    // can check both outcomes.
    fake.provided = { "glReadBuffer", "glBindVertexArray", "glTexStorage2D", "glInvalidateFramebuffer" };
    GraphicsCaps caps;
    CoreFuncGLES core = fake.core;
    ExtFuncGLES ext = {};
    gles::internal::InitApiGLES3(caps, core, ext);
    EXPECT_TRUE(Asked(fake, "glTexImage3D"));
    EXPECT_TRUE(Asked(fake, "glGenTransformFeedbacks"));
    EXPECT_TRUE(Asked(fake, "glRenderbufferStorageMultisample"));
    EXPECT_FALSE(Asked(fake, "glMapBufferOES"));
    // Pins the whole set of lookups: adding or dropping one in the ES 3 initializer changes this
    // number, even for names not mentioned here.
    EXPECT_EQ(fake.asked.size(), 35u);
    EXPECT_EQ((GLFuncPtr)core.glReadBuffer, glestest::FakeDriver::PointerFor("glReadBuffer"));
    EXPECT_EQ((GLFuncPtr)core.glBindVertexArray, glestest::FakeDriver::PointerFor("glBindVertexArray"));
    EXPECT_EQ((GLFuncPtr)core.glInvalidateFramebuffer, glestest::FakeDriver::PointerFor("glInvalidateFramebuffer"));
    // The name was asked for, as checked above, but is not among the provided ones, so the slot is
    // null.
    EXPECT_EQ(core.glTexImage3D, nullptr);
}

TEST(InitApiTables, OpenGLES2TakesTheExtensionNames)
{
    glestest::FakeDriver fake;
    fake.version = "OpenGL ES 2.0 fake";
    // glDrawBuffers and glBindVertexArray are there as bait: the driver could supply them, so
    // their absence from the record below shows that they were skipped by choice.
    fake.provided = { "glReadBufferNV", "glTexImage3DOES", "glGenQueriesEXT", "glUnmapBufferOES", "glDrawBuffersNV",
                      "glDrawBuffers", "glBlitFramebufferNV", "glMapBufferRangeEXT", "glGetProgramBinaryOES",
                      "glDiscardFramebufferEXT", "glTexStorage2DEXT", "glMapBufferOES", "glBindVertexArray" };
    GraphicsCaps caps;
    CoreFuncGLES core = fake.core;
    // Emptied after the copy from the fake's table, so a null slot at the end means the
    // initializer did not fill it, whatever the copy held.
    core.glBindVertexArray = nullptr;
    ExtFuncGLES ext = {};
    gles::internal::InitApiGLES2(caps, core, ext);

    // Pairs each slot with the driver name expected in it. The two can differ by more than a
    // suffix: glInvalidateFramebuffer is filled from glDiscardFramebufferEXT.
    const struct
    {
        GLFuncPtr slot;
        const char* name;
    } filled[] = {
        { (GLFuncPtr)core.glReadBuffer, "glReadBufferNV" },
        { (GLFuncPtr)core.glTexImage3D, "glTexImage3DOES" },
        { (GLFuncPtr)core.glGenQueries, "glGenQueriesEXT" },
        { (GLFuncPtr)core.glUnmapBuffer, "glUnmapBufferOES" },
        { (GLFuncPtr)core.glDrawBuffers, "glDrawBuffersNV" },
        { (GLFuncPtr)core.glBlitFramebuffer, "glBlitFramebufferNV" },
        { (GLFuncPtr)core.glMapBufferRange, "glMapBufferRangeEXT" },
        { (GLFuncPtr)core.glGetProgramBinary, "glGetProgramBinaryOES" },
        { (GLFuncPtr)core.glInvalidateFramebuffer, "glDiscardFramebufferEXT" },
        { (GLFuncPtr)core.glTexStorage2D, "glTexStorage2DEXT" },
        { (GLFuncPtr)core.glMapBufferOES, "glMapBufferOES" },
    };
    for (const auto& row : filled)
        EXPECT_EQ(row.slot, glestest::FakeDriver::PointerFor(row.name)) << row.name;
    // The draw-buffers fallback is not asked for when the NV name is known.
    EXPECT_FALSE(Asked(fake, "glDrawBuffers"));
    // Vertex arrays, transform feedback and uniform blocks stay null, never asked for.
    EXPECT_FALSE(Asked(fake, "glBindVertexArray"));
    const GLFuncPtr versionOnly[] = {
        (GLFuncPtr)core.glBindVertexArray, (GLFuncPtr)core.glDeleteVertexArrays, (GLFuncPtr)core.glGenVertexArrays,
        (GLFuncPtr)core.glBeginTransformFeedback, (GLFuncPtr)core.glEndTransformFeedback,
        (GLFuncPtr)core.glBindBufferBase, (GLFuncPtr)core.glTransformFeedbackVaryings,
        (GLFuncPtr)core.glVertexAttribIPointer, (GLFuncPtr)core.glGetActiveUniformsiv,
        (GLFuncPtr)core.glGetUniformBlockIndex, (GLFuncPtr)core.glGetActiveUniformBlockiv,
        (GLFuncPtr)core.glGetActiveUniformBlockName, (GLFuncPtr)core.glUniformBlockBinding,
        (GLFuncPtr)core.glBindTransformFeedback, (GLFuncPtr)core.glDeleteTransformFeedbacks,
        (GLFuncPtr)core.glGenTransformFeedbacks,
    };
    for (GLFuncPtr slot : versionOnly)
        EXPECT_EQ(slot, nullptr);
    // glGetProgramBinaryOES is provided and fills its slot, yet this one stays null, so the two
    // program-binary functions are resolved separately.
    EXPECT_EQ(core.glProgramBinary, nullptr) << "not provided";
}

TEST(InitApiTables, DrawBuffersFallBackOnlyWhenTheNVNameIsMissing)
{
    glestest::FakeDriver fake;
    // With the NV name missing, the lookup goes on to the plain one. The previous test provides
    // both and sees only the NV name asked for.
    fake.provided = { "glDrawBuffers" };
    GraphicsCaps caps;
    CoreFuncGLES core = fake.core;
    ExtFuncGLES ext = {};
    gles::internal::InitApiGLES2(caps, core, ext);
    EXPECT_TRUE(Asked(fake, "glDrawBuffersNV"));
    EXPECT_EQ((GLFuncPtr)core.glDrawBuffers, glestest::FakeDriver::PointerFor("glDrawBuffers"));
}

TEST(InitApiTables, MultisampleStorageFollowsTheListedExtensions)
{
    // The rows fix the precedence. NV beats APPLE, but counts only when the NV blit extension is
    // listed too: alone it gives null, and beside EXT it leaves the choice to EXT. IMG beats EXT
    // when both are listed.
    const struct
    {
        const char* extensions;
        const char* expected;
    } cases[] = {
        { "GL_APPLE_framebuffer_multisample", "glRenderbufferStorageMultisampleAPPLE" },
        { "GL_APPLE_framebuffer_multisample GL_NV_framebuffer_multisample GL_NV_framebuffer_blit",
          "glRenderbufferStorageMultisampleNV" },
        { "GL_NV_framebuffer_multisample", nullptr },
        { "GL_NV_framebuffer_multisample GL_EXT_multisampled_render_to_texture", "glRenderbufferStorageMultisampleEXT" },
        { "GL_EXT_multisampled_render_to_texture GL_IMG_multisampled_render_to_texture",
          "glRenderbufferStorageMultisampleIMG" },
        { "", nullptr },
    };
    for (const auto& row : cases)
    {
        glestest::FakeDriver fake;
        fake.extensions = row.extensions;
        // All four functions are available in each row, so a null or a different choice can come
        // only from the extension string.
        fake.provided = { "glRenderbufferStorageMultisampleAPPLE", "glRenderbufferStorageMultisampleNV",
                          "glRenderbufferStorageMultisampleIMG", "glRenderbufferStorageMultisampleEXT" };
        GraphicsCaps caps;
        CoreFuncGLES core = fake.core;
        ExtFuncGLES ext = {};
        gles::internal::InitApiGLES2(caps, core, ext);
        EXPECT_EQ((GLFuncPtr)core.glRenderbufferStorageMultisample,
                  row.expected ? glestest::FakeDriver::PointerFor(row.expected) : nullptr)
            << row.extensions;
    }
}

TEST(InitApiTables, ExtensionFunctionsAndTheirFallbacks)
{
    // The counter takes the EXT name, then the NV name, and is null when neither exists. The debug
    // pair uses the plain names only when both KHR names are missing. In the second row the
    // callback therefore stays null, although the driver has a plain glDebugMessageCallback.
    const struct
    {
        std::vector<std::string> provided;
        const char* control;
        const char* callback;
        const char* counter;
    } cases[] = {
        { { "glDebugMessageControlKHR", "glDebugMessageCallbackKHR", "glQueryCounterEXT" },
          "glDebugMessageControlKHR", "glDebugMessageCallbackKHR", "glQueryCounterEXT" },
        // One KHR name is enough to keep the pair off the fallback.
        { { "glDebugMessageControlKHR", "glDebugMessageControl", "glDebugMessageCallback", "glQueryCounterNV" },
          "glDebugMessageControlKHR", nullptr, "glQueryCounterNV" },
        { { "glDebugMessageControl", "glDebugMessageCallback" }, "glDebugMessageControl", "glDebugMessageCallback",
          nullptr },
    };
    for (const auto& row : cases)
    {
        glestest::FakeDriver fake;
        fake.provided = row.provided;
        GraphicsCaps caps;
        // Fills the global table anew for each row. The null counter in the last row, after the NV
        // one in the row before, also shows that a pointer from an earlier call does not survive.
        gles::InitApi(kGfxRendererOpenGLES20, caps);
        // A null name stands for an empty slot, so rows with and without a function share the same
        // comparisons.
        auto expected = [](const char* name) { return name ? glestest::FakeDriver::PointerFor(name) : nullptr; };
        EXPECT_EQ((GLFuncPtr)gExtFuncGLES->glDebugMessageControl, expected(row.control)) << row.provided[0];
        EXPECT_EQ((GLFuncPtr)gExtFuncGLES->glDebugMessageCallback, expected(row.callback)) << row.provided[0];
        EXPECT_EQ((GLFuncPtr)gExtFuncGLES->glQueryCounter, expected(row.counter)) << row.provided[0];
    }
}
}
