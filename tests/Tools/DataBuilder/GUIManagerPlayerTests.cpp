// The GUI manager in a whole player: behaviours with OnGUI, loaded from data, receive queued events and repaints
// in depth order after a layout pass; used events leave the queue, Tab moves focus, and an OnGUI that throws is
// logged while the dispatch goes on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIControls.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// Used both to register the assembly and to list it in the main data, so the two uses can't drift
// apart.
const char kGUIProbeAssembly[] = "GUIProbe.dll";

// What a probe does in OnGUI after logging the pass. The value travels as an int32 field in the
// scene data.
enum GUIProbeMode
{
    kGUIProbeButton = 0,
    kGUIProbeThrow = 1,
    kGUIProbeFocusable = 2
};

// Scene data fills the fields by name; the tests also write them in the live script object, and
// the next OnGUI call sees the change.
struct GUIProbe : KE::DizeVevozidez
{
    int32_t index;
    int32_t depth; // 0: keep the depth OnGUI starts with
    int32_t mode;

    static BrannocClass* s_Class;
};
BrannocClass* GUIProbe::s_Class = nullptr;

// One entry per OnGUI call as "index:event type", such as "0:8" for probe 0 in a layout pass, and
// "index:clicked" when the button reports a click.
std::vector<std::string>& GUIProbeLog()
{
    static std::vector<std::string> log;
    return log;
}

// Buttons stand 200 apart and are 100 wide, so they never overlap: button 0 covers x 10 to 110,
// button 1 covers x 210 to 310, both y 10 to 50. A mouse event thus hits one probe at most.
Rectf GUIProbeButtonRect(int index)
{
    return Rectf(10.0f + 200.0f * (float)index, 10.0f, 100.0f, 40.0f);
}

BrannocObject* GUIProbeOnGUI(BrannocObject* self, void**)
{
    GUIProbe* probe = static_cast<GUIProbe*>(self);
    GUIState& state = GetGUIState();
    const std::string name = std::to_string(probe->index);
    // Logged before anything else, so that a throwing pass is still recorded and the type is the
    // one the probe received, not what a button may leave after using the event.
    GUIProbeLog().push_back(name + ":" + std::to_string(state.GetEvent().type));
    // Written in layout passes too. The manager can therefore order the event pass by a depth that
    // changed just before the same dispatch, which DispatchOrderByDepth relies on.
    if (probe->depth != 0)
        state.m_OnGUIState.m_Depth = probe->depth;
    if (probe->mode == kGUIProbeThrow)
        brannoc::RaiseNew("System", "InvalidOperationException", "probe failed");
    // Asks for three keyboard controls and uses no event, so a key goes on to the next probe. The
    // order of the calls is the order in which Tab visits them.
    if (probe->mode == kGUIProbeFocusable)
    {
        for (int i = 0; i < 3; ++i)
            state.GetControlID(700 + i, FocusType::Keyboard);
        return nullptr;
    }
    static GUIStyle style;
    GUIContent content;
    // True only in the pass that completes a click, so "clicked" follows the entry of the mouse
    // up, not the mouse down.
    if (IMGUI::GUIButton(state, GUIProbeButtonRect(probe->index), content, style))
        GUIProbeLog().push_back(name + ":clicked");
    return nullptr;
}

void RegisterGUIProbeAssembly(BrannocImage* image)
{
    GUIProbe::s_Class = brannoc::DefineClass(
        image, {.name = "GUIProbe", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(GUIProbe)});
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The pairs form one initializer list, so they must share a type: all three members are
    // int32_t. A field of another type needs its own AddField call.
    for (auto field : {std::make_pair("index", &GUIProbe::index), std::make_pair("depth", &GUIProbe::depth),
                       std::make_pair("mode", &GUIProbe::mode)})
        brannoc::AddField(GUIProbe::s_Class, {.name = field.first, .type = brannoc_class_get_type(core.Int32),
                                              .offset = brannoc::FieldOffset(field.second)});
    brannoc::AddMethod(GUIProbe::s_Class, {.name = "OnGUI", .thunk = &GUIProbeOnGUI});
}

std::vector<int>& GUIProbeLoggedObjects()
{
    static std::vector<int> objects;
    return objects;
}
// Keeps only the instance ID of the object an entry is about, enough to tell which behaviour was
// blamed. The hook is a plain function pointer, hence the static list.
void GUIProbeRecordEntry(const char*, int, const char*, int, int, int instanceID, int, DebugStringToFileEntryCallback)
{
    GUIProbeLoggedObjects().push_back(instanceID);
}

// The position of a spec in the vector becomes the probe's index.
struct GUIProbeSpec
{
    int depth;
    int mode;
};

// Each test calls StartWithProbes once, then drives the GUI manager directly or through the event
// queue and reads the log.
class GUIManagerPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        StartBuilderScriptRuntime();
        // Registered after the script runtime has started and before StartWithProbes lists the
        // assembly in the data.
        brannoc::RegisterAssembly(kGUIProbeAssembly, &RegisterGUIProbeAssembly);
        // The log is static and outlives a test, so entries of an earlier one are dropped.
        GUIProbeLog().clear();
    }

    void TearDown() override
    {
        // A test that never got its player running has no runtime to clean up.
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // Starts a player over a scene with one probe per spec, in registration order.
    void StartWithProbes(const std::vector<GUIProbeSpec>& specs)
    {
        // The order matters: the shared file gets the scripts before its preload table is written,
        // and the probes are added to the main data last, once the scripts exist.
        PrepareBuiltRuntimeWithFiles([&](DataBuilder& builder, BuiltFile& mainData) {
            builttest::ListScriptAssembly(mainData, kGUIProbeAssembly);
            BuiltFile& shared = AddSharedAssetsFile(builder, 0);
            ASSERT_TRUE(BuildGameScripts(mainData, shared));
            // The cast takes object 0 of the shared file to be its PreloadData without checking.
            BuildPreloadData(shared, *static_cast<PreloadData*>(shared.GetObjects()[0].object));
            for (size_t i = 0; i < specs.size(); ++i)
            {
                const std::string name = "Probe" + std::to_string(i);
                Korva::GameObject& holder = BuildGameObject(mainData, name.c_str(), nullptr);
                // Class and field names have to match those given in RegisterGUIProbeAssembly.
                ASSERT_NE(nullptr, AddScriptComponent(mainData, holder, "GUIProbe",
                                                      {{"index", (int)i},
                                                       {"depth", specs[i].depth},
                                                       {"mode", specs[i].mode}}));
            }
        });
        ASSERT_TRUE(StartPlayer());
        m_Probes.clear();
        std::vector<Object*> behaviours;
        // The order of the found objects isn't relied on: each is filed under the index its script
        // instance carries.
        Object::FindObjectsOfType(ClassID(DizeVevozidez), &behaviours, false);
        m_Probes.resize(specs.size(), nullptr);
        for (Object* object : behaviours)
        {
            DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(object);
            GUIProbe* probe = reinterpret_cast<GUIProbe*>(behaviour->GetInstance());
            // The cast to size_t turns a negative index into a huge one, so this single comparison
            // rejects both ends.
            if (probe != nullptr && (size_t)probe->index < m_Probes.size())
                m_Probes[(size_t)probe->index] = behaviour;
        }
        // A spec whose behaviour wasn't found leaves a null entry, caught here because the tests
        // use m_Probes without checking.
        for (DizeVevozidez* probe : m_Probes)
            ASSERT_NE(probe, nullptr);
        // Drops whatever OnGUI logged while the player started, so the tests see only the passes
        // they cause.
        GUIProbeLog().clear();
    }

    // The types used here: 0 mouse down, 1 mouse up, 2 mouse move, 4 key down, 7 repaint, 8
    // layout.
    static InputEvent Event(int type, const Vector2f& mouse = Vector2f(0, 0), uint16_t character = 0,
                            int modifiers = 0)
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = mouse;
        event.character = character;
        event.modifiers = modifiers;
        return event;
    }

    // The log entries of one probe, and the order of the probes' non-layout calls.
    static std::vector<std::string> Of(const std::string& probe)
    {
        std::vector<std::string> entries;
        // The colon belongs to the compared prefix, so probe "1" doesn't pick up entries of a
        // probe "10". "0:clicked" comes back as "clicked".
        for (const std::string& entry : GUIProbeLog())
            if (entry.compare(0, probe.size() + 1, probe + ":") == 0)
                entries.push_back(entry.substr(probe.size() + 1));
        return entries;
    }
    // Keeps the "clicked" entries too, since only those holding ":8" are left out.
    static std::vector<std::string> NonLayout()
    {
        std::vector<std::string> entries;
        for (const std::string& entry : GUIProbeLog())
            if (entry.find(":8") == std::string::npos)
                entries.push_back(entry);
        return entries;
    }

    // Entry i is the behaviour whose script index is i. The player owns the objects.
    std::vector<DizeVevozidez*> m_Probes;
};
}

TEST_F(GUIManagerPlayerTest, QueuedClickOnTheFirstButton)
{
    StartWithProbes({{0, kGUIProbeButton}, {0, kGUIProbeButton}});
    GUIEventManager& queue = GetGUIEventManager();
    queue.ClearEvents();
    // Inside button 0 and left of button 1, which starts at x 210.
    const Vector2f onFirst(50, 30);
    queue.QueueEvent(Event(0, onFirst));
    queue.QueueEvent(Event(1, onFirst));
    queue.QueueEvent(Event(4, Vector2f(0, 0), 'a'));
    GetGUIManager().SendQueuedEvents();

    // Each probe sees a layout event before every other event; the first takes the down and the up.
    EXPECT_EQ(Of("0"), (std::vector<std::string>{"8", "0", "8", "1", "clicked", "8", "4"}));
    // Three layout passes but only the key: the first probe used both mouse events, yet the layout
    // pass before each still reached this one.
    EXPECT_EQ(Of("1"), (std::vector<std::string>{"8", "8", "8", "4"}));
    // Used events left the queue; the unused key event stays for the script side.
    ASSERT_EQ(queue.GetEventCount(), 1u);
    InputEvent left;
    EXPECT_TRUE(queue.PopEvent(left));
    EXPECT_EQ(left.type, 4);
    EXPECT_EQ(left.character, 'a');
    // What the player loop hands to the script-side mouse events.
    EXPECT_TRUE(GetGUIManager().GetMouseUsed());
    // The newest queued event is kept for repaints.
    EXPECT_EQ(GetGUIManager().GetLastInputEvent().type, 4);
    // The mouse up released the control that the mouse down had made hot.
    EXPECT_EQ(GetGUIState().GetHotControl(), 0);
}

// Input visits the lowest depth first and the repaint runs in reverse, so the probe that gets
// input first is painted last, on top. With depths 5 and -1, the key goes to probe 1 then 0, and
// the repaint to 0 then 1.
TEST_F(GUIManagerPlayerTest, DispatchOrderByDepth)
{
    struct Case
    {
        const char* name;
        std::vector<GUIProbeSpec> probes;
        std::vector<std::string> input, repaint;
    };
    const std::vector<Case> cases = {
        {"depths 5 and -1", {{5, kGUIProbeFocusable}, {-1, kGUIProbeFocusable}}, {"1:4", "0:4"}, {"0:7", "1:7"}},
        {"all at depth 1", {{0, kGUIProbeFocusable}, {0, kGUIProbeFocusable}, {0, kGUIProbeFocusable}},
         {"0:4", "1:4", "2:4"},
         {"2:7", "1:7", "0:7"}},
        {"equal depths keep registration order", {{3, kGUIProbeFocusable}, {3, kGUIProbeFocusable}},
         {"0:4", "1:4"},
         {"1:7", "0:7"}},
    };
    // One player per case would restart the runtime: the cases share one and change the probes' depths.
    StartWithProbes({{0, kGUIProbeFocusable}, {0, kGUIProbeFocusable}, {0, kGUIProbeFocusable}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A case with two probes disables the third; the next case with three enables it again.
        // Depths are set for every probe, so nothing carries over from the case before.
        for (size_t i = 0; i < m_Probes.size(); ++i)
        {
            GUIProbe* probe = reinterpret_cast<GUIProbe*>(m_Probes[i]->GetInstance());
            const bool present = i < c.probes.size();
            probe->depth = present ? c.probes[i].depth : 0;
            m_Probes[i]->SetEnabled(present);
        }
        GUIProbeLog().clear();
        // The focusable probes don't use a character key, so it reaches all of them and the log
        // shows the full order.
        InputEvent key = Event(4, Vector2f(0, 0), 'a');
        GetGUIManager().DoGUIEvent(key, true);
        EXPECT_EQ(NonLayout(), c.input);
        GUIProbeLog().clear();
        GetGUIManager().Repaint();
        EXPECT_EQ(NonLayout(), c.repaint);
    }
}

TEST_F(GUIManagerPlayerTest, ABehaviourWithoutLayoutRunsFirstAndSeesNoLayoutEvent)
{
    StartWithProbes({{0, kGUIProbeFocusable}, {0, kGUIProbeFocusable}});
    // Without layout the probe loses its type 8 pass and moves ahead of the others, even of their
    // layout passes. It stays first in the repaint as well, where the order is otherwise reversed.
    m_Probes[1]->SetUseGUILayout(false);
    InputEvent key = Event(4, Vector2f(0, 0), 'a');
    GetGUIManager().DoGUIEvent(key, true);
    EXPECT_EQ(GUIProbeLog(), (std::vector<std::string>{"1:4", "0:8", "0:4"}));
    GUIProbeLog().clear();
    GetGUIManager().Repaint();
    EXPECT_EQ(GUIProbeLog(), (std::vector<std::string>{"1:7", "0:8", "0:7"}));
}

TEST_F(GUIManagerPlayerTest, TabAndShiftTabCycleThroughEveryScriptInSortedOrder)
{
    StartWithProbes({{0, kGUIProbeFocusable}, {0, kGUIProbeFocusable}});
    // The characters of the key events: steps 0 to 3 send Tab, steps 4 to 6 send back tab with
    // Shift.
    const int tab = 9, backTab = 25;
    std::vector<int> focus;
    for (int step = 0; step < 7; ++step)
    {
        InputEvent key = Event(4, Vector2f(0, 0), step < 4 ? tab : backTab, step < 4 ? 0 : InputEvent::kShift);
        GetGUIManager().DoGUIEvent(key, true);
        focus.push_back(GetGUIManager().GetKeyboardState().m_KeyboardControl);
    }
    // Read from each behaviour's own list, since the expected values are the IDs the GUI gave out
    // and not the hints 700 to 702 passed in.
    const IDList& first = m_Probes[0]->GetObjectGUIState()->m_IDList;
    const IDList& second = m_Probes[1]->GetObjectGUIState()->m_IDList;
    // Still three after seven events with their layout passes: the same controls get their old IDs
    // back instead of new ones.
    ASSERT_EQ(first.GetIDs().size(), 3u);
    ASSERT_EQ(second.GetIDs().size(), 3u);
    auto a = [&](int i) { return first.GetIDs()[i].controlID; };
    auto b = [&](int i) { return second.GetIDs()[i].controlID; };
    // Four steps forward go through the first probe's three controls and on to the second's first;
    // three steps back return to the very first.
    EXPECT_EQ(focus, (std::vector<int>{a(0), a(1), a(2), b(0), a(2), a(1), a(0)}));
}

TEST_F(GUIManagerPlayerTest, AThrowingOnGUIIsLoggedAndTheDispatchGoesOn)
{
    StartWithProbes({{0, kGUIProbeThrow}, {0, kGUIProbeButton}});
    GUIEventManager& queue = GetGUIEventManager();
    queue.ClearEvents();
    // On the second probe's button, which covers x 210 to 310, so the event has to get past the
    // throwing probe to be used.
    queue.QueueEvent(Event(0, Vector2f(250, 30)));
    GUIProbeLoggedObjects().clear();
    // Hooked only around the dispatch, so that entries logged elsewhere aren't recorded.
    SetLogFullEntryHook(&GUIProbeRecordEntry);
    GetGUIManager().SendQueuedEvents();
    SetLogFullEntryHook(nullptr);
    EXPECT_EQ(NonLayout(), (std::vector<std::string>{"0:0", "1:0"}));
    // The first probe throws in its layout pass too, so it may be logged more than once; one entry
    // naming it is enough.
    bool logged = false;
    for (int id : GUIProbeLoggedObjects())
        logged |= id == m_Probes[0]->GetInstanceID();
    EXPECT_TRUE(logged);
    // The second probe's button took the down.
    EXPECT_EQ(queue.GetEventCount(), 0u);
    EXPECT_NE(GetGUIState().GetHotControl(), 0);
    // The down had no matching up, so the button is still hot. Reset by hand to keep that out of
    // later tests.
    GetEternalGUIState()->m_HotControl = 0;
}

TEST_F(GUIManagerPlayerTest, AnUnusedDownClearsKeyboardFocusAnUnusedUpDoesNot)
{
    StartWithProbes({{0, kGUIProbeButton}});
    GUIKeyboardState& keyboard = GetGUIManager().GetKeyboardState();
    // Set by hand, so any change to it comes from the manager and not from a control.
    keyboard.m_KeyboardControl = 1234;
    // Outside the button, which ends at x 110 and y 50, so no control uses the event.
    InputEvent up = Event(1, Vector2f(500, 300));
    GetGUIManager().DoGUIEvent(up, true);
    EXPECT_EQ(keyboard.m_KeyboardControl, 1234);
    InputEvent down = Event(0, Vector2f(500, 300));
    GetGUIManager().DoGUIEvent(down, true);
    EXPECT_EQ(keyboard.m_KeyboardControl, 0);
    // The manager drops the focus but leaves the event itself unused, still a mouse down.
    EXPECT_EQ(down.type, 0);
    // A mouse move never reaches OnGUI and stays queued.
    GUIEventManager& queue = GetGUIEventManager();
    queue.ClearEvents();
    GUIProbeLog().clear();
    queue.QueueEvent(Event(2, Vector2f(5, 5)));
    GetGUIManager().SendQueuedEvents();
    EXPECT_TRUE(GUIProbeLog().empty());
    EXPECT_EQ(queue.GetEventCount(), 1u);
    // A frame with nothing queued repaints with the earlier event's position, as type 7.
    queue.ClearEvents();
    GUIProbeLog().clear();
    GetGUIManager().Repaint();
    EXPECT_EQ(NonLayout(), std::vector<std::string>{"0:7"});
    // The position is that of the mouse move: it was remembered although OnGUI never saw it, and
    // clearing the queue doesn't erase it.
    EXPECT_EQ(GetGUIManager().GetLastInputEvent().mousePosition, Vector2f(5, 5));
}

TEST_F(GUIManagerPlayerTest, CursorFlashTimeMovesForDownUpAndKeyDownOnly)
{
    StartWithProbes({{0, kGUIProbeButton}});
    SetTestFrameSeconds(0.25);
    GUIManager& manager = GetGUIManager();
    // Each turn compares with the time left by the turn before, not with the start: type 1 has to
    // be later than type 0, while type 5 must keep the time type 4 set.
    double last = manager.GetLastInputEventTime();
    for (int type = 0; type <= 16; ++type)
    {
        manager.ProcessEventForCursorFlash(Event(type));
        const bool moves = type == 0 || type == 1 || type == 4;
        if (moves)
        {
            EXPECT_GT(manager.GetLastInputEventTime(), last) << "type " << type;
        }
        else
        {
            EXPECT_EQ(manager.GetLastInputEventTime(), last) << "type " << type;
        }
        last = manager.GetLastInputEventTime();
    }
}
