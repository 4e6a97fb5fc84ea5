// Automatic layout in a whole player on Mesa's OpenGL ES: two scripts lay out an area with a label, a space and a
// button through GUILayout with the built-in skin. The rectangles solved in the layout event are the ones the
// controls get in the other events, a click on the solved button registers once and a click beside it never, and
// each script keeps its own cache. The frames stay as PNG files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/GUI.h"
#include "KorvaEngine/GUILayout.h"
#include "KorvaEngine/GUILayoutEntry.h"
#include "KorvaEngine/GUILayoutUtility.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputEvent.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/PreloadData.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "GUIScriptFrameSupport.h"
#include "PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
const char kLayoutFrameAssembly[] = "GUILayoutFrameProbe.dll";
const int kLayoutFrameWidth = 640;
const int kLayoutFrameHeight = 240;

// What one script saw: the solved rectangles of its label, space and button (area coordinates) at the start of
// each event after a layout event, the same entries' rectangles after its controls took them, and its clicks.
struct LayoutFrameScript
{
    int32_t instanceID = 0;
    std::vector<std::vector<KE::Rect>> solved;
    std::vector<std::vector<KE::Rect>> taken;
    KE::Rect area;
    int clicks = 0;
};

std::map<float, LayoutFrameScript>& LayoutFrameScripts()
{
    static std::map<float, LayoutFrameScript> scripts;
    return scripts;
}

struct LayoutFrameProbe : KE::DizeVevozidez
{
    float areaX;
    static BrannocClass* s_Class;
};
BrannocClass* LayoutFrameProbe::s_Class = nullptr;

// The label, space and button entries of the script's area, or none before its first layout.
std::vector<KE::Rect> LayoutFrameEntries(KE::Rect* area)
{
    std::vector<KE::Rect> rects;
    KE::GUILayoutUtility::LayoutCache* cache = KE::GUILayoutUtility::StoredCache(KE::GUIUtility::s_OriginalID, false);
    if (cache == nullptr || cache->windows->Count() == 0)
        return rects;
    auto* areaGroup = static_cast<KE::GUILayoutGroup*>(cache->windows->Child(0));
    if (area != nullptr)
        *area = areaGroup->rect;
    if (areaGroup->Count() == 0)
        return rects;
    auto* column = static_cast<KE::GUILayoutGroup*>(areaGroup->Child(0));
    for (int32_t i = 0; i < column->Count(); ++i)
        rects.push_back(column->Child(i)->rect);
    return rects;
}

BrannocObject* LayoutFrameOnGUI(BrannocObject* self, void**)
{
    LayoutFrameScript& script = LayoutFrameScripts()[static_cast<LayoutFrameProbe*>(self)->areaX];
    script.instanceID = KE::GUIUtility::s_OriginalID;
    const int32_t type = KE::Event::current()->type();
    if (type != 8)
        script.solved.push_back(LayoutFrameEntries(&script.area));
    KE::GUILayout::BeginArea(KE::Rect(static_cast<LayoutFrameProbe*>(self)->areaX, 20, 300, 200));
    KE::GUILayout::BeginVertical(nullptr);
    KE::GUILayout::Label(brannoc::NewString("Score"), nullptr);
    KE::GUILayout::Space(10);
    if (KE::GUILayout::Button(brannoc::NewString("Play"), nullptr))
        ++script.clicks;
    KE::GUILayout::EndVertical();
    KE::GUILayout::EndArea();
    if (type != 8)
        script.taken.push_back(LayoutFrameEntries(nullptr));
    return nullptr;
}

void RegisterLayoutFrameAssembly(BrannocImage* image)
{
    LayoutFrameProbe::s_Class = brannoc::DefineClass(
        image, {.name = "LayoutDrawer", .parent = KE::DizeVevozidez::s_Class, .size = sizeof(LayoutFrameProbe)});
    brannoc::AddField(LayoutFrameProbe::s_Class,
                      {.name = "areaX",
                       .type = brannoc_class_get_type(brannoc::Core().Single),
                       .attributes = BRANNOC_FIELD_PUBLIC,
                       .offset = brannoc::FieldOffset(&LayoutFrameProbe::areaX)});
    brannoc::AddMethod(LayoutFrameProbe::s_Class, {.name = "OnGUI", .thunk = &LayoutFrameOnGUI});
}

class GUILayoutFrame : public GUIScriptFrameFixture
{
protected:
    void SetUp() override
    {
        StartScripts(kLayoutFrameAssembly, &RegisterLayoutFrameAssembly, KORVA_TEST_OUTPUT_DIR);
        LayoutFrameScripts().clear();
    }

    void StartLayoutFramePlayer()
    {
        StartScriptScenePlayer(
            kLayoutFrameWidth, kLayoutFrameHeight, kLayoutFrameAssembly,
            [](BuiltFile& scene, BuiltFile&) {
                for (float x : {10.0f, 330.0f})
                {
                    Korva::GameObject& drawer = BuildGameObject(scene, "Drawer", nullptr);
                    ASSERT_NE(nullptr, AddScriptComponent(scene, drawer, "LayoutDrawer", {{"areaX", x}}));
                }
            });
    }

    static InputEvent LayoutFrameMouse(int type, float x, float y)
    {
        InputEvent event;
        event.type = type;
        event.mousePosition = Vector2f(x, y);
        return event;
    }
    static int LayoutFrameBright(const playerframe::Picture& picture, float x, float y, float w, float h)
    {
        int count = 0;
        for (int py = (int)y; py < (int)(y + h); ++py)
            for (int px = (int)x; px < (int)(x + w); ++px)
            {
                const auto p = picture.At(px, kLayoutFrameHeight - 1 - py);
                count += p[0] > 128 && p[1] > 128 && p[2] > 128 ? 1 : 0;
            }
        return count;
    }
};

void LayoutFrameExpectSame(const std::vector<KE::Rect>& a, const std::vector<KE::Rect>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].m_XMin, b[i].m_XMin) << i;
        EXPECT_EQ(a[i].m_YMin, b[i].m_YMin) << i;
        EXPECT_EQ(a[i].m_Width, b[i].m_Width) << i;
        EXPECT_EQ(a[i].m_Height, b[i].m_Height) << i;
    }
}
}

TEST_F(GUILayoutFrame, AreaColumnSolvedOnceClickedAtItsButtonAndCachedPerScript)
{
    StartLayoutFramePlayer();
    ASSERT_FALSE(HasFatalFailure());
    GetGUIEventManager().ClearEvents();
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/layout_area.png", picture));
    ASSERT_EQ(LayoutFrameScripts().size(), 2u);
    LayoutFrameScript& left = LayoutFrameScripts()[10.0f];
    LayoutFrameScript& right = LayoutFrameScripts()[330.0f];
    EXPECT_NE(left.instanceID, right.instanceID);
    EXPECT_NE(KE::GUILayoutUtility::StoredCache(left.instanceID, false),
              KE::GUILayoutUtility::StoredCache(right.instanceID, false));

    for (LayoutFrameScript* script : {&left, &right})
    {
        // The repaint passes take exactly what the layout pass solved.
        ASSERT_FALSE(script->solved.empty());
        ASSERT_EQ(script->solved.back().size(), 3u);
        for (size_t pass = 0; pass < script->solved.size(); ++pass)
            LayoutFrameExpectSame(script->solved[pass], script->taken[pass]);
        const std::vector<KE::Rect>& rects = script->solved.back();
        EXPECT_EQ(script->area.m_YMin, 20);
        EXPECT_EQ(script->area.m_Width, 300);
        EXPECT_EQ(script->area.m_Height, 200);
        // Label on top, the space, then the button below; all inside the area from its own origin.
        EXPECT_GE(rects[0].m_YMin, 0);
        EXPECT_EQ(rects[1].m_Height, 10);
        EXPECT_GE(rects[2].m_YMin, rects[0].m_YMin + rects[0].m_Height + 10);
        EXPECT_LE(rects[2].m_YMin + rects[2].m_Height, 200);
        EXPECT_LE(rects[2].m_XMin + rects[2].m_Width, 300);
    }
    EXPECT_EQ(left.area.m_XMin, 10);
    EXPECT_EQ(right.area.m_XMin, 330);
    LayoutFrameExpectSame(left.solved.back(), right.solved.back());

    // The picture: the label's text above the button in each area.
    const KE::Rect label = left.solved.back()[0], button = left.solved.back()[2];
    EXPECT_GT(LayoutFrameBright(picture, 10 + label.m_XMin, 20 + label.m_YMin, label.m_Width, label.m_Height), 10);
    EXPECT_GT(LayoutFrameBright(picture, 10 + button.m_XMin, 20 + button.m_YMin, button.m_Width, button.m_Height),
              10);
    EXPECT_GT(LayoutFrameBright(picture, 330 + label.m_XMin, 20 + label.m_YMin, label.m_Width, label.m_Height), 10);

    // A click at the left script's solved button: true in one pass of that script alone; beside it: never.
    const float cx = 10 + button.m_XMin + button.m_Width / 2, cy = 20 + button.m_YMin + button.m_Height / 2;
    GUIEventManager& queue = GetGUIEventManager();
    queue.QueueEvent(LayoutFrameMouse(0, cx, cy));
    queue.QueueEvent(LayoutFrameMouse(1, cx, cy));
    playerframe::Picture clicked;
    ASSERT_TRUE(RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/layout_area_clicked.png", clicked));
    EXPECT_EQ(left.clicks, 1);
    EXPECT_EQ(right.clicks, 0);
    const float below = 20 + button.m_YMin + button.m_Height + 20;
    queue.QueueEvent(LayoutFrameMouse(0, cx, below));
    queue.QueueEvent(LayoutFrameMouse(1, cx, below));
    playerframe::Picture missed;
    ASSERT_TRUE(RunFramesAndCapture(1, std::string(KORVA_TEST_OUTPUT_DIR) + "/layout_area_missed.png", missed));
    EXPECT_EQ(left.clicks, 1);
    EXPECT_EQ(right.clicks, 0);
    for (LayoutFrameScript* script : {&left, &right})
        for (size_t pass = 0; pass < script->solved.size(); ++pass)
            LayoutFrameExpectSame(script->solved[pass], script->taken[pass]);
}
