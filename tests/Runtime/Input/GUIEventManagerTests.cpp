/*
 * Checks the input event record and the queue that holds events until something reads them. The
 * record tests stand alone and centre on who owns the command string, since each copy must have
 * its own. The queue tests share one global queue, emptied before and after each test, and follow
 * events from QueueEvent through indexed access or removal to PopEvent, oldest first. The last
 * test destroys the queue and has to make it again for whatever runs afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Input/GUIEventManager.h"

namespace
{
// The x position serves as a tag by which tests recognise an event after the queue has moved it. A
// null command leaves the event without a string.
InputEvent MakeEvent(int type, float x = 0.0f, const char* command = nullptr)
{
    InputEvent event;
    event.type = type;
    event.mousePosition = Vector2f(x, 0.0f);
    event.SetCommandString(command);
    return event;
}

class GUIEventManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime's start-up made the queue.
        ASSERT_NE(GetGUIEventManagerPtr(), nullptr);
        GetGUIEventManager().ClearEvents();
    }
    void TearDown() override { GetGUIEventManager().ClearEvents(); }
    GUIEventManager& Queue() { return GetGUIEventManager(); }
};
}

TEST(InputEventTest, FreshEventAndInit)
{
    InputEvent event;
    EXPECT_EQ(event.type, InputEvent::kIgnore);
    EXPECT_EQ(event.commandString, nullptr);
    event.type = 3;
    event.button = 1;
    event.pressure = 1.0f;
    event.clickCount = 2;
    event.keycode = 13;
    // Init must undo every field dirtied above, not just the type.
    event.Init();
    EXPECT_EQ(event.type, 11);
    EXPECT_EQ(event.button, 0);
    EXPECT_EQ(event.pressure, 0.0f);
    EXPECT_EQ(event.clickCount, 0);
    EXPECT_EQ(event.keycode, 0);
}

TEST(InputEventTest, CopiesOwnTheirCommandString)
{
    InputEvent original = MakeEvent(InputEvent::kMouseDown, 4.0f, "Copy");
    original.modifiers = 5;
    original.character = 'c';
    {
        // The inner scope destroys the copy, so the check after it fails if both events shared one
        // string.
        InputEvent copy(original);
        EXPECT_NE(copy.commandString, original.commandString);
        EXPECT_STREQ(copy.commandString, "Copy");
        EXPECT_EQ(copy.modifiers, 5);
        EXPECT_EQ(copy.character, 'c');
        EXPECT_EQ(copy.mousePosition.x, 4.0f);
    }
    EXPECT_STREQ(original.commandString, "Copy");

    InputEvent target = MakeEvent(InputEvent::kMouseUp, 0.0f, "Old");
    target = original;
    EXPECT_STREQ(target.commandString, "Copy");
    EXPECT_NE(target.commandString, original.commandString);
    // Self-assignment must not free the string before copying from it.
    target = target;
    EXPECT_STREQ(target.commandString, "Copy");

    InputEvent empty;
    target = empty;
    EXPECT_EQ(target.commandString, nullptr);
    EXPECT_EQ(target.type, InputEvent::kIgnore);
}

TEST_F(GUIEventManagerTest, IgnoreAndType16AreDropped)
{
    // Of the 17 types from 0 to 16, two are refused, 11 and 16, which leaves 15.
    for (int type = 0; type <= 16; ++type)
        Queue().QueueEvent(MakeEvent(type));
    ASSERT_EQ(Queue().GetEventCount(), 15u);
    for (size_t i = 0; i < Queue().GetEventCount(); ++i)
    {
        EXPECT_NE(Queue().GetEventAtIndex(i).type, 11);
        EXPECT_NE(Queue().GetEventAtIndex(i).type, 16);
    }
}

TEST_F(GUIEventManagerTest, RemovingFromTheHighestPositionDownKeepsOrder)
{
    for (int i = 0; i < 6; ++i)
        Queue().QueueEvent(MakeEvent(InputEvent::kMouseDown, (float)i));
    // Removing index 4 first leaves 0, 1, 2, 3, 5, and index 1 is still x = 1. In ascending order
    // the first removal would shift the rest, and index 4 would then hit x = 5.
    Queue().RemoveEventAtIndex(4);
    Queue().RemoveEventAtIndex(1);
    ASSERT_EQ(Queue().GetEventCount(), 4u);
    const float expected[] = {0.0f, 2.0f, 3.0f, 5.0f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Queue().GetEventAtIndex(i).mousePosition.x, expected[i]);
}

TEST_F(GUIEventManagerTest, PopTakesTheOldestAndLeavesTheRecordWhenEmpty)
{
    InputEvent record = MakeEvent(InputEvent::kMouseDrag, 9.0f, "Keep");
    EXPECT_FALSE(Queue().PopEvent(record));
    EXPECT_EQ(record.type, InputEvent::kMouseDrag);
    EXPECT_STREQ(record.commandString, "Keep");

    Queue().QueueEvent(MakeEvent(InputEvent::kMouseDown, 1.0f, "First"));
    Queue().QueueEvent(MakeEvent(InputEvent::kMouseUp, 2.0f));
    ASSERT_TRUE(Queue().PopEvent(record));
    EXPECT_EQ(record.type, InputEvent::kMouseDown);
    EXPECT_STREQ(record.commandString, "First");
    // The record still holds "First" here, so popping an event without a command must clear it.
    ASSERT_TRUE(Queue().PopEvent(record));
    EXPECT_EQ(record.type, InputEvent::kMouseUp);
    EXPECT_EQ(record.commandString, nullptr);
    EXPECT_EQ(Queue().GetEventCount(), 0u);
}

TEST_F(GUIEventManagerTest, QueuedCopiesOutliveTheCallersEvent)
{
    {
        InputEvent event = MakeEvent(InputEvent::kMouseDown, 1.0f, "Queued");
        Queue().QueueEvent(event);
    }
    ASSERT_EQ(Queue().GetEventCount(), 1u);
    EXPECT_STREQ(Queue().GetEventAtIndex(0).commandString, "Queued");
    // The frame end empties the queue whether or not anything read it.
    Queue().ClearEvents();
    EXPECT_EQ(Queue().GetEventCount(), 0u);
}

TEST_F(GUIEventManagerTest, CleanupDestroysAndInitRecreates)
{
    EXPECT_EQ(kMemInput, 31); // the queue's allocator names its label by number
    Queue().QueueEvent(MakeEvent(InputEvent::kMouseDown, 1.0f, "Gone"));
    CleanupGUIEventManager();
    EXPECT_EQ(GetGUIEventManagerPtr(), nullptr);
    // Queue() must not be called between the two steps, as there is no manager to refer to.
    InitGUIEventManager();
    ASSERT_NE(GetGUIEventManagerPtr(), nullptr);
    EXPECT_EQ(Queue().GetEventCount(), 0u);
}
