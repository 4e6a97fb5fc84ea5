// Raw images, vertex effects and the canvas scaler in whole players: raw images with a shadow and an outline drawn
// on Mesa's OpenGL ES (the frame stays as a PNG file), and on the recording device the raw image's quad, the effects'
// vertex lists and the scaler's policies. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine.UI/CanvasScaler.h"
#include "KorvaEngine.UI/Outline.h"
#include "KorvaEngine.UI/PositionAsUV1.h"
#include "KorvaEngine.UI/RawImage.h"
#include "KorvaEngine.UI/Shadow.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Sprite.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "UIGraphicProbes.h"
#include "UIPlayerScene.h"

namespace KE = KorvaEngine;
namespace KUI = KorvaEngine::UI;

namespace
{
// Raw images and textures over the graphic tests' scene helpers.
struct EffectsScene : GraphicScene
{
    template<class T>
    static T* Add(Korva::GameObject& gameObject, BrannocClass* klass)
    {
        return static_cast<T*>(GraphicScene::Add(gameObject, klass));
    }

    static KUI::RawImage* MakeRaw(const char* name, Korva::GameObject* parent, float width, float height,
                                  float x = 0.0f, float y = 0.0f, Korva::GameObject** made = nullptr)
    {
        Korva::GameObject& gameObject = MakeRect(name, parent, width, height, x, y);
        if (made != nullptr)
            *made = &gameObject;
        return Add<KUI::RawImage>(gameObject, KUI::RawImage::s_Class);
    }

    static KE::Texture2D* MakeTexture(int width, int height, const std::vector<KE::Color>& colors)
    {
        KE::Ref<KE::Texture2D> texture = KE::Texture2D::New(width, height, KE::TextureFormat::ARGB32, false);
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), KE::Color::s_Class, colors.size());
        for (size_t i = 0; i < colors.size(); ++i)
            *reinterpret_cast<KE::Color*>(brannoc_array_addr_with_size(array, (int32_t)sizeof(KE::Color), i)) =
                colors[i];
        texture->SetPixels(array);
        texture->set_filterMode(KE::FilterMode::Point);
        texture->Apply();
        return texture.Get();
    }
};

using UIEffectsTest = UIScenePlayerTest<EffectsScene>;
using UIEffectsFrameTest = UISceneFrameTest<EffectsScene>;

bool EffectsNear(const std::array<int, 4>& pixel, int r, int g, int b)
{
    return std::abs(pixel[0] - r) < 8 && std::abs(pixel[1] - g) < 8 && std::abs(pixel[2] - b) < 8;
}
}

// A raw image of a red-blue texture showing its right half draws blue only; a shadow shows in the 4-pixel rim right
// of and below its quad; an outline rims all four sides with 20 vertices.
TEST_F(UIEffectsFrameTest, RawImagesWithShadowAndOutline)
{
    ASSERT_NO_FATAL_FAILURE(StartOverCameraScene());
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    const KE::Color magenta(1, 0, 1, 1);

    // Canvas x, y -> screen 128 + x, 128 + y.
    KUI::RawImage* half = MakeRaw("Half", &canvas, 60, 40, -70, 60);
    half->set_texture(MakeTexture(2, 1, {KE::Color(1, 0, 0, 1), KE::Color(0, 0, 1, 1)}));
    half->set_uvRect(KE::Rect(0.5f, 0.0f, 0.5f, 1.0f));

    Korva::GameObject* shadowed = nullptr;
    KUI::RawImage* withShadow = MakeRaw("Shadowed", &canvas, 60, 40, 60, 60, &shadowed);
    withShadow->set_color(KE::Color(0, 1, 0, 1));
    KUI::Shadow* shadow = Add<KUI::Shadow>(*shadowed, KUI::Shadow::s_Class);
    shadow->set_effectColor(magenta);
    shadow->set_effectDistance(KE::Vector2(4, -4));

    Korva::GameObject* outlined = nullptr;
    KUI::RawImage* withOutline = MakeRaw("Outlined", &canvas, 60, 40, 0, -60, &outlined);
    withOutline->set_color(KE::Color(0, 1, 0, 1));
    KUI::Outline* outline = Add<KUI::Outline>(*outlined, KUI::Outline::s_Class);
    outline->set_effectColor(magenta);
    outline->set_effectDistance(KE::Vector2(4, 4));

    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/raw_images_effects.png", picture));
    EXPECT_EQ(20, RendererOf(withOutline)->GetVertexCount());
    EXPECT_EQ(8, RendererOf(withShadow)->GetVertexCount());

    // Half: rect x 28..88, y 168..208; one texel wide and high (odd), so the quad covers the lower-left half of
    // each side: x 28..58, y 168..188, all blue; no red anywhere in the rect.
    for (int y = 169; y < 208; y += 3)
        for (int x = 29; x < 88; x += 3)
        {
            const auto p = picture.At(x, y);
            EXPECT_LT(p[0], 20) << x << "," << y;
            if (x < 57 && y < 187)
                EXPECT_TRUE(EffectsNear(p, 0, 0, 255)) << x << "," << y;
            else if (x > 59 || y > 189)
                EXPECT_TRUE(EffectsNear(p, 0, 0, 0)) << x << "," << y;
        }
    // Shadowed: quad x 158..218, y 168..208; the shadow x 162..222, y 164..204.
    const struct
    {
        int x, y, r, g, b;
        const char* where;
    } shadowPoints[] = {{190, 190, 0, 255, 0, "inside"},      {220, 185, 255, 0, 255, "right rim"},
                        {190, 166, 255, 0, 255, "lower rim"}, {156, 190, 0, 0, 0, "left of it"},
                        {190, 210, 0, 0, 0, "above it"},      {160, 166, 0, 0, 0, "below the left edge"},
                        {220, 206, 0, 0, 0, "right of the top edge"}};
    for (const auto& p : shadowPoints)
        EXPECT_TRUE(EffectsNear(picture.At(p.x, p.y), p.r, p.g, p.b)) << p.where;
    // Outlined: quad x 98..158, y 48..88, a rim of 4 on every side.
    const struct
    {
        int x, y, r, g, b;
        const char* where;
    } outlinePoints[] = {{128, 68, 0, 255, 0, "inside"},   {96, 68, 255, 0, 255, "left"},
                         {160, 68, 255, 0, 255, "right"},  {128, 46, 255, 0, 255, "below"},
                         {128, 90, 255, 0, 255, "above"},  {128, 95, 0, 0, 0, "beyond the rim"}};
    for (const auto& p : outlinePoints)
        EXPECT_TRUE(EffectsNear(picture.At(p.x, p.y), p.r, p.g, p.b)) << p.where;
}

// The raw image's quad: corners from the rect and pivot, odd texture widths, the uv rect, the white texture, the
// unsnapped rect, colour truncation, sizes that round to nothing; setters and native size.
TEST_F(UIEffectsTest, RawImageQuadSettersAndNativeSize)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    canvas.QueryComponent<UI::Canvas>()->SetPixelPerfect(true);
    Korva::GameObject* holder = nullptr;
    KUI::RawImage* raw = MakeRaw("Raw", &canvas, 100, 50, 0.3f, 0.0f, &holder);
    KE::Texture2D* wide = MakeTexture(256, 128, std::vector<KE::Color>(256 * 128, KE::Color(1, 1, 1, 1)));
    KE::Texture2D* odd = MakeTexture(255, 128, std::vector<KE::Color>(255 * 128, KE::Color(1, 1, 1, 1)));
    raw->set_color(KE::Color(0.2f, 0.5f, 1.0f, 1.0f));
    struct Row
    {
        const char* name;
        KE::Texture2D* texture;
        KE::Rect uv;
        float x0, y0, x1, y1, u0, v0, u1, v1;
    };
    const Row rows[] = {
        {"full", wide, KE::Rect(0, 0, 1, 1), -50, -25, 50, 25, 0, 0, 1, 1},
        {"odd width", odd, KE::Rect(0, 0, 1, 1), -50, -25, -50 + 100 * 255.0f / 256.0f, 25, 0, 0, 1, 1},
        {"right half", wide, KE::Rect(0.5f, 0, 0.5f, 1), -50, -25, 50, 25, 0.5f, 0, 1, 1},
        {"white texture", nullptr, KE::Rect(0, 0, 1, 1), -50, -25, 50, 25, 0, 0, 1, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        raw->set_texture(row.texture);
        raw->set_uvRect(row.uv);
        Frame();
        UI::CanvasRenderer* renderer = RendererOf(raw);
        ASSERT_EQ(4, renderer->GetVertexCount());
        const float corners[4][4] = {{row.x0, row.y0, row.u0, row.v0},
                                     {row.x0, row.y1, row.u0, row.v1},
                                     {row.x1, row.y1, row.u1, row.v1},
                                     {row.x1, row.y0, row.u1, row.v0}};
        for (int i = 0; i < 4; ++i)
        {
            const UI::UIVertex& v = renderer->GetVertices()[i];
            EXPECT_FLOAT_EQ(corners[i][0], v.position.x) << i;
            EXPECT_FLOAT_EQ(corners[i][1], v.position.y) << i;
            EXPECT_FLOAT_EQ(corners[i][2], v.uv0.x) << i;
            EXPECT_FLOAT_EQ(corners[i][3], v.uv0.y) << i;
            EXPECT_EQ((std::vector<int>{51, 127, 255, 255}),
                      (std::vector<int>{v.color.r, v.color.g, v.color.b, v.color.a}));
        }
    }
    EXPECT_EQ(KUI::Graphic::s_WhiteTexture, raw->mainTexture().Get());

    // Sizes that round to nothing: no quad, nothing non-finite.
    raw->set_texture(wide);
    for (float width : {0.0f, -0.004f})
    {
        SCOPED_TRACE(width);
        raw->set_uvRect(KE::Rect(0, 0, width, 1));
        Frame();
        EXPECT_EQ(0, RendererOf(raw)->GetVertexCount());
    }

    // Setters: the same texture or uv rect queues nothing; a new texture vertices and material; a new uv rect
    // vertices only.
    raw->set_uvRect(KE::Rect(0, 0, 1, 1));
    Frame();
    raw->set_texture(wide);
    raw->set_uvRect(KE::Rect(0, 0, 1, 1));
    EXPECT_FALSE(raw->m_VertsDirty);
    EXPECT_FALSE(raw->m_MaterialDirty);
    raw->set_uvRect(KE::Rect(0.5f, 0, 0.5f, 1));
    EXPECT_TRUE(raw->m_VertsDirty);
    EXPECT_FALSE(raw->m_MaterialDirty);
    Frame();
    raw->set_texture(odd);
    EXPECT_TRUE(raw->m_VertsDirty);
    EXPECT_TRUE(raw->m_MaterialDirty);

    // Native size: 256 texels at uv width 0.5 -> 128; the anchors collapse onto anchorMin.
    raw->set_texture(wide);
    UI::RectTransform* rect = holder->QueryComponent<UI::RectTransform>();
    rect->SetAnchorMin(Vector2f(0.2f, 0.3f));
    rect->SetAnchorMax(Vector2f(0.8f, 0.9f));
    raw->SetNativeSize();
    EXPECT_EQ(0.2f, rect->GetAnchorMax().x);
    EXPECT_EQ(0.3f, rect->GetAnchorMax().y);
    EXPECT_EQ(128.0f, rect->GetSizeDelta().x);
    EXPECT_EQ(128.0f, rect->GetSizeDelta().y);
    // A destroyed texture falls back to the white texture.
    KE::Object::DestroyImmediate(wide);
    EXPECT_EQ(KUI::Graphic::s_WhiteTexture, raw->mainTexture().Get());
}

// Shadow and outline vertex lists over a quad, alpha rules, two shadows in component order, inactive effects,
// PositionAsUV1, and what the effect setters mark.
TEST_F(UIEffectsTest, EffectsRewriteTheVertexList)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    auto quadOf = [&](const char* name, float alpha, Korva::GameObject** made) {
        KUI::RawImage* raw = MakeRaw(name, &canvas, 100, 50, 0, 0, made);
        raw->set_color(KE::Color(1, 1, 1, alpha));
        return raw;
    };
    const float corners[4][2] = {{-50, -25}, {-50, 25}, {50, 25}, {50, -25}};
    auto vertsOf = [&](KUI::Graphic* g) {
        UI::CanvasRenderer* r = RendererOf(g);
        return std::vector<UI::UIVertex>(r->GetVertices(), r->GetVertices() + r->GetVertexCount());
    };

    struct Row
    {
        const char* name;
        float alpha;
        bool useGraphicAlpha;
        int shadowAlpha;
    };
    const Row rows[] = {{"opaque", 1.0f, true, 127}, {"half", 128 / 255.0f, true, 63}, {"no graphic alpha", 128 / 255.0f, false, 127}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Korva::GameObject* holder = nullptr;
        KUI::RawImage* raw = quadOf(row.name, row.alpha, &holder);
        KUI::Shadow* shadow = Add<KUI::Shadow>(*holder, KUI::Shadow::s_Class);
        shadow->set_useGraphicAlpha(row.useGraphicAlpha);
        Frame();
        const std::vector<UI::UIVertex> v = vertsOf(raw);
        ASSERT_EQ(8u, v.size());
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(corners[i][0] + 1, v[i].position.x) << i;
            EXPECT_EQ(corners[i][1] - 1, v[i].position.y) << i;
            EXPECT_EQ((std::vector<int>{0, 0, 0, row.shadowAlpha}),
                      (std::vector<int>{v[i].color.r, v[i].color.g, v[i].color.b, v[i].color.a}));
            EXPECT_EQ(corners[i][0], v[i + 4].position.x) << i;
            EXPECT_EQ(corners[i][1], v[i + 4].position.y) << i;
            EXPECT_EQ(255, v[i + 4].color.r);
        }
    }

    // Two shadows: 16 vertices, the second shadows the first's output.
    Korva::GameObject* twice = nullptr;
    KUI::RawImage* twiceRaw = quadOf("Twice", 1.0f, &twice);
    Add<KUI::Shadow>(*twice, KUI::Shadow::s_Class);
    KUI::Shadow* second = Add<KUI::Shadow>(*twice, KUI::Shadow::s_Class);
    second->set_effectDistance(KE::Vector2(10, 10));
    Frame();
    std::vector<UI::UIVertex> v = vertsOf(twiceRaw);
    ASSERT_EQ(16u, v.size());
    EXPECT_EQ(-50 + 1 + 10, v[0].position.x) << "the first shadow moved again by the second";
    EXPECT_EQ(-50 + 10, v[4].position.x);
    EXPECT_EQ(-50 + 1, v[8].position.x);
    EXPECT_EQ(-50, v[12].position.x);
    // A disabled effect, or one on an inactive object, leaves the list.
    second->set_enabled(false);
    EXPECT_TRUE(twiceRaw->m_VertsDirty) << "disabling marks the graphic's vertices";
    Frame();
    EXPECT_EQ(8, RendererOf(twiceRaw)->GetVertexCount());

    // Outline: 20 vertices, four shadows toward each diagonal in order, the quad last.
    Korva::GameObject* outlined = nullptr;
    KUI::RawImage* outlinedRaw = quadOf("Outlined", 1.0f, &outlined);
    KUI::Outline* outline = Add<KUI::Outline>(*outlined, KUI::Outline::s_Class);
    outline->set_effectDistance(KE::Vector2(2, 3));
    Frame();
    v = vertsOf(outlinedRaw);
    ASSERT_EQ(20u, v.size());
    const float offsets[5][2] = {{2, 3}, {2, -3}, {-2, 3}, {-2, -3}, {0, 0}};
    for (int copy = 0; copy < 5; ++copy)
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(corners[i][0] + offsets[copy][0], v[copy * 4 + i].position.x) << copy << " " << i;
            EXPECT_EQ(corners[i][1] + offsets[copy][1], v[copy * 4 + i].position.y) << copy << " " << i;
        }
    EXPECT_EQ(255, v[16].color.r);

    // ApplyShadow raises the capacity to twice the count before appending.
    KE::ScriptList* list = KE::ScriptList::New(KE::UIVertex::s_Class);
    for (int i = 0; i < 5; ++i)
        list->AddValue(KE::UIVertex::simpleVert);
    list->Reserve(5);
    outline->ApplyShadow(list, KE::Color32(KE::Color(0, 0, 0, 1)), 0, 5, 1, 1);
    EXPECT_EQ(10, list->Count());
    EXPECT_GE(list->Capacity(), 10);

    // PositionAsUV1: uv1 = position.
    Korva::GameObject* positioned = nullptr;
    KUI::RawImage* positionedRaw = quadOf("Positioned", 1.0f, &positioned);
    Add<KUI::PositionAsUV1>(*positioned, KUI::PositionAsUV1::s_Class);
    Frame();
    v = vertsOf(positionedRaw);
    ASSERT_EQ(4u, v.size());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(corners[i][0], v[i].uv1.x);
        EXPECT_EQ(corners[i][1], v[i].uv1.y);
    }

    // Setters: the distance clamps and compares; colour and graphic alpha mark even when unchanged.
    Frame();
    outline->set_effectDistance(KE::Vector2(700, -700));
    EXPECT_EQ(600.0f, outline->m_EffectDistance.x);
    EXPECT_EQ(-600.0f, outline->m_EffectDistance.y);
    Frame();
    outline->set_effectDistance(KE::Vector2(600, -600));
    EXPECT_FALSE(outlinedRaw->m_VertsDirty);
    outline->set_effectColor(outline->m_EffectColor);
    EXPECT_TRUE(outlinedRaw->m_VertsDirty);
    Frame();
    outline->set_useGraphicAlpha(true);
    EXPECT_TRUE(outlinedRaw->m_VertsDirty);
    // An effect without a graphic: nothing, no error.
    Korva::GameObject& bare = MakeRect("Bare", &canvas, 10, 10);
    KUI::Shadow* lonely = Add<KUI::Shadow>(bare, KUI::Shadow::s_Class);
    lonely->set_effectColor(KE::Color(1, 1, 1, 1));
    lonely->set_enabled(false);
    EXPECT_FALSE(bool(lonely->graphic()));
}

// The scaler's policies over the screen manager's size and the shell's DPI.
TEST_F(UIEffectsTest, ScalerPolicies)
{
    Korva::GameObject& root = MakeCanvas("Canvas");
    UI::Canvas* canvas = root.QueryComponent<UI::Canvas>();
    KE::Canvas* scriptCanvas = GraphicWrapper<KE::Canvas>(canvas);
    KUI::CanvasScaler* scaler = Add<KUI::CanvasScaler>(root, KUI::CanvasScaler::s_Class);
    using S = KUI::CanvasScaler;
    struct Row
    {
        const char* name;
        S::ScaleMode mode;
        S::ScreenMatchMode match;
        float matchWidthOrHeight;
        int width, height;
        float dpi;
        S::Unit unit;
        float scale, pixelsPerUnit;
    };
    const Row rows[] = {
        {"width", S::ScaleMode::ScaleWithScreenSize, S::ScreenMatchMode::MatchWidthOrHeight, 0, 1600, 1200, 96, S::Unit::Points, 2, 100},
        {"blend", S::ScaleMode::ScaleWithScreenSize, S::ScreenMatchMode::MatchWidthOrHeight, 0.5f, 1600, 600, 96, S::Unit::Points, std::sqrt(2.0f), 100},
        {"match above 1", S::ScaleMode::ScaleWithScreenSize, S::ScreenMatchMode::MatchWidthOrHeight, 1.5f, 1600, 600, 96, S::Unit::Points, 1, 100},
        {"expand", S::ScaleMode::ScaleWithScreenSize, S::ScreenMatchMode::Expand, 0, 1600, 600, 96, S::Unit::Points, 1, 100},
        {"shrink", S::ScaleMode::ScaleWithScreenSize, S::ScreenMatchMode::Shrink, 0, 1600, 600, 96, S::Unit::Points, 2, 100},
        {"unknown match", S::ScaleMode::ScaleWithScreenSize, S::ScreenMatchMode(7), 0, 1600, 600, 96, S::Unit::Points, 0.0001f, 100},
        {"points", S::ScaleMode::ConstantPhysicalSize, S::ScreenMatchMode::Expand, 0, 800, 600, 0, S::Unit::Points, 96 / 72.0f, 100 * 72 / 96.0f},
        {"centimeters", S::ScaleMode::ConstantPhysicalSize, S::ScreenMatchMode::Expand, 0, 800, 600, 163, S::Unit::Centimeters, 163 / 2.54f, 100 * 2.54f / 96.0f},
        {"millimeters", S::ScaleMode::ConstantPhysicalSize, S::ScreenMatchMode::Expand, 0, 800, 600, 163, S::Unit::Millimeters, 163 / 25.4f, 100 * 25.4f / 96.0f},
        {"inches", S::ScaleMode::ConstantPhysicalSize, S::ScreenMatchMode::Expand, 0, 800, 600, 163, S::Unit::Inches, 163, 100 / 96.0f},
        {"picas", S::ScaleMode::ConstantPhysicalSize, S::ScreenMatchMode::Expand, 0, 800, 600, 163, S::Unit::Picas, 163 / 6.0f, 100 * 6 / 96.0f},
        {"other unit", S::ScaleMode::ConstantPhysicalSize, S::ScreenMatchMode::Expand, 0, 800, 600, 163, S::Unit(9), 163, 100 / 96.0f},
        {"constant", S::ScaleMode::ConstantPixelSize, S::ScreenMatchMode::Expand, 0, 800, 600, 163, S::Unit::Points, 1, 100},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        GetScreenManager().SetScreen(row.width, row.height, 60);
        scaler->m_UiScaleMode = row.mode;
        scaler->m_ScreenMatchMode = row.match;
        scaler->m_MatchWidthOrHeight = row.matchWidthOrHeight;
        scaler->m_PhysicalUnit = row.unit;
        Frame();
        // The physical rows: the screen's DPI (the fallback 96 when it reports none) over the unit's.
        const float screenDpi = KE::Screen::dpi() != 0.0f ? KE::Screen::dpi() : 96.0f;
        const float scale = row.dpi != 0.0f && row.mode == S::ScaleMode::ConstantPhysicalSize
                                ? row.scale * screenDpi / row.dpi
                                : row.scale;
        EXPECT_NEAR(scale, scriptCanvas->scaleFactor(), 1e-4f);
        EXPECT_NEAR(row.pixelsPerUnit, scriptCanvas->referencePixelsPerUnit(), 1e-4f);
    }

    // World space root: the dynamic pixels per unit. A nested canvas: nothing.
    canvas->SetRenderMode(UI::Canvas::kRenderModeWorldSpace);
    scaler->m_DynamicPixelsPerUnit = 3.0f;
    Frame();
    EXPECT_EQ(3.0f, scriptCanvas->scaleFactor());
    Korva::GameObject& nested = CreateGameObjectWithHideFlags("Nested", true, 0, "RectTransform", "Canvas", nullptr);
    nested.QueryComponent<UI::RectTransform>()->SetParent(root.QueryComponent<Transform>());
    KUI::CanvasScaler* nestedScaler = Add<KUI::CanvasScaler>(nested, KUI::CanvasScaler::s_Class);
    nestedScaler->m_ScaleFactor = 5.0f;
    Frame();
    EXPECT_EQ(1.0f, GraphicWrapper<KE::Canvas>(nested.QueryComponent<UI::Canvas>())->referencePixelsPerUnit() / 100.0f);

    // A value equal to the last one sent is not sent again.
    canvas->SetRenderMode(UI::Canvas::kRenderModeScreenSpaceOverlay);
    scaler->m_UiScaleMode = S::ScaleMode::ConstantPixelSize;
    scaler->m_ScaleFactor = 1.0f;
    Frame();
    scriptCanvas->set_scaleFactor(3.0f);
    Frame();
    EXPECT_EQ(3.0f, scriptCanvas->scaleFactor());
}

// In the frame it is enabled the scaler sets the factor; from the next frame the canvas rect follows; disabling gives
// back 1 and 100, re-enabling applies the policy in the same frame.
TEST_F(UIEffectsTest, ScalerLifeCycle)
{
    GetScreenManager().SetScreen(1600, 1200, 60);
    Korva::GameObject& root = MakeCanvas("Canvas");
    UI::Canvas* canvas = root.QueryComponent<UI::Canvas>();
    KE::Canvas* scriptCanvas = GraphicWrapper<KE::Canvas>(canvas);
    Frame();
    KUI::CanvasScaler* scaler = Add<KUI::CanvasScaler>(root, KUI::CanvasScaler::s_Class);
    scaler->set_enabled(false);
    scaler->m_UiScaleMode = KUI::CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->m_ReferencePixelsPerUnit = 50.0f;
    scaler->set_enabled(true);
    EXPECT_EQ(2.0f, scriptCanvas->scaleFactor());
    EXPECT_EQ(50.0f, scriptCanvas->referencePixelsPerUnit());
    Frame();
    Frame();
    UI::RectTransform* rect = root.QueryComponent<UI::RectTransform>();
    EXPECT_EQ(800.0f, rect->GetRect().width);
    EXPECT_EQ(600.0f, rect->GetRect().height);

    scaler->set_enabled(false);
    EXPECT_EQ(1.0f, scriptCanvas->scaleFactor());
    EXPECT_EQ(100.0f, scriptCanvas->referencePixelsPerUnit());
    // A field change shows at the next Update.
    scaler->m_ReferenceResolution = KE::Vector2(400, 300);
    scaler->set_enabled(true);
    EXPECT_EQ(4.0f, scriptCanvas->scaleFactor());
    scaler->m_ReferenceResolution = KE::Vector2(800, 600);
    EXPECT_EQ(4.0f, scriptCanvas->scaleFactor());
    Frame();
    EXPECT_EQ(2.0f, scriptCanvas->scaleFactor());
}
