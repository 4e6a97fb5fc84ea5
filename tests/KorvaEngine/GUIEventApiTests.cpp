// KorvaEngine.Event over the real engine assembly: a new event's record, PopEvent, the master event the GUI state
// dispatches through, equality and hash; and the "GetRef" error of a style record that is gone.
#include <gtest/gtest.h>

#include <vector>

#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "ObjectModelTestSupport.h"

void GUIStyle_CUSTOM_InitCopy(ScriptingObjectWithIntPtrField<GUIStyle> self, ScriptingObjectWithIntPtrField<GUIStyle> other);

namespace
{
class GUIEventApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        if (GetGUIEventManagerPtr() == nullptr)
        {
            InitGUIEventManager();
            m_StartedQueue = true;
        }
        InitGUIState();
    }
    void TearDown() override
    {
        CleanupGUIState();
        if (m_StartedQueue)
            CleanupGUIEventManager();
        ObjectScriptTest::TearDown();
    }

    static InputEvent& Record(KorvaEngine::Event* event) { return *static_cast<InputEvent*>(event->m_Ptr); }

    bool m_StartedQueue = false;
};
}

TEST_F(GUIEventApiTest, NewEventsAndPopEvent)
{
    KorvaEngine::Event* event = KorvaEngine::Event::New();
    ASSERT_NE(event->m_Ptr, nullptr);
    EXPECT_EQ(event->rawType(), 11);
    EXPECT_EQ(Utf8(event->commandName()), "");
    GetGUIEventManager().ClearEvents();
    EXPECT_FALSE(KorvaEngine::Event::PopEvent(event));
    EXPECT_EQ(event->rawType(), 11);
    InputEvent key;
    key.type = 4;
    key.keycode = 97;
    key.character = 'a';
    GetGUIEventManager().QueueEvent(key);
    EXPECT_TRUE(KorvaEngine::Event::PopEvent(event));
    EXPECT_EQ(event->rawType(), 4);
    EXPECT_EQ(event->keyCode(), 97);
    EXPECT_EQ(event->character(), 'a');
    EXPECT_TRUE(event->isKey());
    EXPECT_FALSE(event->isMouse());
    // The finalizer frees the record; a second clean-up finds none.
    event->Cleanup();
    EXPECT_EQ(event->m_Ptr, nullptr);
    event->Cleanup();
}

TEST_F(GUIEventApiTest, TheEngineDispatchesThroughTheMasterEvent)
{
    InputEvent down;
    down.type = 0;
    down.mousePosition = Vector2f(3, 4);
    GetGUIState().SetEvent(down);
    KorvaEngine::Event* current = KorvaEngine::Event::current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(&GetGUIState().GetEvent(), current->m_Ptr);
    EXPECT_EQ(current->rawType(), 0);
    EXPECT_EQ(current->mousePosition().x, 3.0f);
    // The next dispatch reuses the same event; what the engine writes the script reads.
    down.type = 1;
    GetGUIState().SetEvent(down);
    EXPECT_EQ(KorvaEngine::Event::current(), current);
    GetGUIState().GetEvent().type = 12;
    EXPECT_EQ(current->rawType(), 12);
    // With the GUI disabled a mouse down reads as ignore, its raw type stays.
    GetGUIState().GetEvent().type = 0;
    GetGUIState().m_OnGUIState.m_Enabled = false;
    EXPECT_EQ(current->type(), 11);
    EXPECT_EQ(current->rawType(), 0);
}

TEST_F(GUIEventApiTest, EqualsAndHash)
{
    struct Case
    {
        const char* name;
        int typeA, typeB;
        Vector2f posA, posB;
        int modsA, modsB;
        int keyA, keyB;
        bool equal;
    };
    const Case cases[] = {
        // Moves and drags: outside an OnGUI the clip filter hides downs and ups.
        {"mouse, same position, Caps Lock differs", 2, 2, Vector2f(1, 2), Vector2f(1, 2), 0, 32, 0, 0, true},
        {"mouse, Shift differs", 2, 2, Vector2f(1, 2), Vector2f(1, 2), 0, 1, 0, 0, false},
        {"mouse, positions closer than the epsilon", 3, 3, Vector2f(1, 2), Vector2f(1, 2.000001f), 0, 0, 0, 0, true},
        {"mouse, positions apart", 3, 3, Vector2f(1, 2), Vector2f(1, 2.01f), 0, 0, 0, 0, false},
        {"key events by key code", 4, 4, Vector2f(0, 0), Vector2f(5, 5), 0, 0, 97, 97, true},
        {"key codes differ", 4, 4, Vector2f(0, 0), Vector2f(0, 0), 0, 0, 97, 98, false},
        {"two repaints", 7, 7, Vector2f(0, 0), Vector2f(0, 0), 0, 0, 0, 0, false},
        {"types differ", 2, 3, Vector2f(0, 0), Vector2f(0, 0), 0, 0, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaEngine::Event* a = KorvaEngine::Event::New();
        KorvaEngine::Event* b = KorvaEngine::Event::New();
        Record(a).type = c.typeA;
        Record(b).type = c.typeB;
        Record(a).mousePosition = c.posA;
        Record(b).mousePosition = c.posB;
        Record(a).modifiers = c.modsA;
        Record(b).modifiers = c.modsB;
        Record(a).keycode = (uint16_t)c.keyA;
        Record(b).keycode = (uint16_t)c.keyB;
        EXPECT_EQ(a->Equals(b), c.equal);
        EXPECT_TRUE(a->Equals(a));
        EXPECT_FALSE(a->Equals(nullptr));
        a->Cleanup();
        b->Cleanup();
    }
    KorvaEngine::Event* key = KorvaEngine::Event::New();
    Record(key).type = 4;
    Record(key).keycode = 97;
    Record(key).modifiers = 1;
    EXPECT_EQ(key->GetHashCode(), (97 * 37) | 1);
    Record(key).type = 7;
    EXPECT_EQ(key->GetHashCode(), 37 | 1);
    key->Cleanup();
}

TEST_F(GUIEventApiTest, InitCopyFromAStyleThatIsGoneRaisesGetRef)
{
    struct Object
    {
        alignas(16) unsigned char bytes[kScriptIntPtrFieldOffset + sizeof(void*)] = {};
    } self, other;
    ExpectRaises(
        [&] {
            GUIStyle_CUSTOM_InitCopy(ScriptingObjectWithIntPtrField<GUIStyle>{reinterpret_cast<ScriptingObject*>(self.bytes)},
                                     ScriptingObjectWithIntPtrField<GUIStyle>{reinterpret_cast<ScriptingObject*>(other.bytes)});
        },
        "System.NullReferenceException", "GetRef");
}

TEST_F(GUIEventApiTest, GUIContentTempCacheAndCopy)
{
    using KorvaEngine::GUIContent;
    BrannocString* x = brannoc_string_new(brannoc_domain_get(), "x");
    GUIContent* temp = GUIContent::Temp(x);
    EXPECT_EQ(temp, static_cast<GUIContent*>(*GUIContent::s_Text));
    EXPECT_EQ(temp->m_Text, x);
    EXPECT_EQ(Utf8(temp->m_Tooltip), "");
    EXPECT_EQ(Utf8(GUIContent::none()->m_Text), "");
    EXPECT_EQ(GUIContent::none(), GUIContent::none());

    GUIContent* source = GUIContent::New(brannoc_string_new(brannoc_domain_get(), "Play"));
    source->m_Tooltip = brannoc_string_new(brannoc_domain_get(), "Starts");
    GUIContent* copy = GUIContent::New(source);
    EXPECT_EQ(copy->m_Text, source->m_Text);
    EXPECT_EQ(copy->m_Tooltip, source->m_Tooltip);
    EXPECT_EQ(copy->m_Image, source->m_Image);

    // The engine reads the script content by its field names.
    ::GUIContent native;
    BrannocGUIContentToNative(reinterpret_cast<ScriptingObject*>(copy), native);
    EXPECT_EQ(native.m_Text, UTF16String("Play"));
    EXPECT_EQ(native.m_Tooltip, UTF16String("Starts"));

    GUIContent::ClearStaticCache();
    EXPECT_EQ(static_cast<GUIContent*>(*GUIContent::s_Text)->m_Text, nullptr);
    EXPECT_EQ(static_cast<GUIContent*>(*GUIContent::s_TextImage)->m_Image, nullptr);
}
