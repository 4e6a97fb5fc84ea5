// Graphic, colour tweens and layout rebuilding in whole players: a plain graphic on an overlay canvas drawn on
// Mesa's OpenGL ES (the frame stays as a PNG file), and on the recording device its dirty marks, geometry, filters,
// registry, cross-fades on a virtual clock and the layout passes. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/GraphicRaycaster.h"
#include "KorvaEngine.UI/GraphicRegistry.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/RaycastResult.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Transform.h"
#include "KorvaEngine.UI/LayoutRebuilder.h"
#include "KorvaEngine.UI/LayoutUtility.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "UIGraphicProbes.h"
#include "UIPlayerScene.h"

// A plain graphic on a 256 x 256 overlay canvas: after a frame its renderer holds the default quad in the graphic's
// 8-bit colour, and the picture shows the rectangle in that colour over the camera's black.
TEST_F(UIGraphicFrameTest, PlainGraphicDrawsItsQuad)
{
    StartOverCameraScene();
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KUI::Graphic* graphic = MakeGraphic("Quad", &canvas, 100.0f, 60.0f);
    ASSERT_NE(graphic, nullptr);
    graphic->set_color(KE::Color(0.2f, 0.5f, 1.0f, 1.0f));
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/plain_graphic.png", picture));

    UI::CanvasRenderer* renderer = RendererOf(graphic);
    ASSERT_EQ(4, renderer->GetVertexCount());
    const UI::UIVertex* verts = renderer->GetVertices();
    // Columns are x, y, u, v. A 100 x 60 rect around its centre spans -50 to 50 and -30 to 30; the
    // corners run bottom left, top left, top right, bottom right.
    const float expected[4][4] = {{-50, -30, 0, 0}, {-50, 30, 0, 1}, {50, 30, 1, 1}, {50, -30, 1, 0}};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i][0], verts[i].position.x);
        EXPECT_EQ(expected[i][1], verts[i].position.y);
        EXPECT_EQ(expected[i][2], verts[i].uv0.x);
        EXPECT_EQ(expected[i][3], verts[i].uv0.y);
        // 0.2 * 255 = 51, 0.5 * 255 = 127.5 truncated.
        EXPECT_EQ((std::vector<int>{51, 127, 255, 255}),
                  (std::vector<int>{verts[i].color.r, verts[i].color.g, verts[i].color.b, verts[i].color.a}));
    }
    ASSERT_EQ(256, picture.width);
    // The rectangle is centred on the 256 x 256 canvas, so pixel (128, 128) lies in its middle.
    // The tolerance of 2 leaves room for rounding on the way from the 8-bit vertex colour to the
    // picture.
    const auto inside = picture.At(128, 128);
    EXPECT_NEAR(51, inside[0], 2);
    EXPECT_NEAR(127, inside[1], 2);
    EXPECT_NEAR(255, inside[2], 2);
    // The rectangle covers x from 78 to 178 and y from 98 to 158. These two points lie about two
    // pixels inside opposite corners, so a quad that is shifted or too small misses one of them.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{80, 100}, {175, 156}})
    {
        const auto p = picture.At(x, y);
        EXPECT_GT(p[2], 200) << x << "," << y;
    }
    // The picture's corner and one point three or four pixels outside each edge: 74 is left of 78,
    // 182 right of 178, 95 before 98 and 162 after 158. Together with the points inside, they pin
    // the size and position down to a few pixels.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {74, 128}, {182, 128}, {128, 95}, {128, 162}})
    {
        const auto p = picture.At(x, y);
        EXPECT_EQ(0, p[0] + p[1] + p[2]) << x << "," << y;
    }

    // The same colour queues nothing; an alpha change rebuilds the vertices only, in the same frame.
    graphic->set_color(KE::Color(0.2f, 0.5f, 1.0f, 1.0f));
    // Read straight after the setter, before a frame can empty the queue.
    EXPECT_EQ(0, Registry()->m_GraphicRebuildQueue->Count());
    graphic->set_color(KE::Color(0.2f, 0.5f, 1.0f, 0.5f));
    EXPECT_TRUE(graphic->m_VertsDirty);
    EXPECT_FALSE(graphic->m_MaterialDirty);
    EXPECT_EQ(0, Registry()->m_LayoutRebuildQueue->Count());
    Frame();
    EXPECT_FALSE(graphic->m_VertsDirty);
    // The vertices are fetched again, since verts was taken before the rebuild and may point to
    // the old data. The alpha 0.5 * 255 = 127.5 is truncated to 127, as for the green above.
    EXPECT_EQ(127, renderer->GetVertices()[0].color.a);
}

// Which changes mark what: the dirty callbacks heard, in order.
TEST_F(UIGraphicTest, DirtyMarksFollowTheChange)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject* holder = nullptr;
    KUI::Graphic* graphic = MakeGraphic("G", &canvas, 10.0f, 10.0f, &holder);
    AddProbe(*holder, Classes().vertexModifier);
    // This frame works off the marks left by creating the graphic. The callbacks are registered
    // only afterwards, so the first case hears its own change and nothing of the setup.
    Frame();
    TakeEvents();
    graphic->RegisterDirtyLayoutCallback(Action(Classes().onDirtyLayout));
    graphic->RegisterDirtyVerticesCallback(Action(Classes().onDirtyVertices));
    graphic->RegisterDirtyMaterialCallback(Action(Classes().onDirtyMaterial));
    // The graphic has no material assigned yet, so assigning the default one still counts as a
    // change from null and marks the material.
    KE::Ref<KE::Material> otherMaterial = KUI::Graphic::defaultGraphicMaterial();
    ASSERT_TRUE(bool(otherMaterial));
    // Reports a size change from within the layout pass. The function refers to the local graphic,
    // which is alive for as long as the hook is rebuilt here.
    BrannocObject* layoutHook = uigraphic::NewHookElement([&](int32_t stage) {
        if (stage == int32_t(KUI::CanvasUpdate::Layout))
            graphic->OnRectTransformDimensionsChange();
    });
    // The cases share one graphic and run in order, each starting from the state the last one
    // left. "same material" needs the material to be still null, so it must stay before "new
    // material"; "inactive" leaves the graphic disabled, which the check after the loop builds on.
    const struct
    {
        const char* change;
        std::function<void()> apply;
        const char* heard;
    } cases[] = {
        {"same colour", [&] { graphic->set_color(graphic->color()); }, ""},
        {"alpha only", [&] { graphic->set_color(KE::Color(1, 1, 1, 0.5f)); }, "vertices"},
        {"same material", [&] { graphic->set_material(nullptr); }, ""},
        {"new material", [&] { graphic->set_material(otherMaterial.Get()); }, "material"},
        {"all", [&] { graphic->SetAllDirty(); }, "layout, vertices, material"},
        {"animation", [&] { graphic->OnDidApplyAnimationProperties(); }, "layout, vertices, material"},
        {"size outside layout", [&] { graphic->OnRectTransformDimensionsChange(); }, "vertices, layout"},
        {"size during layout",
         [&] {
             // Forcing the update runs the layout stage at once, so the hook's size change is
             // heard before the events are taken. Compared with the case above, the "layout" mark
             // is missing: a size change that layout itself causes must not queue another layout.
             KUI::CanvasUpdateRegistry::RegisterCanvasElementForLayoutRebuild(layoutHook);
             KE::Canvas::ForceUpdateCanvases();
         },
         "vertices"},
        {"inactive",
         [&] {
             // Events caused by the disabling itself are thrown away, so the case measures just
             // the two changes made while the graphic is inactive.
             graphic->set_enabled(false);
             TakeEvents();
             graphic->set_color(KE::Color(0, 0, 0, 1));
             graphic->SetAllDirty();
         },
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.change);
        c.apply();
        EXPECT_EQ(c.heard, TakeEventsWithoutModifiers());
        // Works off the marks of this case and drops what the rebuild records; a mark still
        // pending would blur the next case.
        Frame();
        TakeEvents();
    }
    // Enabled again: exactly one geometry rebuild.
    graphic->set_enabled(true);
    Frame();
    Frame();
    // The three marks come from enabling. The modifier then sees the 4 vertices of the default
    // quad once, although two frames ran.
    EXPECT_EQ("layout, vertices, material, G:ModifyVertices 4", TakeEvents());
}

// The quad for empty and negative sizes, modifiers in component order, the snapped quad of a pixel-perfect canvas,
// and the vertex pool.
TEST_F(UIGraphicTest, GeometryFromRectModifiersAndPool)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject* holder = nullptr;
    KUI::Graphic* graphic = MakeGraphic("G", &canvas, 0.0f, 0.0f, &holder);
    UI::RectTransform* rect = holder->QueryComponent<UI::RectTransform>();
    // The offset must not show in the vertices, which are relative to the rect itself: a 0 x 0
    // rect still gives four vertices, all at (0, 0).
    rect->SetAnchoredPosition(Vector2f(3.0f, 4.0f));
    Frame();
    UI::CanvasRenderer* renderer = RendererOf(graphic);
    ASSERT_EQ(4, renderer->GetVertexCount());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(0.0f, renderer->GetVertices()[i].position.x);
        EXPECT_EQ(0.0f, renderer->GetVertices()[i].position.y);
    }
    // Width -1: no quad, the modifiers still run (in component order) and the renderer gets what they left.
    uigraphic::Probe* first = AddProbe(*holder, Classes().vertexModifier);
    AddProbe(*holder, Classes().vertexModifier);
    // Only the first modifier appends, which makes the order visible: it is called with 0 vertices
    // and the second with 1. Were the order reversed, both would report 0.
    first->appendVertex = true;
    rect->SetSizeDelta(Vector2f(-1.0f, 10.0f));
    TakeEvents();
    Frame();
    EXPECT_EQ("G:ModifyVertices 0, G:ModifyVertices 1", TakeEvents());
    // The single vertex is the one the first modifier appended; the negative width produced none.
    EXPECT_EQ(1, renderer->GetVertexCount());
    first->appendVertex = false;

    // Two material modifiers, chained in component order.
    uigraphic::Probe* m1 = AddProbe(*holder, Classes().materialModifier);
    uigraphic::Probe* m2 = AddProbe(*holder, Classes().materialModifier);
    KE::Ref<KE::Material> base = KUI::Graphic::defaultGraphicMaterial();
    // The first modifier returns the default material and the second null. The result is null
    // because the last modifier in the chain decides, and a null from it is passed on instead of
    // being replaced by the graphic's own material.
    m1->material = base.Get();
    m2->material = nullptr;
    TakeEvents();
    EXPECT_TRUE(graphic->materialForRendering().IsNull());
    EXPECT_EQ("G:GetModifiedMaterial " + base->name() + ", G:GetModifiedMaterial " + base->name(), TakeEvents());

    // The pool's lists hold 300 vertices and come back empty.
    KE::ScriptList* vbo = static_cast<KE::ScriptList*>(KUI::Graphic::VboPool()->Get());
    EXPECT_GE(vbo->Capacity(), 300);
    // Gives Release something to clear. The count is read through the old pointer after the list
    // has gone back to the pool, so the list must not be used for anything else from there on.
    vbo->AddValue(KE::UIVertex::simpleVert);
    KUI::Graphic::VboPool()->Release(vbo);
    EXPECT_EQ(0, vbo->Count());

    // A pixel-perfect canvas: the quad is the snapped rect.
    Korva::GameObject& snapped = MakeCanvas("Snapped", true);
    Korva::GameObject* snappedHolder = nullptr;
    KUI::Graphic* snappedGraphic = MakeGraphic("S", &snapped, 10.5f, 7.25f, &snappedHolder);
    // Fractions in both size and position keep the edges off whole pixels; a rect of 10.5 x 7.25
    // around its centre starts at x = -5.25 before snapping.
    snappedHolder->QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0.3f, 0.4f));
    Frame();
    const KE::Rect expected = KE::RectTransformUtility::PixelAdjustRect(snappedGraphic->rectTransform().Get(),
                                                                        snappedGraphic->canvas().Get());
    const KE::Rect plain = snappedGraphic->rectTransform()->rect();
    // Makes sure snapping really moves the left edge; if it did not, the comparisons below would
    // also hold for a quad that was never snapped.
    EXPECT_NE(plain.m_XMin, expected.m_XMin);
    UI::CanvasRenderer* snappedRenderer = RendererOf(snappedGraphic);
    ASSERT_EQ(4, snappedRenderer->GetVertexCount());
    // Vertex 0 is the minimum corner and vertex 2 the one diagonally opposite, so these two fix
    // the whole rectangle.
    EXPECT_EQ(expected.m_XMin, snappedRenderer->GetVertices()[0].position.x);
    EXPECT_EQ(expected.m_YMin, snappedRenderer->GetVertices()[0].position.y);
    EXPECT_EQ(expected.m_XMin + expected.m_Width, snappedRenderer->GetVertices()[2].position.x);
    EXPECT_EQ(expected.m_YMin + expected.m_Height, snappedRenderer->GetVertices()[2].position.y);
}

// Disabling clears the renderer and leaves the registry at once; siblings hear both changes; a disable during the
// graphic stages logs the registry's removal error.
TEST_F(UIGraphicTest, DisableClearsAndTellsSiblings)
{
    Korva::GameObject& canvasObject = MakeCanvas("Canvas");
    Korva::GameObject* holder = nullptr;
    KUI::Graphic* graphic = MakeGraphic("G", &canvasObject, 20.0f, 20.0f, &holder);
    AddProbe(*holder, Classes().sibling);
    Frame();
    // Taken while the graphic is enabled, and used further down to look into the registry after it
    // has left.
    KE::Canvas* canvas = graphic->canvas().Get();
    ASSERT_NE(canvas, nullptr);
    // IndexOf gives 0 for the first entry and -1 for an object that is not in the set, as the
    // check after disabling expects.
    EXPECT_EQ(0, KUI::GraphicRegistry::GraphicsOf(canvas)->IndexOf(graphic));
    TakeEvents();
    graphic->set_enabled(false);
    EXPECT_EQ("G:OnSiblingGraphicEnabledDisabled", TakeEvents());
    // No frame has run since the disabling, so the renderer must have been cleared by the
    // disabling itself and not by a later rebuild.
    EXPECT_EQ(0, RendererOf(graphic)->GetVertexCount());
    EXPECT_EQ(-1, KUI::GraphicRegistry::GraphicsOf(canvas)->IndexOf(graphic));
    graphic->set_enabled(true);
    EXPECT_EQ("G:OnSiblingGraphicEnabledDisabled", TakeEvents());
    Frame();

    // Disables the graphic while the registry is walking its graphic queue. The graphic itself was
    // already rebuilt in the frame before, yet its disabling still asks the registry to take it
    // out, and that request is what gets logged.
    BrannocObject* hook = uigraphic::NewHookElement([&](int32_t stage) {
        if (stage == int32_t(KUI::CanvasUpdate::PreRender))
            graphic->set_enabled(false);
    });
    KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(hook);
    // Created just before the frame, so the message found comes from this frame. The text names
    // the graphic as "G" with its script class in brackets.
    LogCapture console;
    Frame();
    EXPECT_TRUE(console.HasError("Trying to remove G (Game.ProbeGraphic) from rebuild list while we are already inside "
                                 "a rebuild loop. This is not supported."));
}

// The raycast filter walk: groups, ignoring groups and other filters.
TEST_F(UIGraphicTest, RaycastFilterWalk)
{
    // The chain upwards from the graphic is G with its own filter, Inner with a canvas group, Mask
    // with a filter, Outer with a canvas group, then Canvas. Each case asks how far a raycast gets
    // along it.
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& outer = MakeRect("Outer", &canvas, 100, 100);
    Korva::GameObject& mask = MakeRect("Mask", &outer, 100, 100);
    Korva::GameObject& inner = MakeRect("Inner", &mask, 100, 100);
    Korva::GameObject* holder = nullptr;
    KUI::Graphic* graphic = MakeGraphic("G", &inner, 50, 50, &holder);
    KorvaStr error;
    UI::CanvasGroup* outerGroup = static_cast<UI::CanvasGroup*>(AddComponent(outer, "CanvasGroup", &error));
    UI::CanvasGroup* innerGroup = static_cast<UI::CanvasGroup*>(AddComponent(inner, "CanvasGroup", &error));
    ASSERT_NE(outerGroup, nullptr);
    ASSERT_NE(innerGroup, nullptr);
    uigraphic::Probe* maskFilter = AddProbe(mask, Classes().filter);
    uigraphic::Probe* ownFilter = AddProbe(*holder, Classes().filter);
    // The filter probes answer from their valid setting and do not look at the point, so its value
    // does not matter to them.
    const KE::Vector2 point(128, 128);
    // The walk goes from the graphic to the root and ends at the first refusal, which the asked
    // column shows: when G's own filter refuses, Mask is not asked. An inner group that ignores
    // its parents cancels the outer group's say, but not that of the Mask filter between them.
    const struct
    {
        const char* what;
        bool ownValid, maskValid, innerIgnores, outerBlocks;
        bool hit;
        const char* asked;
    } cases[] = {
        {"all pass", true, true, false, false, true, "G:IsRaycastLocationValid, Mask:IsRaycastLocationValid"},
        {"own filter refuses", false, true, false, false, false, "G:IsRaycastLocationValid"},
        {"outer group blocks", true, true, false, true, false,
         "G:IsRaycastLocationValid, Mask:IsRaycastLocationValid"},
        {"inner group ignores the outer one", true, true, true, true, true,
         "G:IsRaycastLocationValid, Mask:IsRaycastLocationValid"},
        {"a filter above the ignoring group still asked", true, false, true, true, false,
         "G:IsRaycastLocationValid, Mask:IsRaycastLocationValid"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ownFilter->valid = c.ownValid;
        maskFilter->valid = c.maskValid;
        innerGroup->SetIgnoreParentGroups(c.innerIgnores);
        // Negated because the column tells whether the group stops the hit: a group set to block
        // no raycasts lets them pass through, and the graphics below it cannot be hit.
        outerGroup->SetBlocksRaycasts(!c.outerBlocks);
        TakeEvents();
        EXPECT_EQ(c.hit, graphic->Raycast(point, nullptr));
        EXPECT_EQ(c.asked, TakeEvents());
    }
    // A graphic without filters up to the root.
    KUI::Graphic* bare = MakeGraphic("Bare", &canvas, 10, 10);
    EXPECT_TRUE(bare->Raycast(point, nullptr));
}

// The registry per canvas: a re-parent moves the entry and marks everything dirty; null canvases do nothing; an
// emptied set stays; an unknown canvas gives the shared empty list.
TEST_F(UIGraphicTest, GraphicRegistryFollowsTheCanvas)
{
    Korva::GameObject& first = MakeCanvas("First");
    Korva::GameObject& second = MakeCanvas("Second");
    Korva::GameObject* holder = nullptr;
    KUI::Graphic* graphic = MakeGraphic("G", &first, 10, 10, &holder);
    Frame();
    KE::Canvas* firstCanvas = graphic->canvas().Get();
    graphic->RegisterDirtyLayoutCallback(Action(Classes().onDirtyLayout));
    graphic->RegisterDirtyVerticesCallback(Action(Classes().onDirtyVertices));
    graphic->RegisterDirtyMaterialCallback(Action(Classes().onDirtyMaterial));
    TakeEvents();
    // The move is handled inside the call: the marks and the new canvas are checked below without
    // a frame in between.
    holder->QueryComponent<Transform>()->SetParent(second.QueryComponent<Transform>());
    EXPECT_EQ("layout, vertices, material", TakeEvents());
    KE::Canvas* secondCanvas = graphic->canvas().Get();
    EXPECT_NE(firstCanvas, secondCanvas);
    EXPECT_EQ(0, KUI::GraphicRegistry::GraphicsOf(secondCanvas)->IndexOf(graphic));
    // The first canvas keeps its set after the only graphic has moved away, and a lookup returns
    // that same empty object rather than the shared list.
    KUI::Collections::IndexedSet* emptied = KUI::GraphicRegistry::GraphicsOf(firstCanvas);
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(0, emptied->Count());
    EXPECT_EQ(emptied, KUI::GraphicRegistry::GetGraphicsForCanvas(firstCanvas));
    // Both calls just have to return without touching a set; the graphic stays registered with the
    // second canvas.
    KUI::GraphicRegistry::RegisterGraphicForCanvas(nullptr, graphic);
    KUI::GraphicRegistry::UnregisterGraphicForCanvas(nullptr, graphic);
    Korva::GameObject& third = MakeCanvas("Third");
    KE::Canvas* thirdCanvas = GraphicWrapper<KE::Canvas>(third.QueryComponent<UI::Canvas>());
    BrannocObject* none = KUI::GraphicRegistry::GetGraphicsForCanvas(thirdCanvas);
    // Compared by identity: a canvas that has had no graphic and a null canvas both get the one
    // shared list. Anything added to it would appear for all such canvases, so callers must only
    // read it.
    EXPECT_EQ(KUI::GraphicRegistry::s_EmptyList, none);
    EXPECT_EQ(none, KUI::GraphicRegistry::GetGraphicsForCanvas(nullptr));
    EXPECT_EQ(0, brannoc::ListCount(none));
}

// Cross-fades on 0.25 s frames with time scale 0: the renderer's colour steps at 0.5, 1.0, then 1.
TEST_F(UIGraphicTest, CrossFadesStepTheRenderersColour)
{
    GetTimeManager().SetTimeScale(0.0f);
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KUI::Graphic* graphic = MakeGraphic("G", &canvas, 10, 10);
    Frame();
    UI::CanvasRenderer* renderer = RendererOf(graphic);
    auto colour = [&] {
        const ColorRGBAf c = renderer->GetColor();
        return std::vector<float>{c.r, c.g, c.b, c.a};
    };
    // Sets the start colour, then replaces a tween still running from the previous case with an
    // empty one. Without it the "scaled time" tween, which makes no progress at time scale 0,
    // would still be running in the next case. The empty tween has no callback and leaves the
    // colour alone.
    auto reset = [&](const KE::Color& c) {
        graphic->canvasRenderer()->SetColor(c);
        graphic->m_ColorTweenRunner->StartTween(KUI::CoroutineTween::ColorTween{});
    };
    // A fade takes its first step inside the call, so with 0.25 s frames a 0.5 s fade is at 0.25 /
    // 0.5 = 0.5 before any frame and at 1 after the next. From white to red this gives (1, 0.5,
    // 0.5), then (1, 0, 0), which the third entry shows to stay.
    const struct
    {
        const char* what;
        KE::Color start;
        std::function<void()> fade;
        std::vector<std::vector<float>> steps; // during the call, then after each of two frames
    } cases[] = {
        {"all, unscaled", KE::Color(1, 1, 1, 1), [&] { graphic->CrossFadeColor(KE::Color(1, 0, 0, 1), 0.5f, true, true); },
         {{1, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}},
        {"alpha keeps the start colour", KE::Color(1, 0, 0, 1),
         [&] { graphic->CrossFadeAlpha(0.0f, 0.5f, true); }, {{1, 0, 0, 0.5f}, {1, 0, 0, 0}, {1, 0, 0, 0}}},
        {"colour keeps the start alpha", KE::Color(1, 1, 1, 1),
         [&] { graphic->CrossFadeColor(KE::Color(0, 0, 0, 0), 0.5f, true, false, true); },
         {{0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}},
        {"scaled time stands still", KE::Color(1, 1, 1, 1),
         [&] { graphic->CrossFadeColor(KE::Color(1, 0, 0, 1), 0.5f, false, true); },
         {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
        {"duration 0", KE::Color(1, 1, 1, 1), [&] { graphic->CrossFadeColor(KE::Color(0, 1, 0, 1), 0.0f, true, true); },
         {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}}},
        {"a second fade stops the first", KE::Color(1, 1, 1, 1),
         [&] {
             // The first fade gets one step, to (1, 0.5, 0.5). The second starts from there and
             // moves a quarter of the way per 0.25 s: red 1 to 0.75, green 0.5 to 0.375, blue 0.5
             // to 0.625. Two further quarters give the other two rows. If the first fade went on,
             // it would pull green and blue down as well.
             graphic->CrossFadeColor(KE::Color(1, 0, 0, 1), 0.5f, true, true);
             graphic->CrossFadeColor(KE::Color(0, 0, 1, 1), 1.0f, true, true);
         },
         {{0.75f, 0.375f, 0.625f, 1}, {0.5f, 0.25f, 0.75f, 1}, {0.25f, 0.125f, 0.875f, 1}}},
        {"already at the target", KE::Color(0, 1, 0, 1),
         [&] { graphic->CrossFadeColor(KE::Color(0, 1, 0, 1), 0.5f, true, true); },
         {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}}},
        {"neither colour nor alpha", KE::Color(1, 1, 1, 1),
         [&] { graphic->CrossFadeColor(KE::Color(1, 0, 0, 1), 0.5f, true, false, false); },
         {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        reset(c.start);
        c.fade();
        // Read before any frame, to catch the step made during the call.
        EXPECT_EQ(c.steps[0], colour());
        Frame();
        EXPECT_EQ(c.steps[1], colour());
        Frame();
        EXPECT_EQ(c.steps[2], colour());
    }
    // The graphic's own colour never moved.
    EXPECT_EQ(1.0f, graphic->color().g);

    // An inactive host jumps to the end colour; a runner without host warns.
    reset(KE::Color(1, 1, 1, 1));
    // With the host inactive no coroutine can run on it, so the runner has to apply the end value
    // itself.
    graphic->gameObject()->SetActive(false);
    KUI::CoroutineTween::ColorTween tween{};
    // One second keeps a jump apart from an ordinary first step: a quarter of the way would give
    // (0.75, 0.75, 1) and not (0, 0, 1).
    tween.set_duration(1.0f);
    tween.set_startColor(KE::Color(1, 1, 1, 1));
    tween.set_targetColor(KE::Color(0, 0, 1, 1));
    // Binds the one-argument SetColor of the script renderer to this graphic's renderer, so the
    // tween writes its value there without going through the graphic.
    tween.AddOnChangedCallback(brannoc::NewDelegate(KE::Events::KorvaActionClass({KE::Color::s_Class}),
                                                    brannoc_class_get_method_from_name(KE::CanvasRenderer::s_Class,
                                                                                       "SetColor", 1),
                                                    graphic->canvasRenderer().Get()));
    graphic->m_ColorTweenRunner->StartTween(tween);
    EXPECT_EQ((std::vector<float>{0, 0, 1, 1}), colour());
    LogCapture console;
    // A new runner that was not given a host, started with the same tween; it must warn and not
    // fail.
    KUI::CoroutineTween::TweenRunner::New()->StartTween(tween);
    bool warned = false;
    // Looks through every captured line, since the warning need not be the only message.
    for (const LogCapture::Line& line : console.Lines())
        warned |= line.text.find("Coroutine container not configured... did you forget to call Init?") !=
                  std::string::npos;
    EXPECT_TRUE(warned);
}

// Layout: the four passes over nested rects, the root a change queues, and the combined layout property.
TEST_F(UIGraphicTest, LayoutPassesRootsAndProperties)
{
    // The tree is Canvas > Root > Child > Leaf, with Bare > BelowBare as a second branch of Root.
    // Bare carries no layout component, so the passes do not go below it and BelowBare does not
    // occur in the expected events although it has an element.
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& root = MakeRect("Root", &canvas, 200, 200);
    Korva::GameObject& child = MakeRect("Child", &root, 100, 100);
    Korva::GameObject& leaf = MakeRect("Leaf", &child, 50, 50);
    Korva::GameObject& bare = MakeRect("Bare", &root, 10, 10);
    Korva::GameObject& belowBare = MakeRect("BelowBare", &bare, 10, 10);
    AddProbe(root, Classes().elementGroup);
    AddProbe(root, Classes().selfController);
    AddProbe(child, Classes().elementGroup);
    AddProbe(leaf, Classes().element);
    AddProbe(belowBare, Classes().element);
    KE::RectTransform* rootRect = GraphicWrapper<KE::RectTransform>(root.QueryComponent<UI::RectTransform>());
    KE::RectTransform* leafRect = GraphicWrapper<KE::RectTransform>(leaf.QueryComponent<UI::RectTransform>());
    // Works off the layout requests made while the tree was built; what follows must come from the
    // marks set here.
    Frame();
    TakeEvents();

    // A change on the leaf queues the outermost group's rect; one rebuilder per root.
    KUI::LayoutRebuilder::MarkLayoutForRebuild(leafRect);
    // The second request finds an equal rebuilder for the same root in the queue, so the count
    // below stays 1.
    KUI::LayoutRebuilder::MarkLayoutForRebuild(leafRect);
    ASSERT_EQ(1, Registry()->m_LayoutRebuildQueue->Count());
    BrannocObject* queued = Registry()->m_LayoutRebuildQueue->get_Item(0);
    EXPECT_EQ(rootRect, KUI::ICanvasElement::transform(queued).Get());
    EXPECT_EQ("(Layout Rebuilder for) Root (KorvaEngine.RectTransform)", KUI::UIObjectText(queued));
    // Runs the horizontal calculation and control for the whole tree before the vertical pair,
    // since heights may depend on the widths already set. Leaf is an element but no controller and
    // appears only when calculating.
    Frame();
    // Children first when calculating, parents first (self controllers before groups) when controlling.
    EXPECT_EQ("Leaf.ProbeLayoutElement:CalcH, Child.ProbeElementGroup:CalcH, Root.ProbeElementGroup:CalcH, "
              "Root.ProbeSelfController:SetH, Root.ProbeElementGroup:SetH, Child.ProbeElementGroup:SetH, "
              "Leaf.ProbeLayoutElement:CalcV, Child.ProbeElementGroup:CalcV, Root.ProbeElementGroup:CalcV, "
              "Root.ProbeSelfController:SetV, Root.ProbeElementGroup:SetV, Child.ProbeElementGroup:SetV",
              TakeEvents());
    // The engine's request to reapply driven values queues the same root.
    KE::RectTransform::SendReapplyDrivenProperties(leafRect);
    ASSERT_EQ(1, Registry()->m_LayoutRebuildQueue->Count());
    EXPECT_EQ(rootRect, KUI::ICanvasElement::transform(Registry()->m_LayoutRebuildQueue->get_Item(0)).Get());
    Frame();
    TakeEvents();
    EXPECT_EQ(0, Registry()->m_LayoutRebuildQueue->Count());

    // The roots a change queues.
    Korva::GameObject& lone = MakeRect("Lone", &canvas, 10, 10);
    Korva::GameObject& fitted = MakeRect("Fitted", &canvas, 10, 10);
    AddProbe(fitted, Classes().selfController);
    KE::RectTransform* childRect = GraphicWrapper<KE::RectTransform>(child.QueryComponent<UI::RectTransform>());
    // Empties the queue by hand, marks the rect and names the root that was queued, without
    // running any rebuild. Clearing first matters: otherwise the entry of an earlier call would be
    // read as the answer.
    auto queuedRoot = [&](KE::RectTransform* rect) -> std::string {
        Registry()->m_LayoutRebuildQueue->Clear();
        KUI::LayoutRebuilder::MarkLayoutForRebuild(rect);
        if (Registry()->m_LayoutRebuildQueue->Count() == 0)
            return "nothing";
        return KUI::ICanvasElement::transform(Registry()->m_LayoutRebuildQueue->get_Item(0))->name();
    };
    // Lone has neither a group above it nor a controller of its own, so there is nothing to
    // rebuild. Fitted becomes its own root through its self controller, and Leaf climbs over Child
    // to Root.
    EXPECT_EQ("nothing", queuedRoot(GraphicWrapper<KE::RectTransform>(lone.QueryComponent<UI::RectTransform>())));
    EXPECT_EQ("Fitted", queuedRoot(GraphicWrapper<KE::RectTransform>(fitted.QueryComponent<UI::RectTransform>())));
    EXPECT_EQ("Root", queuedRoot(leafRect));
    // A disabled group breaks the chain.
    static_cast<KE::Behaviour*>(rootRect->GetComponent(GraphicTypeOf(Classes().elementGroup)).Get())->set_enabled(false);
    // Root's self controller is still enabled, but only an enabled group on the parent carries the
    // climb further, so it ends at Child.
    EXPECT_EQ("Child", queuedRoot(leafRect));
    // Asked for Child itself, the answer is the same: it is a group and has no enabled group above
    // it.
    EXPECT_EQ("Child", queuedRoot(childRect));
    Registry()->m_LayoutRebuildQueue->Clear();
    // A destroyed root is dropped.
    KUI::LayoutRebuilder::MarkLayoutForRebuild(leafRect);
    // Child is the root just queued, since Root's group is disabled. The rebuilder now holds a
    // destroyed rect, and the next frame must drop it without calling a probe. Leaf goes with its
    // parent, so the leaf pointers are not to be used after this.
    DestroyObjectHighLevel(&child);
    TakeEvents();
    Frame();
    EXPECT_EQ("", TakeEvents());

    // The combined property: priorities, equal priorities, negative values, defaults, disabled elements.
    Korva::GameObject& sized = MakeRect("Sized", &canvas, 10, 10);
    KE::RectTransform* sizedRect = GraphicWrapper<KE::RectTransform>(sized.QueryComponent<UI::RectTransform>());
    uigraphic::Probe* a = AddProbe(sized, Classes().element);
    uigraphic::Probe* b = AddProbe(sized, Classes().element);
    // Higher priority beats a larger value (20 at priority 1 wins over 50 at 0), equal priorities
    // take the larger, and a negative value counts as not set whatever its priority. A source of
    // -1 skips the source check: in the last case 80 is the larger of minimum 80 and preferred 50,
    // so it does not come from the preferred property alone.
    const struct
    {
        const char* what;
        int32_t priorityA, priorityB;
        float preferredA, preferredB, minA;
        bool bEnabled;
        float expected;
        int source; // 0 none, 1 a, 2 b
    } cases[] = {
        {"priority 1 wins with a smaller value", 1, 0, 20, 50, -1, true, 20, 1},
        {"not with a negative one", 1, 0, -1, 50, -1, true, 50, 2},
        {"equal priorities: the larger", 0, 0, 30, 50, -1, true, 50, 2},
        {"all negative: the default", 0, 0, -1, -1, -1, true, 0, 0},
        {"a disabled element is skipped", 0, 0, 30, 50, -1, false, 30, 1},
        {"preferred never below the minimum", 0, 0, 50, -1, 80, true, 80, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        a->priority = c.priorityA;
        b->priority = c.priorityB;
        // Sets all sizes to "not set", so that nothing from the previous case remains; entry 0 is
        // the minimum and entry 1 the preferred width.
        for (int i = 0; i < 6; ++i)
            a->sizes[i] = b->sizes[i] = -1;
        a->sizes[1] = c.preferredA;
        b->sizes[1] = c.preferredB;
        a->sizes[0] = c.minA;
        // Set in each case, because the disabled one would otherwise leave the second element off
        // for the cases after it.
        b->set_enabled(c.bEnabled);
        EXPECT_EQ(c.expected, KUI::LayoutUtility::GetPreferredWidth(sizedRect));
        if (c.source >= 0)
        {
            BrannocObject* source = nullptr;
            // Asks for the source as well. It stays null when no element gives a value and the
            // default is returned.
            KUI::LayoutUtility::GetLayoutProperty(sizedRect, KUI::LayoutUtility::s_PreferredWidth, 0.0f, &source);
            EXPECT_EQ(c.source == 0 ? nullptr : (c.source == 1 ? static_cast<BrannocObject*>(a) : b), source);
        }
    }
    // A null rect gives back the default. 7 is used so that the result cannot be mistaken for the
    // 0 of the cases above.
    EXPECT_EQ(0.0f, KUI::LayoutUtility::GetLayoutProperty(nullptr, KUI::LayoutUtility::s_PreferredWidth, 7.0f));
}

// The graphic raycaster on an overlay canvas: hits in draw order reversed at distance 0, indexes counting on from
// the results already in the list, and the graphics it leaves out.
TEST_F(UIGraphicTest, GraphicRaycasterOnAnOverlayCanvas)
{
    GetScreenManager().SetScreen(256, 256, 60);
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    canvas.QueryComponent<UI::Canvas>()->SetSortingOrder(7);
    Korva::GameObject* lowHolder = nullptr;
    Korva::GameObject* highHolder = nullptr;
    Korva::GameObject* fullHolder = nullptr;
    // The order of creation is the drawing order: Full is at the bottom, then Low, then High. The
    // two small ones have the same size and place, so the centre hits all three.
    MakeGraphic("Full", &canvas, float(KE::Screen::width()), float(KE::Screen::height()), &fullHolder);
    MakeGraphic("Low", &canvas, 60, 60, &lowHolder);
    MakeGraphic("High", &canvas, 60, 60, &highHolder);
    KUI::GraphicRaycaster* raycaster =
        static_cast<KUI::GraphicRaycaster*>(Add(canvas, KUI::GraphicRaycaster::s_Class));
    ASSERT_NE(raycaster, nullptr);
    // The frame lets the canvas draw the graphics and give them a depth, without which they could
    // not be hit.
    Frame();

    EXPECT_FALSE(raycaster->eventCamera());
    // On an overlay canvas the priority is the canvas's sorting order, the 7 set above.
    EXPECT_EQ(7, raycaster->sortOrderPriority());
    EXPECT_EQ(raycaster->canvas()->renderOrder(), raycaster->renderOrderPriority());
    EXPECT_TRUE(raycaster->m_IgnoreReversedGraphics);
    EXPECT_EQ(int32_t(KUI::GraphicRaycaster::BlockingObjects::None), raycaster->m_BlockingObjects);
    // -1 has every bit set, so by default no layer is left out.
    EXPECT_EQ(-1, raycaster->m_BlockingMask);

    const float w = float(KE::Screen::width());
    const float h = float(KE::Screen::height());
    // Puts one result into the list before casting, as an earlier raycaster would. The loop
    // therefore starts at 1, and the first hit must carry index 1, its place in the whole list.
    // The returned text lists the hits in order, front to back.
    auto cast = [&](float x, float y) {
        KorvaEngine::EventSystems::PointerEventData* data = KorvaEngine::EventSystems::PointerEventData::New(nullptr);
        data->position = KE::Vector2(x, y);
        KE::ScriptList* results = KE::ScriptList::New(KorvaEngine::EventSystems::RaycastResult::s_Class);
        KorvaEngine::EventSystems::RaycastResult earlier{};
        results->AddValue(earlier);
        raycaster->Raycast(data, results);
        std::string text;
        for (int32_t i = 1; i < results->Count(); ++i)
        {
            const auto& result = results->ValueAt<KorvaEngine::EventSystems::RaycastResult>(i);
            EXPECT_EQ(raycaster, result.module);
            EXPECT_EQ(0.0f, result.distance);
            EXPECT_EQ(float(i), result.index);
            EXPECT_EQ(7, result.sortingOrder);
            text += (text.empty() ? "" : ", ") + result.gameObject()->name();
        }
        return text;
    };
    // The two overlapping ones, the later drawn first, over the full-screen one drawn first.
    EXPECT_EQ("High, Low, Full", cast(w / 2, h / 2));
    // Viewport coordinates 0 and 1 are inside, beyond them nothing.
    EXPECT_EQ("Full", cast(0, 0));
    // The small graphics lie around the centre and do not reach the corners, so only the
    // full-screen one answers here.
    EXPECT_EQ("Full", cast(w, h));
    EXPECT_EQ("", cast(w + 1, h / 2));
    EXPECT_EQ("", cast(-1, h / 2));

    // Turned 180 degrees about y: skipped while reversed graphics are ignored.
    GraphicWrapper<KE::GameObject>(highHolder)->transform()->set_localEulerAngles(KE::Vector3(0, 180, 0));
    EXPECT_EQ("Low, Full", cast(w / 2, h / 2));
    // Stays off for the rest of the test, so High, which is still turned around, counts as hit in
    // the checks below.
    raycaster->m_IgnoreReversedGraphics = false;
    EXPECT_EQ("High, Low, Full", cast(w / 2, h / 2));

    // A canvas group above that blocks no raycasts hides the graphic.
    KorvaStr error;
    UI::CanvasGroup* group = static_cast<UI::CanvasGroup*>(AddComponent(*lowHolder, "CanvasGroup", &error));
    ASSERT_NE(group, nullptr);
    // The group sits on Low alone, so just that graphic drops out while High and Full stay.
    group->SetBlocksRaycasts(false);
    EXPECT_EQ("High, Full", cast(w / 2, h / 2));

    // A graphic the canvas has not drawn yet has depth -1 and is never hit.
    KUI::Graphic* fresh = MakeGraphic("Fresh", &canvas, 60, 60);
    EXPECT_EQ(-1, fresh->depth());
    EXPECT_EQ("High, Full", cast(w / 2, h / 2));
}

// A world-space canvas 10 units in front of the camera with a box collider between them: the box blocks the graphic
// only while 3D objects block; the event camera and priorities follow the render mode.
TEST_F(UIGraphicTest, GraphicRaycasterBlockingOnAWorldSpaceCanvas)
{
    GetScreenManager().SetScreen(256, 256, 60);
    Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Cam", true, 0, "Transform", "Camera", nullptr);
    Camera* camera = cameraObject.QueryComponent<Camera>();
    // The camera looks along positive z from -10 towards the canvas, which stays at the origin.
    GraphicWrapper<KE::GameObject>(&cameraObject)->transform()->set_position(KE::Vector3(0, 0, -10));
    Korva::GameObject& canvasObject = MakeCanvas("World");
    UI::Canvas* canvas = canvasObject.QueryComponent<UI::Canvas>();
    canvas->SetRenderMode(UI::Canvas::kRenderModeWorldSpace);
    canvas->SetCamera(camera);
    MakeGraphic("G", &canvasObject, 60, 60);
    KUI::GraphicRaycaster* raycaster =
        static_cast<KUI::GraphicRaycaster*>(Add(canvasObject, KUI::GraphicRaycaster::s_Class));
    ASSERT_NE(raycaster, nullptr);
    Frame();

    // Compares script objects: the event camera must be the very wrapper of the camera set on the
    // canvas.
    EXPECT_EQ(reinterpret_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(camera)),
              static_cast<BrannocObject*>(raycaster->eventCamera().Get()));
    // A world-space canvas takes the lowest possible priorities, not its sorting order, so it
    // cannot win over an overlay canvas by them.
    EXPECT_EQ(INT32_MIN, raycaster->sortOrderPriority());
    EXPECT_EQ(INT32_MIN, raycaster->renderOrderPriority());

    KE::Ref<KE::GameObject> box = KE::GameObject::New("Box");
    // Halfway between the camera and the canvas and on the camera's axis, so the ray through the
    // centre meets the box before the graphic.
    box->transform()->set_position(KE::Vector3(0, 0, -5));
    ASSERT_TRUE(bool(box->AddComponent<KE::BoxCollider>()));

    auto cast = [&]() {
        KorvaEngine::EventSystems::PointerEventData* data = KorvaEngine::EventSystems::PointerEventData::New(nullptr);
        // The centre of the camera's pixels: straight down its axis.
        const auto viewport = camera->GetScreenViewportRectInt();
        data->position = KE::Vector2(viewport.width / 2.0f, viewport.height / 2.0f);
        KE::ScriptList* results = KE::ScriptList::New(KorvaEngine::EventSystems::RaycastResult::s_Class);
        raycaster->Raycast(data, results);
        std::string text;
        for (int32_t i = 0; i < results->Count(); ++i)
        {
            const auto& result = results->ValueAt<KorvaEngine::EventSystems::RaycastResult>(i);
            // From the ray's start on the near clip plane to the canvas's plane.
            EXPECT_NEAR(10.0f - camera->GetNear(), result.distance, 1e-3f);
            text += result.gameObject()->name();
        }
        return text;
    };
    using Blocking = KUI::GraphicRaycaster::BlockingObjects;
    // The box has a 3D collider, so it hides the graphic for ThreeD and All. With None nothing is
    // tested, and with TwoD only 2D colliders count, so the graphic is hit in both.
    const struct
    {
        Blocking blocking;
        const char* hits;
    } cases[] = {{Blocking::None, "G"}, {Blocking::ThreeD, ""}, {Blocking::All, ""}, {Blocking::TwoD, "G"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.blocking));
        raycaster->m_BlockingObjects = int32_t(c.blocking);
        EXPECT_EQ(c.hits, cast());
    }
    // Outside the blocking mask's layers the box blocks nothing.
    raycaster->m_BlockingObjects = int32_t(Blocking::ThreeD);
    // ~1 clears bit 0 and keeps the others, which leaves out layer 0, the one the box is on. The
    // ray does not see the box and the graphic is hit again although 3D blocking is on.
    raycaster->m_BlockingMask = ~1;
    EXPECT_EQ("G", cast());

    // Camera mode without a camera has no event camera.
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceCamera);
    // The mode alone would call for a camera; with none set the canvas is treated like an overlay
    // one.
    canvas->SetCamera(nullptr);
    EXPECT_FALSE(raycaster->eventCamera());
}
