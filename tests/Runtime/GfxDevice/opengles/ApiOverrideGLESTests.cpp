/*
 * Checks the filters that sit in front of OpenGL entry points and drop calls that would change
 * nothing. InitCoreApiOverride swaps filters into a function table the fake driver has filled, so
 * a call through that table meets the filter first and is counted only if it is passed on. What
 * the filters remember lives outside the table, which is why the fixture invalidates it before
 * each test. Counts add up over a test, so each expected number includes the calls made before it.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// The filters over recording slots: what reaches "OpenGL" is what the fake records.
class ApiOverride : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Caps.gles.maxAttributes = 8;
        g_GraphicsCapsGLES = &m_Caps.gles;
        gles::internal::InitCoreApiOverride(m_Fake.core);
        // A record left by an earlier test could match the first call of this one and swallow it,
        // leaving the counts one short.
        GLES_InvalidateApiOverride();
        m_Fake.calls.clear();
        g_DeviceStateGLES = &m_State;
    }
    // The bind filter writes transformDirtyFlags through this pointer, and m_State dies with the
    // fixture.
    void TearDown() override { g_DeviceStateGLES = nullptr; }

    CoreFuncGLES& gl() { return m_Fake.core; }
    int Calls(const char* name) const { return m_Fake.CallCount(name); }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_Caps;
    DeviceStateGLES m_State;
};

TEST_F(ApiOverride, BufferBindsReachOpenGLOnlyWhenTheyChangeABinding)
{
    gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(Calls("glBindBuffer"), 2) << "buffer 0 is never filtered";

    gl().glBindBuffer(GL_ARRAY_BUFFER, 5);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 5);
    EXPECT_EQ(Calls("glBindBuffer"), 3);

    // Each listed target has its own record.
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);
    gl().glBindBuffer(GL_UNIFORM_BUFFER, 5);
    gl().glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 5);
    gl().glBindBuffer(GL_COPY_WRITE_BUFFER, 5);
    EXPECT_EQ(Calls("glBindBuffer"), 7);
    gl().glBindBuffer(GL_COPY_WRITE_BUFFER, 5);
    EXPECT_EQ(Calls("glBindBuffer"), 7);

    // An unlisted target shares the array-buffer record.
    gl().glBindBuffer(GL_COPY_READ_BUFFER, 5);
    EXPECT_EQ(Calls("glBindBuffer"), 7);
    // This bind moves the shared record from 5 to 6, so the array-buffer bind of 6 after it is
    // dropped: 7 + 1 = 8.
    gl().glBindBuffer(GL_COPY_READ_BUFFER, 6);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 6);
    EXPECT_EQ(Calls("glBindBuffer"), 8);
}

TEST_F(ApiOverride, EveryBindThatReachesOpenGLDirtiesTheMatrices)
{
    m_State.transformDirtyFlags = 0;
    gl().glBindBuffer(GL_ARRAY_BUFFER, 3);
    EXPECT_EQ(m_State.transformDirtyFlags, 7u);

    m_State.transformDirtyFlags = 0;
    gl().glBindBuffer(GL_ARRAY_BUFFER, 3);
    EXPECT_EQ(m_State.transformDirtyFlags, 0u) << "a filtered bind";

    // No device state: nothing to mark.
    g_DeviceStateGLES = nullptr;
    // Buffer 4 differs from the recorded 3, so the bind passes the filter and reaches the marking
    // step with a null pointer. The total of 2 counts buffers 3 and 4.
    gl().glBindBuffer(GL_ARRAY_BUFFER, 4);
    EXPECT_EQ(Calls("glBindBuffer"), 2);
}

TEST_F(ApiOverride, AttributePointersAreComparedWithTheBoundArrayBuffer)
{
    const void* offset = reinterpret_cast<const void*>(16);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 9);
    gl().glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 24, offset);
    gl().glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 24, offset);
    EXPECT_EQ(Calls("glVertexAttribPointer"), 1);

    // Any of the six words differs: the call reaches OpenGL.
    gl().glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 24, offset);
    // From the size change above to the buffer change below, each call alters one value and keeps
    // the rest: size, type, normalized flag, stride, pointer, bound buffer. Six calls on top of
    // the first make 7.
    gl().glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_FALSE, 24, offset);
    gl().glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, offset);
    gl().glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28, offset);
    gl().glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28, nullptr);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 10);
    gl().glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28, nullptr);
    EXPECT_EQ(Calls("glVertexAttribPointer"), 7);

    // Deleting the buffer attribute 2 used forgets its record.
    const GLuint deleted = 10;
    gl().glDeleteBuffers(1, &deleted);
    EXPECT_EQ(Calls("glDeleteBuffers"), 1);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 10);
    // Name and arguments equal the last recorded call, so it gets through only because the delete
    // dropped the record.
    gl().glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28, nullptr);
    EXPECT_EQ(Calls("glVertexAttribPointer"), 8);

    // An index past the table is passed through every time.
    gl().glVertexAttribPointer(40, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl().glVertexAttribPointer(40, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    EXPECT_EQ(Calls("glVertexAttribPointer"), 10);
}

TEST_F(ApiOverride, ADeletedBufferNameBindsAgainWhenRecycled)
{
    // OpenGL unbinds a deleted buffer; a driver may hand the name out again at once.
    gl().glBindBuffer(GL_ARRAY_BUFFER, 7);
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 7);
    const GLuint deleted = 7;
    gl().glDeleteBuffers(1, &deleted);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 7);
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 7);
    // Two binds before the delete and two after: the delete has to reset the record of both
    // targets, not just one.
    EXPECT_EQ(Calls("glBindBuffer"), 4);
}

TEST_F(ApiOverride, EnablesAreFilteredUntilTheCachesAreInvalidated)
{
    gl().glEnableVertexAttribArray(1);
    gl().glEnableVertexAttribArray(1);
    EXPECT_EQ(Calls("glEnableVertexAttribArray"), 1);
    gl().glDisableVertexAttribArray(1);
    gl().glDisableVertexAttribArray(1);
    EXPECT_EQ(Calls("glDisableVertexAttribArray"), 1);
    // Enable and disable share one record per attribute, so the disable in between lets this
    // enable through.
    gl().glEnableVertexAttribArray(1);
    EXPECT_EQ(Calls("glEnableVertexAttribArray"), 2);

    // OpenGL may have been changed behind the filters' back.
    GLES_InvalidateApiOverride();
    gl().glEnableVertexAttribArray(1);
    EXPECT_EQ(Calls("glEnableVertexAttribArray"), 3);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 4);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 4);
    gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    GLES_InvalidateApiOverride();
    gl().glBindBuffer(GL_ARRAY_BUFFER, 4);
    gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    EXPECT_EQ(Calls("glBindBuffer"), 2);
    EXPECT_EQ(Calls("glVertexAttribPointer"), 2);
}

TEST_F(ApiOverride, BindingAVertexArrayClearsBindingsAndPointers)
{
    gl().glBindBuffer(GL_ARRAY_BUFFER, 4);
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);
    gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    // The element-array binding and the attribute pointers belong to the vertex array in OpenGL,
    // so the old records say nothing about the new one. The array-buffer record is dropped too,
    // which costs at most one repeated bind.
    gl().glBindVertexArray(1);
    EXPECT_EQ(Calls("glBindVertexArray"), 1);
    gl().glBindBuffer(GL_ARRAY_BUFFER, 4);
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5);
    gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    EXPECT_EQ(Calls("glBindBuffer"), 4);
    EXPECT_EQ(Calls("glVertexAttribPointer"), 2);
}

TEST(ApiOverrideSlots, OnlyFilledSlotsGetAFilter)
{
    glestest::FakeDriver fake;
    GraphicsCaps caps;
    caps.gles.maxAttributes = 4;
    g_GraphicsCapsGLES = &caps.gles;
    // The filters go into a copy, so fake.core keeps the original pointers to compare with.
    CoreFuncGLES table = fake.core;
    table.glBindVertexArray = nullptr;
    gles::internal::InitCoreApiOverride(table);
    // An empty slot has to stay null, or a caller testing for the function would find a filter
    // with nothing behind it.
    EXPECT_EQ(table.glBindVertexArray, nullptr);
    EXPECT_NE(table.glBindBuffer, fake.core.glBindBuffer);
    EXPECT_NE(table.glEnableVertexAttribArray, fake.core.glEnableVertexAttribArray);
    // Untouched slots keep their function.
    EXPECT_EQ(table.glGetString, fake.core.glGetString);
}
}
