// KorvaEngine.Event over the real engine assembly: a new event's record, PopEvent, the master event the GUI state
// dispatches through, equality, hash and text; the script style wrappers over the style records and their lifetime.
#include <gtest/gtest.h>

#include <vector>

#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/Color.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "tests/LogCapture.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "ObjectModelTestSupport.h"

// Checks the script-side event, content and style classes against the engine records they stand
// for. An event or style holds a pointer to its record in m_Ptr, so the tests write on one side
// and read on the other, and compare addresses where both must share a record. The event fixture
// starts the event queue if there is none and sets up the GUI state; the style fixture adds a way
// to force collection. Ownership runs through all of it: cleaning up a script object frees a
// record of its own and clears the pointer, while a wrapper that borrows part of a style must
// leave that style's record alone. The binding declared here is called directly by one test, with
// script objects that have no record.
void GUIStyle_CUSTOM_InitCopy(ScriptingObjectWithIntPtrField<GUIStyle> self, ScriptingObjectWithIntPtrField<GUIStyle> other);

namespace KE = KorvaEngine;

namespace
{
// Starts the event queue only when none is running and stops it only in that case, so a queue that
// was there before the test survives it. The GUI state is made afresh for each test, so changes to
// it need no undoing.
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
        // The GUI state goes before the queue, the reverse of SetUp.
        CleanupGUIState();
        if (m_StartedQueue)
            CleanupGUIEventManager();
        ObjectScriptTest::TearDown();
    }

    // Gives direct access to the event's record, so a test can set fields without script setters.
    // It must not be used after Cleanup, which leaves m_Ptr null.
    static InputEvent& Record(KorvaEngine::Event* event) { return *static_cast<InputEvent*>(event->m_Ptr); }

    bool m_StartedQueue = false;
};
}

TEST_F(GUIEventApiTest, NewEventsAndPopEvent)
{
    KorvaEngine::Event* event = KorvaEngine::Event::New();
    ASSERT_NE(event->m_Ptr, nullptr);
    // A new event starts as type 11, ignore, and not as type 0, which is a mouse down.
    EXPECT_EQ(event->rawType(), 11);
    EXPECT_EQ(Utf8(event->commandName()), "");
    // Emptied first, so that the failed pop does not depend on events queued earlier.
    GetGUIEventManager().ClearEvents();
    EXPECT_FALSE(KorvaEngine::Event::PopEvent(event));
    // A pop that finds nothing leaves the passed event as it was.
    EXPECT_EQ(event->rawType(), 11);
    InputEvent key;
    key.type = 4;
    key.keycode = 97;
    key.character = 'a';
    GetGUIEventManager().QueueEvent(key);
    // The pop fills the event passed in instead of returning a new one, so the type changes from
    // 11 to 4 on the same object.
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
    // Type 0 is a mouse down and type 1, used below, a mouse up.
    down.type = 0;
    down.mousePosition = Vector2f(3, 4);
    GetGUIState().SetEvent(down);
    KorvaEngine::Event* current = KorvaEngine::Event::current();
    ASSERT_NE(current, nullptr);
    // The script event points at the GUI state's own event, not at a copy. That is why the direct
    // write of type 12 further down shows up in the script with no further call.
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
    // type() goes through the GUI state and reports 11, ignore, while rawType() reads the record,
    // which still holds 0.
    GetGUIState().m_OnGUIState.m_Enabled = false;
    EXPECT_EQ(current->type(), 11);
    EXPECT_EQ(current->rawType(), 0);
}

TEST_F(GUIEventApiTest, EqualsAndHash)
{
    // Each row describes two events, a and b. Modifier 1 is Shift and 32 is Caps Lock, the one
    // that the comparison leaves out.
    struct Case
    {
        const char* name;
        int typeA, typeB;
        Vector2f posA, posB;
        int modsA, modsB;
        int keyA, keyB;
        bool equal;
    };
    // The near positions differ by about 0.000001 in y and count as equal; the others differ by
    // 0.01 and do not. Key events ignore position, so (0, 0) and (5, 5) still match on key code
    // 97. Two repaints are unequal even with the same fields.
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
        // The same object equals itself whatever its type, including the repaint whose twin in b
        // does not match.
        EXPECT_TRUE(a->Equals(a));
        EXPECT_FALSE(a->Equals(nullptr));
        a->Cleanup();
        b->Cleanup();
    }
    KorvaEngine::Event* key = KorvaEngine::Event::New();
    Record(key).type = 4;
    Record(key).keycode = 97;
    Record(key).modifiers = 1;
    // A key event hashes its key code: 97 * 37 = 3589, and OR with the Shift bit 1 leaves 3589,
    // which is already odd.
    EXPECT_EQ(key->GetHashCode(), (97 * 37) | 1);
    Record(key).type = 7;
    // The record still holds key code 97, but a repaint does not use it: the hash is the base 37
    // combined with the modifiers.
    EXPECT_EQ(key->GetHashCode(), 37 | 1);
    key->Cleanup();
}

TEST_F(GUIEventApiTest, InitCopyFromAStyleThatIsGoneRaisesGetRef)
{
    // Stands in for a script object: zeroed bytes just long enough to reach the field that holds
    // the native pointer, which therefore reads as null. The alignment keeps that pointer field
    // valid to read after the cast.
    struct Object
    {
        alignas(16) unsigned char bytes[kScriptIntPtrFieldOffset + sizeof(void*)] = {};
    } self, other;
    ExpectRaises(
        [&] {
            // Both styles lack a record, and the binding has to raise before it copies anything.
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
    // Temp hands out the one shared content held in s_Text and does not allocate, so its result is
    // good only for immediate use: another Temp call for a text may overwrite it.
    EXPECT_EQ(temp, static_cast<GUIContent*>(*GUIContent::s_Text));
    // The string is referenced, not copied, so the pointers are equal.
    EXPECT_EQ(temp->m_Text, x);
    EXPECT_EQ(Utf8(temp->m_Tooltip), "");
    EXPECT_EQ(Utf8(GUIContent::none()->m_Text), "");
    EXPECT_EQ(GUIContent::none(), GUIContent::none());

    GUIContent* source = GUIContent::New(brannoc_string_new(brannoc_domain_get(), "Play"));
    source->m_Tooltip = brannoc_string_new(brannoc_domain_get(), "Starts");
    GUIContent* copy = GUIContent::New(source);
    // The copy is shallow: text, tooltip and image are the same objects as in the source.
    EXPECT_EQ(copy->m_Text, source->m_Text);
    EXPECT_EQ(copy->m_Tooltip, source->m_Tooltip);
    EXPECT_EQ(copy->m_Image, source->m_Image);

    // The engine reads the script content by its field names.
    ::GUIContent native;
    // Renaming a script field would break this conversion, since nothing but the name links it to
    // the engine's content.
    BrannocGUIContentToNative(reinterpret_cast<ScriptingObject*>(copy), native);
    EXPECT_EQ(native.m_Text, UTF16String("Play"));
    EXPECT_EQ(native.m_Tooltip, UTF16String("Starts"));

    // Script construction: new GUIContent() and new GUIContent(text).
    GUIContent* made = static_cast<GUIContent*>(brannoc_object_new(brannoc_domain_get(), GUIContent::s_Class));
    // The last argument of the lookup is the parameter count, which is what tells the two
    // constructors apart.
    brannoc_runtime_invoke(brannoc_class_get_method_from_name(GUIContent::s_Class, ".ctor", 0), made, nullptr, nullptr);
    EXPECT_EQ(Utf8(made->m_Text), "");
    EXPECT_EQ(Utf8(made->m_Tooltip), "");
    // A string is a reference type, so the argument array holds the object pointer itself.
    void* textArgs[] = {brannoc_string_new(brannoc_domain_get(), "Hello")};
    brannoc_runtime_invoke(brannoc_class_get_method_from_name(GUIContent::s_Class, ".ctor", 1), made, textArgs, nullptr);
    EXPECT_EQ(Utf8(made->m_Text), "Hello");

    GUIContent::ClearStaticCache();
    // Clearing sets the field to null, not to an empty string, so the shared content no longer
    // keeps the last text alive.
    EXPECT_EQ(static_cast<GUIContent*>(*GUIContent::s_Text)->m_Text, nullptr);
    EXPECT_EQ(static_cast<GUIContent*>(*GUIContent::s_TextImage)->m_Image, nullptr);
}

TEST_F(GUIEventApiTest, ToStringNamesTypesModifiersAndKeyCodes)
{
    // Only the fields that matter for a row's type show up in its text. A null command means that
    // none is set on the record.
    struct Case
    {
        const char* name;
        int type;
        uint16_t character;
        int modifiers;
        int keyCode;
        Vector2f position;
        const char* command;
        const char* text;
    };
    // A character prints as its number, so 'a' gives 97, and a zero character prints as a
    // backslash and a 0. Modifiers 2 | 32 are joined as Control, CapsLock. Key code 600 has no
    // name and falls back to its number, and positions are printed with one decimal.
    const Case cases[] = {
        {"key without a character", 4, 0, 0, 273, Vector2f(0, 0), nullptr,
         "Event:KeyDown   Character:\\0   Modifiers:0   KeyCode:UpArrow"},
        {"key with a character", 5, 'a', 1, 97, Vector2f(0, 0), nullptr,
         "Event:KeyUp   Character:97   Modifiers:Shift   KeyCode:A"},
        {"modifiers join, unknown key code prints its number", 4, 0, 2 | 32, 600, Vector2f(0, 0), nullptr,
         "Event:KeyDown   Character:\\0   Modifiers:Control, CapsLock   KeyCode:600"},
        {"mouse move", 2, 0, 4, 0, Vector2f(1.5f, 2), nullptr, "Event: MouseMove   Position: (1.5, 2.0) Modifiers: Alt"},
        {"validate command", 13, 0, 0, 0, Vector2f(0, 0), "Copy", "Event: ValidateCommand  \"Copy\""},
        {"execute command", 14, 0, 0, 0, Vector2f(0, 0), "Paste", "Event: ExecuteCommand  \"Paste\""},
        {"repaint", 7, 0, 1, 0, Vector2f(0, 0), nullptr, "Repaint"},
        {"layout", 8, 0, 0, 0, Vector2f(0, 0), nullptr, "Layout"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaEngine::Event* event = KorvaEngine::Event::New();
        Record(event).type = c.type;
        Record(event).character = c.character;
        Record(event).modifiers = c.modifiers;
        Record(event).keycode = (uint16_t)c.keyCode;
        Record(event).mousePosition = c.position;
        // The command is set through the record's own setter, not by assigning a field.
        if (c.command != nullptr)
            Record(event).SetCommandString(c.command);
        EXPECT_EQ(Utf8(event->ToString()), c.text);
        event->Cleanup();
    }
}

namespace
{
// Adds what the lifetime tests need: a forced collection that is not misled by old stack contents,
// and direct access to a style's record.
class GUIStyleWrapperTest : public GUIEventApiTest
{
protected:
    // The collector scans the stack conservatively: clear what dead frames left there first.
    __attribute__((noinline)) static void GUIStyleScrubStack()
    {
        // Volatile, so that the compiler cannot drop writes to an array that is never read. The
        // function is kept out of line so that its 64 KB lie over the area that earlier calls
        // used.
        volatile char area[64 * 1024];
        for (size_t i = 0; i < sizeof(area); ++i)
            area[i] = 0;
    }
    static void GUIStyleDrainCollector()
    {
        GUIStyleScrubStack();
        // Collecting only finds the dead objects; their finalizers run in the separate call. The
        // rounds repeat because an object with a finalizer can outlast the collection that found
        // it, and may release others.
        for (int i = 0; i < 3; ++i)
        {
            brannoc_gc_collect(brannoc_gc_max_generation());
            scripting_gc_invoke_finalizers();
        }
    }
    static ::GUIStyle& StyleRecord(KorvaEngine::GUIStyle* style) { return *static_cast<::GUIStyle*>(style->m_Ptr); }
};
}

TEST_F(GUIStyleWrapperTest, WrappersWriteTheStyleRecord)
{
    KE::GUIStyle* style = KE::GUIStyle::New();
    ASSERT_NE(style->m_Ptr, nullptr);
    // Cached: the same wrapper each time, referencing the style's own record.
    EXPECT_EQ(style->normal(), style->normal());
    EXPECT_EQ(style->normal()->m_SourceStyle, style);
    // The wrapper points into the middle of the style's record, so it is valid only as long as
    // that record is. m_SourceStyle names the style it borrows from.
    EXPECT_EQ(style->normal()->m_Ptr, &StyleRecord(style).m_Normal);
    EXPECT_EQ(style->padding()->m_Ptr, &StyleRecord(style).m_Padding);
    style->normal()->set_textColor(KE::Color(1, 1, 1, 1));
    EXPECT_EQ(StyleRecord(style).m_Normal.m_TextColor, ColorRGBAf(1, 1, 1, 1));
    style->margin()->set_left(7);
    EXPECT_EQ(StyleRecord(style).m_Margin.left, 7);
    style->padding()->set_top(3);
    EXPECT_EQ(StyleRecord(style).m_Padding.top, 3);

    // set_margin copies the values; the given offset stays its own.
    KE::RectOffset* offset = KE::RectOffset::New(2, 3, 4, 5);
    // No source style means that the offset owns its record and must free it.
    EXPECT_EQ(offset->m_SourceStyle, nullptr);
    style->set_margin(offset);
    offset->set_left(40);
    // Still 2 although the offset now has 40, so the style holds values and not a link to the
    // offset.
    EXPECT_EQ(StyleRecord(style).m_Margin.left, 2);
    EXPECT_EQ(style->margin()->bottom(), 5);
    // Left plus right, 40 + 3, and below it top plus bottom, 4 + 5.
    EXPECT_EQ(offset->horizontal(), 43);
    EXPECT_EQ(offset->vertical(), 9);
    // Remove shrinks the rectangle by its borders: x is 10 + 2 = 12, y is 20 + 4 = 24, the width
    // 100 - 2 - 3 = 95 and the height 50 - 4 - 5 = 41.
    const KE::Rect removed = KE::RectOffset::New(2, 3, 4, 5)->Remove(KE::Rect(10, 20, 100, 50));
    EXPECT_EQ(removed.m_XMin, 12);
    EXPECT_EQ(removed.m_YMin, 24);
    EXPECT_EQ(removed.m_Width, 95);
    EXPECT_EQ(removed.m_Height, 41);

    // An owned state: no background, opaque black text.
    KE::GUIStyleState* state = KE::GUIStyleState::New();
    EXPECT_EQ(state->m_SourceStyle, nullptr);
    EXPECT_EQ(state->m_Background, nullptr);
    const KE::Color black = state->textColor();
    EXPECT_EQ(black.r, 0);
    EXPECT_EQ(black.a, 1);

    // The copy has its own record and its own wrappers.
    style->set_name(brannoc::NewString("box"));
    KE::GUIStyle* copy = KE::GUIStyle::New(style);
    EXPECT_NE(copy->m_Ptr, style->m_Ptr);
    EXPECT_EQ(Utf8(copy->name()), "box");
    EXPECT_NE(copy->normal(), style->normal());
    // The source was given white text earlier and a new state has black, so a green of 1 shows
    // that the copy took over the values.
    EXPECT_EQ(copy->normal()->textColor().g, 1);

    EXPECT_EQ(Utf8(style->ToString()), "GUIStyle 'box'");
    EXPECT_EQ(Utf8(offset->ToString()), "RectOffset (l:40 r:3 t:4 b:5)");
    EXPECT_EQ(KE::GUIStyle::none(), KE::GUIStyle::none());
    EXPECT_TRUE(KE::GUIStyle::showKeyboardFocus);
}

TEST_F(GUIStyleWrapperTest, HeightDependsOnWidthAndNullContentIsAnError)
{
    // The height depends on the width only when text wraps, no fixed height is set and the style
    // shows text. Zero means no fixed height; image position 2 is image only, and 3 is image above
    // the text.
    struct Case
    {
        const char* name;
        float fixedHeight;
        bool wordWrap;
        int imagePosition;
        bool depends;
    };
    const Case cases[] = {
        {"word wrap, no fixed height", 0, true, 0, true},
        {"fixed height", 20, true, 0, false},
        {"no word wrap", 0, false, 0, false},
        {"image only", 0, true, 2, false},
        {"image above", 0, true, 3, true},
    };
    KE::GUIStyle* style = KE::GUIStyle::New();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        style->set_fixedHeight(c.fixedHeight);
        style->set_wordWrap(c.wordWrap);
        // Written straight to the record, unlike the two settings above, which go through the
        // script setters.
        StyleRecord(style).m_ImagePosition = c.imagePosition;
        EXPECT_EQ(style->isHeightDependantOnWidth(), c.depends);
    }
    LogCapture log;
    // Null content is reported as a logged error and does not raise.
    style->Draw(KE::Rect(0, 0, 10, 10), nullptr, 0);
    EXPECT_TRUE(log.HasError("Style.Draw may not be called with GUIContent that is null."));
    // A style whose record is gone raises from its bindings; a second clean-up finds nothing to free.
    KE::GUIStyle::Finalize(style);
    EXPECT_EQ(style->m_Ptr, nullptr);
    ExpectRaises([&] { style->set_wordWrap(true); }, "System.NullReferenceException", "GetRef");
    KE::GUIStyle::Finalize(style);
}

namespace
{
// Handles of a style and of wrappers dropped at once: the style's state and margin, an owned offset and state.
struct GUIStyleWrapperHandles
{
    // The style's handle is strong and keeps it alive; the other four are weak and read as null
    // once their wrapper has been collected.
    uint32_t style, state, margin, ownedOffset, ownedState;
};

// In its own frame, so that the collector finds no stale pointer to the dropped wrappers on the test's stack.
__attribute__((noinline)) GUIStyleWrapperHandles GUIStyleWrappersDropped()
{
    GUIStyleWrapperHandles handles;
    KE::GUIStyle* style = KE::GUIStyle::New();
    handles.style = brannoc_gchandle_new(style, 0);
    // Written through wrappers that are about to be dropped. The values live in the style's record
    // and are read back after the collection.
    style->normal()->set_textColor(KE::Color(0, 1, 0, 1));
    style->margin()->set_right(6);
    // A weak handle does not keep its target alive, so it can show whether the wrapper was
    // collected.
    handles.state = brannoc_gchandle_new_weakref(style->normal(), 0);
    handles.margin = brannoc_gchandle_new_weakref(style->margin(), 0);
    handles.ownedOffset = brannoc_gchandle_new_weakref(KE::RectOffset::New(1, 2, 3, 4), 0);
    handles.ownedState = brannoc_gchandle_new_weakref(KE::GUIStyleState::New(), 0);
    // The style caches its wrappers in these fields. Without clearing them the style, which stays
    // alive, would keep both wrappers reachable and they would never be collected.
    style->m_Normal = nullptr;
    style->m_Margin = nullptr;
    return handles;
}
}

TEST_F(GUIStyleWrapperTest, WrappersFreeOnlyWhatTheyOwn)
{
    // Collected wrappers of the style leave its record as it was; owned records are freed once (the sanitizer
    // build sees a double free or a leak).
    const GUIStyleWrapperHandles handles = GUIStyleWrappersDropped();
    GUIStyleDrainCollector();
    // These four checks come first: the values read below prove something only if the finalizers
    // have had their chance to touch the record.
    EXPECT_EQ(brannoc_gchandle_get_target(handles.state), nullptr);
    EXPECT_EQ(brannoc_gchandle_get_target(handles.margin), nullptr);
    EXPECT_EQ(brannoc_gchandle_get_target(handles.ownedOffset), nullptr);
    EXPECT_EQ(brannoc_gchandle_get_target(handles.ownedState), nullptr);
    KE::GUIStyle* style = static_cast<KE::GUIStyle*>(brannoc_gchandle_get_target(handles.style));
    ASSERT_NE(style, nullptr);
    // The cached wrapper was dropped, so this call makes a new one over the same record. Green is
    // still 1, so collecting the old wrapper did not free or reset that record.
    EXPECT_EQ(style->normal()->textColor().g, 1);
    EXPECT_EQ(style->margin()->right(), 6);
    // The weak handles take up table entries too and have to be freed. Freeing the style's strong
    // handle lets the style itself be collected.
    for (uint32_t handle : {handles.state, handles.margin, handles.ownedOffset, handles.ownedState, handles.style})
        brannoc_gchandle_free(handle);
}
