// KorvaEngine.GUILayoutUtility and GUILayout over the real engine assembly and GUI state: caches per script and
// window, recording in the layout event and fetching in the others, areas, used events, the errors, the layout
// controls and the single-group solve. Screen size and text measures are fixed stand-ins.
#include <gtest/gtest.h>

#include <vector>

#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/GUILayout.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "KorvaEngine/GUIStyle.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Input/GUIEventManager.h"
#include "ObjectModelTestSupport.h"

namespace KE = KorvaEngine;

namespace
{
int32_t LayoutUtilityScreenWidth()
{
    return 1024;
}
int32_t LayoutUtilityScreenHeight()
{
    return 768;
}
void LayoutUtilityCalcSize(void*, KE::GUIContent*, KE::Vector2* size)
{
    *size = KE::Vector2(50, 20);
}
void LayoutUtilityMinMaxWidth(void*, KE::GUIContent*, float* minWidth, float* maxWidth)
{
    *minWidth = 40;
    *maxWidth = 300;
}
float LayoutUtilityHeight(void*, KE::GUIContent*, float)
{
    return 20;
}
// Control IDs by hint, counted.
std::vector<int32_t>& LayoutUtilityHints()
{
    static std::vector<int32_t> hints;
    return hints;
}
int32_t LayoutUtilityControlID(int32_t hint, int32_t)
{
    LayoutUtilityHints().push_back(hint);
    return (int32_t)LayoutUtilityHints().size();
}
// The hand-made window: its rectangle and the moves the layout asks for.
KE::Rect gLayoutUtilityWindow(5, 6, 150, 90);
std::vector<std::pair<int32_t, KE::Rect>> gLayoutUtilityMoves;
KE::Rect LayoutUtilityGetWindowRect(int32_t)
{
    return gLayoutUtilityWindow;
}
void LayoutUtilityMoveWindow(int32_t id, const KE::Rect* r)
{
    gLayoutUtilityMoves.push_back({id, *r});
}

class GUILayoutUtilityTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        const std::pair<const char*, const void*> fakes[] = {
            {"KorvaEngine.Screen::get_width", (const void*)&LayoutUtilityScreenWidth},
            {"KorvaEngine.Screen::get_height", (const void*)&LayoutUtilityScreenHeight},
            {"KorvaEngine.GUIStyle::Internal_CalcSize", (const void*)&LayoutUtilityCalcSize},
            {"KorvaEngine.GUIStyle::Internal_CalcMinMaxWidth", (const void*)&LayoutUtilityMinMaxWidth},
            {"KorvaEngine.GUIStyle::Internal_CalcHeight", (const void*)&LayoutUtilityHeight},
            {"KorvaEngine.GUIUtility::GetControlID", (const void*)&LayoutUtilityControlID},
            {"KorvaEngine.GUILayoutUtility::Internal_GetWindowRect", (const void*)&LayoutUtilityGetWindowRect},
            {"KorvaEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow", (const void*)&LayoutUtilityMoveWindow},
        };
        for (const auto& [name, function] : fakes)
            brannoc_add_internal_call(name, function);
        if (GetGUIEventManagerPtr() == nullptr)
        {
            InitGUIEventManager();
            m_StartedQueue = true;
        }
        InitGUIState();
        GetGUIState().BeginOnGUI(m_Object);
        LayoutUtilityHints().clear();
    }
    void TearDown() override
    {
        GetGUIState().EndOnGUI();
        CleanupGUIState();
        if (m_StartedQueue)
            CleanupGUIEventManager();
        ObjectScriptTest::TearDown();
    }
    static void Dispatch(int type)
    {
        InputEvent event;
        event.type = type;
        GetGUIState().SetEvent(event);
    }
    static KE::GUILayoutUtility::LayoutCache* Current() { return KE::GUILayoutUtility::current(); }
    static int32_t StackSize(KE::GenericStack* stack) { return stack->_size; }
    static BrannocArray* Options(std::initializer_list<KE::GUILayoutOption*> options)
    {
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::GUILayoutOption::s_Class, options.size());
        uintptr_t i = 0;
        for (KE::GUILayoutOption* option : options)
            *reinterpret_cast<KE::GUILayoutOption**>(brannoc_array_addr_with_size(array, sizeof(void*), i++)) = option;
        return array;
    }
    static void ExpectRect(const KE::Rect& r, float x, float y, float w, float h)
    {
        EXPECT_EQ(r.m_XMin, x);
        EXPECT_EQ(r.m_YMin, y);
        EXPECT_EQ(r.m_Width, w);
        EXPECT_EQ(r.m_Height, h);
    }

    ObjectGUIState m_Object;
    bool m_StartedQueue = false;
};
}

TEST_F(GUILayoutUtilityTest, CachesRecordAndSolve)
{
    // Nothing recorded: the empty root solves to the empty style's padding.
    Dispatch(8);
    KE::GUILayoutUtility::Begin(101);
    KE::GUILayoutUtility::Layout();
    EXPECT_EQ(Current()->topLevel->minWidth, 0);
    EXPECT_EQ(Current()->topLevel->maxHeight, 0);

    // A root needing 2,000 pixels on a 1,024-pixel screen; every control gets the dummy rectangle meanwhile.
    KE::GUILayoutUtility::Begin(102);
    KE::GUILayoutGroup* root = Current()->topLevel;
    ExpectRect(KE::GUILayoutUtility::GetRect(2000, 10, KE::GUIStyle::none(), nullptr), 0, 0, 1, 1);
    KE::GUILayoutUtility::Layout();
    EXPECT_EQ(root->rect.m_Width, 1024);
    EXPECT_EQ(root->maxWidth, 2000);
    // LayoutFromEditorWindow takes the whole screen.
    KE::GUILayoutUtility::Begin(103);
    KE::GUILayoutUtility::GetRect(100, 10, KE::GUIStyle::none(), nullptr);
    KE::GUILayoutUtility::LayoutFromEditorWindow();
    EXPECT_EQ(Current()->topLevel->rect.m_Width, 1024);
    EXPECT_EQ(Current()->topLevel->rect.m_Height, 768);

    // Another event rebinds to the recorded tree without solving it again; the entry's rectangle comes back.
    Dispatch(0);
    root->rect.m_Width = 7;
    KE::GUILayoutUtility::Begin(102);
    EXPECT_EQ(Current()->topLevel, root);
    EXPECT_EQ(root->rect.m_Width, 7);
    ExpectRect(KE::GUILayoutUtility::GetRect(2000, 10, KE::GUIStyle::none(), nullptr), 0, 0, 1024, 10);

    // One cache per instance ID and one per window ID, in separate maps.
    KE::GUILayoutUtility::LayoutCache* script = KE::GUILayoutUtility::SelectIDList(7, false);
    KE::GUILayoutUtility::LayoutCache* window = KE::GUILayoutUtility::SelectIDList(7, true);
    EXPECT_NE(script, window);
    EXPECT_EQ(KE::GUILayoutUtility::SelectIDList(7, false), script);
    EXPECT_EQ(KE::GUILayoutUtility::StoredCache(7, true), window);
    EXPECT_EQ(Current()->topLevel, script->topLevel);
    EXPECT_EQ(StackSize(script->layoutGroups), 1);
    KE::GUILayoutUtility::EndGroup(brannoc::NewString("any"));
}

TEST_F(GUILayoutUtilityTest, AreasAndUsedEvents)
{
    Dispatch(8);
    KE::GUILayoutUtility::Begin(201);
    KE::GUILayout::BeginArea(KE::Rect(10, 20, 300, 200));
    KE::GUILayoutGroup* area = Current()->topLevel;
    EXPECT_EQ(area->minWidth, 300);
    EXPECT_EQ(area->maxWidth, 300);
    EXPECT_EQ(area->minHeight, 200);
    EXPECT_EQ(area->maxHeight, 200);
    EXPECT_TRUE(area->resetCoords);
    EXPECT_EQ(Current()->windows->Count(), 1);
    KE::GUILayoutUtility::GetRect(50, 30, KE::GUIStyle::none(), nullptr);
    KE::GUILayout::EndArea();
    KE::GUILayoutUtility::Layout();
    ExpectRect(area->rect, 10, 20, 300, 200);
    KE::GUILayoutEntry* child = area->Child(0);
    EXPECT_EQ(child->rect.m_XMin, 0) << "placed from the area's own origin";
    EXPECT_EQ(child->rect.m_YMin, 0);

    // In a used event an area gets no sizes and EndArea leaves the stack alone; groups are made and added while
    // rectangles are not recorded.
    Dispatch(12);
    KE::GUILayoutUtility::Begin(201);
    const int32_t windowsBefore = Current()->windows->Count();
    KE::GUILayout::BeginArea(KE::Rect(10, 20, 300, 200));
    KE::GUILayoutGroup* usedArea = Current()->topLevel;
    EXPECT_NE(usedArea, area);
    EXPECT_EQ(usedArea->minWidth, 0);
    EXPECT_EQ(Current()->windows->Count(), windowsBefore + 1);
    const int32_t depth = StackSize(Current()->layoutGroups);
    KE::GUILayoutGroup* group = KE::GUILayoutUtility::BeginLayoutGroup(KE::GUIStyle::none(), nullptr,
                                                                       KE::GUILayoutGroup::s_Class);
    EXPECT_EQ(usedArea->Count(), 1);
    EXPECT_EQ(Current()->topLevel, group);
    ExpectRect(KE::GUILayoutUtility::GetRect(50, 30, KE::GUIStyle::none(), nullptr), 0, 0, 1, 1);
    EXPECT_EQ(group->Count(), 0);
    KE::GUILayoutUtility::EndLayoutGroup();
    KE::GUILayout::EndArea();
    EXPECT_EQ(StackSize(Current()->layoutGroups), depth);
    KE::GUIClip::Pop();
}

TEST_F(GUILayoutUtilityTest, Errors)
{
    KE::GUIStyle* plain = KE::GUIStyle::New();
    // Recorded: an entry; fetched: a group in its place.
    Dispatch(8);
    KE::GUILayoutUtility::Begin(301);
    KE::GUILayoutUtility::GetRect(10, 10, plain, nullptr);
    KE::GUILayoutUtility::Layout();
    Dispatch(7);
    KE::GUILayoutUtility::Begin(301);
    ExpectRaises([] { KE::GUILayout::BeginVertical(nullptr); }, "System.ArgumentException",
                 "GUILayout: Mismatched LayoutGroup.Repaint");
    // More rectangles than recorded (the mismatched group took the only one).
    ExpectRaises([&] { KE::GUILayoutUtility::GetRect(10, 10, plain, nullptr); }, "System.ArgumentException",
                 "Getting control 1's position in a group with only 1 controls when doing Repaint\nAborting");
    // A layout type that is no group; one EndVertical too many.
    ExpectRaises([] { KE::GUILayoutUtility::CreateGUILayoutGroupInstanceOfType(KE::GUILayoutEntry::s_Class); },
                 "System.ArgumentException", "LayoutType needs to be of type GUILayoutGroup");
    EXPECT_EQ(KE::GUILayoutUtility::CreateGUILayoutGroupInstanceOfType(KE::GUIScrollGroup::s_Class)->klass,
              KE::GUIScrollGroup::s_Class);
    Dispatch(8);
    KE::GUILayoutUtility::Begin(302);
    ExpectRaises([] { KE::GUILayout::EndVertical(); }, "System.InvalidOperationException", "Stack empty.");
    // Outside OnGUI the content form raises; the size form does not check.
    GetGUIState().EndOnGUI();
    ExpectRaises([&] { KE::GUILayoutUtility::GetRect(KE::GUIContent::none(), plain, nullptr); },
                 "System.ArgumentException", "You can only call GUI functions from inside OnGUI.");
    ExpectRect(KE::GUILayoutUtility::GetRect(10, 10, plain, nullptr), 0, 0, 1, 1);
    GetGUIState().BeginOnGUI(m_Object);
}

TEST_F(GUILayoutUtilityTest, LayoutControls)
{
    using O = KE::GUILayoutOption;
    Dispatch(8);
    KE::GUILayoutUtility::Begin(401);
    KE::GUIStyle* style = KE::GUIStyle::New();
    KE::GUIContent* text = KE::GUIContent::New(brannoc::NewString("text"));

    // Space: along the stacking axis only, with the space style and no margins.
    KE::GUILayout::Space(10);
    KE::GUILayout::BeginHorizontal(nullptr);
    KE::GUILayout::Space(10);
    KE::GUILayoutGroup* row = Current()->topLevel;
    EXPECT_FALSE(row->isVertical);
    KE::GUILayout::EndHorizontal();
    KE::GUILayoutEntry* down = Current()->topLevel->Child(0);
    KE::GUILayoutEntry* across = row->Child(0);
    EXPECT_EQ(down->style(), KE::GUILayoutUtility::spaceStyle());
    EXPECT_EQ(down->minWidth + down->maxWidth, 0);
    EXPECT_EQ(down->minHeight, 10);
    EXPECT_EQ(down->maxHeight, 10);
    EXPECT_EQ(across->minWidth, 10);
    EXPECT_EQ(across->maxWidth, 10);
    EXPECT_EQ(across->minHeight + across->maxHeight, 0);
    EXPECT_EQ(down->margin()->horizontal() + down->margin()->vertical(), 0);

    // The box of a group: horizontal for a content alone, vertical only for a style.
    LayoutUtilityHints().clear();
    KE::GUILayout::BeginHorizontal(text, KE::GUIStyle::none(), nullptr);
    KE::GUILayout::EndHorizontal();
    KE::GUILayout::BeginVertical(text, KE::GUIStyle::none(), nullptr);
    KE::GUILayout::EndVertical();
    EXPECT_EQ(LayoutUtilityHints(), std::vector<int32_t>{KE::GUI::boxHash});
    KE::GUILayout::BeginVertical(style, nullptr);
    KE::GUILayout::EndVertical();
    EXPECT_EQ(LayoutUtilityHints().size(), 2u);

    // Width(100) then MaxWidth(80): 80..80 without stretch; Height(30): a fixed height; a wrapped style.
    KE::GUILayout::DoLabel(text, style, Options({KE::GUILayout::Width(100), KE::GUILayout::MaxWidth(80)}));
    KE::GUILayoutEntry* label = Current()->topLevel->Child(Current()->topLevel->Count() - 1);
    EXPECT_EQ(label->minWidth, 80);
    EXPECT_EQ(label->maxWidth, 80);
    EXPECT_EQ(label->stretchWidth, 0);
    KE::GUILayout::DoButton(text, style, Options({KE::GUILayout::Height(30)}));
    KE::GUILayoutEntry* button = Current()->topLevel->Child(Current()->topLevel->Count() - 1);
    EXPECT_EQ(button->minHeight, 30);
    EXPECT_EQ(button->maxHeight, 30);
    EXPECT_EQ(button->minWidth, 50) << "the measured content";
    KE::GUIStyle* wrapped = KE::GUIStyle::New();
    wrapped->set_wordWrap(true);
    KE::GUILayout::DoLabel(text, wrapped, nullptr);
    KE::GUILayoutEntry* last = Current()->topLevel->Child(Current()->topLevel->Count() - 1);
    EXPECT_EQ(last->klass, KE::GUIWordWrapSizer::s_Class);
    EXPECT_EQ(KE::GUILayout::Width(5)->type, O::fixedWidth);
    EXPECT_EQ(KE::GUILayout::Height(5)->type, O::fixedHeight);
    EXPECT_EQ(KE::GUILayout::MaxWidth(5)->type, O::maxWidth);
}

TEST_F(GUILayoutUtilityTest, SingleGroupsClampOrFollowTheirWindow)
{
    // An area keeps exactly its size whatever its children need.
    KE::GUILayoutGroup* area = KE::GUILayoutGroup::New();
    area->minWidth = area->maxWidth = 120;
    area->minHeight = area->maxHeight = 40;
    area->Add(KE::GUILayoutEntry::New(500, 500, 300, 300, nullptr));
    KE::GUILayoutUtility::LayoutSingleGroup(area);
    EXPECT_EQ(area->rect.m_Width, 120);
    EXPECT_EQ(area->rect.m_Height, 40);
    // Options wider than the content: the solved maximum is the options' own.
    KE::GUILayoutGroup* loose = KE::GUILayoutGroup::New();
    loose->Add(KE::GUILayoutEntry::New(60, 80, 10, 10, nullptr));
    loose->minWidth = 0;
    loose->maxWidth = 1000;
    KE::GUILayoutUtility::LayoutSingleGroup(loose);
    EXPECT_EQ(loose->rect.m_Width, 1000);

    // A window group reads the window's rectangle and moves the window to its solved one.
    KE::GUILayoutGroup* window = KE::GUILayoutGroup::New();
    window->isWindow = true;
    window->windowID = 9;
    window->Add(KE::GUILayoutEntry::New(100, 200, 20, 60, nullptr));
    gLayoutUtilityMoves.clear();
    KE::GUILayoutUtility::LayoutSingleGroup(window);
    ASSERT_EQ(gLayoutUtilityMoves.size(), 1u);
    EXPECT_EQ(gLayoutUtilityMoves[0].first, 9);
    ExpectRect(gLayoutUtilityMoves[0].second, 5, 6, 150, 60);
    ExpectRect(window->rect, 5, 6, 150, 60);

    // A window's own cache: BeginWindow gives its root the style, the ID and the options.
    Dispatch(8);
    KE::GUIStyle* style = KE::GUIStyle::New();
    KE::GUILayoutUtility::SelectIDList(9, true);
    KE::GUILayoutUtility::BeginWindow(9, style, Options({KE::GUILayout::Width(150), KE::GUILayout::Height(60)}));
    KE::GUILayoutGroup* root = Current()->topLevel;
    EXPECT_EQ(root->windowID, 9);
    EXPECT_EQ(root->style(), style);
    EXPECT_EQ(root->minWidth, 150);
    EXPECT_EQ(KE::GUILayoutUtility::StoredCache(9, true)->topLevel, root);
    KE::GUILayoutUtility::Layout();
    ExpectRect(root->rect, 0, 0, 150, 60);
}
