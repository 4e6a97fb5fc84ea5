// Masks and UI text in whole players: nested masks clipping a text drawn on Mesa's OpenGL ES (the frame stays as a
// PNG file), and on the recording device the stencil depths and shared stencil materials, the mask's own material,
// what a text hands its generator, its setters and layout values, and texts following a rebuilt font atlas. Each
// test runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <GLES2/gl2.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/FontData.h"
#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/Mask.h"
#include "KorvaEngine.UI/MaskableGraphic.h"
#include "KorvaEngine.UI/StencilMaterial.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextFormatting.h"
#include "Runtime/Utilities/UTF8.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/PlayerFrameSupport.h"
#include "Tools/DataBuilder/ScriptComponents.h"
#include "UIGraphicProbes.h"
#include "UIPlayerScene.h"

namespace
{
// Scene helpers of both fixtures, over the graphic tests' own.
struct TextMaskScene : GraphicScene
{
    static Korva::GameObject& MakeCanvas(const char* name, float scaleFactor = 1.0f, bool pixelPerfect = false)
    {
        Korva::GameObject& root = GraphicScene::MakeCanvas(name, pixelPerfect);
        if (scaleFactor != 1.0f)
            GraphicWrapper<KE::Canvas>(root.QueryComponent<UI::Canvas>())->set_scaleFactor(scaleFactor);
        return root;
    }

    static Korva::GameObject& MakeRect(const char* name, Korva::GameObject* parent, float width, float height,
                                       float x = 0.0f, float y = 0.0f)
    {
        Korva::GameObject& gameObject = GraphicScene::MakeRect(name, parent, width, height);
        gameObject.QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(x, y));
        return gameObject;
    }

    static KUI::MaskableGraphic* MakeMaskable(Korva::GameObject& gameObject, const KE::Color& color)
    {
        auto* graphic = static_cast<KUI::MaskableGraphic*>(Add(gameObject, Classes().maskableGraphic));
        graphic->set_color(color);
        return graphic;
    }

    static KUI::Mask* AddMask(Korva::GameObject& gameObject)
    {
        return static_cast<KUI::Mask*>(Add(gameObject, KUI::Mask::s_Class));
    }

    static KUI::Text* MakeText(Korva::GameObject& gameObject) { return static_cast<KUI::Text*>(Add(gameObject, KUI::Text::s_Class)); }

    static TextRenderingPrivate::Font* NativeFont()
    {
        return static_cast<TextRenderingPrivate::Font*>(
            GetBuiltinResourceManager().GetResource(ClassID(Font), "Arial.ttf"));
    }

    static KE::Font* ScriptFont() { return GraphicWrapper<KE::Font>(NativeFont()); }

    static Korva::Material* NativeMaterial(KE::Material* material)
    {
        return static_cast<Korva::Material*>(Object::IDToPointer(material->GetInstanceID()));
    }

    static float MaterialFloat(KE::Material* material, const char* name)
    {
        Vireshold::FastPropertyName property;
        property.Init(name);
        return NativeMaterial(material)->GetFloat(property);
    }

    static BrannocString* Str(const char* text) { return brannoc::NewString(text); }
};

class UITextMaskTest : public UIScenePlayerTest<TextMaskScene>
{
protected:
    UITextMaskTest() { m_BuiltinResources = true; }
};

class UITextMaskFrameTest : public UISceneFrameTest<TextMaskScene>
{
protected:
    // A 256 x 256 frame over a scene with a camera clearing to black; the screen keeps its size.
    void StartOverCameraScene()
    {
        StartPlayerOverScene(256, 256, &GraphicCameraScene);
        ASSERT_FALSE(HasFatalFailure());
    }
};
}

// Two nested masks clip a text: glyphs only inside both rectangles, the hidden outer mask's colour nowhere, the
// inner mask's graphic inside the outer one only.
TEST_F(UITextMaskFrameTest, NestedMasksClipText)
{
    StartOverCameraScene();
    ASSERT_FALSE(HasFatalFailure());
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    ASSERT_GE(stencilBits, 8) << "the frame buffer has no 8-bit stencil; masks cannot clip";
    GetScreenManager().SetScreen(256, 256, 60);

    // Outer: x -80..40, y -100..100 (hidden); inner: x -80..120, y -30..30 (dark blue); both: x -80..40, y -30..30.
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& outer = MakeRect("Outer", &canvas, 120.0f, 200.0f, -20.0f, 0.0f);
    KUI::MaskableGraphic* outerGraphic = MakeMaskable(outer, KE::Color(1, 0, 0, 1));
    KUI::Mask* outerMask = AddMask(outer);
    outerMask->set_showMaskGraphic(false);
    Korva::GameObject& inner = MakeRect("Inner", &outer, 200.0f, 60.0f, 40.0f, 0.0f);
    KUI::MaskableGraphic* innerGraphic = MakeMaskable(inner, KE::Color(0, 0, 0.5f, 1));
    AddMask(inner);
    Korva::GameObject& textObject = MakeRect("Text", &inner, 240.0f, 240.0f, -40.0f, 0.0f);
    KUI::Text* text = MakeText(textObject);
    text->set_font(ScriptFont());
    KE::Ref<KE::Font> font = text->font();
    ASSERT_TRUE(bool(font));
    text->set_color(KE::Color(1, 1, 1, 1));
    static_cast<void>(outerGraphic);
    const std::string line = "MMMMMMMMMMMM";
    std::string body;
    for (int i = 0; i < 10; ++i)
        body += line + (i < 9 ? "\n" : "");
    text->set_text(Str(body.c_str()));
    text->m_FontData->m_FontSize = 24;
    text->m_FontData->m_Alignment = KE::TextAnchor::MiddleCenter;
    text->m_FontData->m_HorizontalOverflow = KE::HorizontalWrapMode::Overflow;
    text->m_FontData->m_VerticalOverflow = KE::VerticalWrapMode::Overflow;
    text->SetAllDirty();

    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/nested_masks_text.png", picture));
    EXPECT_EQ("Stencil 1 (Default UI Material)", innerGraphic->material()->name());
    EXPECT_EQ("Stencil 3 (Default Text Material)", text->material()->name());
    EXPECT_TRUE(RendererOf(outerGraphic)->GetIsMask());
    EXPECT_TRUE(RendererOf(innerGraphic)->GetIsMask());

    // Screen x = 128 + canvas x; both masks cover x 48..167, y 98..157.
    int glyphInside = 0;
    int blueInside = 0;
    int lit = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
        {
            const auto p = picture.At(x, y);
            const bool inBoth = x >= 48 && x < 168 && y >= 98 && y < 158;
            const bool onEdge = x >= 46 && x < 170 && y >= 96 && y < 160;
            EXPECT_LT(p[0] - p[2], 100) << "the hidden mask's red shows at " << x << "," << y;
            if (p[0] > 128 && inBoth)
                ++glyphInside;
            if (p[0] < 30 && p[2] > 100 && inBoth)
                ++blueInside;
            if (!onEdge && p[0] + p[1] + p[2] > 0)
                ++lit;
        }
    EXPECT_GT(glyphInside, 500);
    EXPECT_GT(blueInside, 500);
    EXPECT_EQ(0, lit) << "pixels drawn outside both masks";
}

// On the real device (the default UI shaders' stencil properties): stencil depth per hierarchy, shared counted copies, a disabled mask, two masks on one object, a material without
// stencil properties, and a maskable switch.
TEST_F(UITextMaskFrameTest, StencilDepthsAndSharedMaterials)
{
    StartOverCameraScene();
    ASSERT_FALSE(HasFatalFailure());
    GetScreenManager().SetScreen(256, 256, 60);
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    // Nine nested enabled masks, a graphic under each level.
    std::vector<KUI::MaskableGraphic*> levels;
    Korva::GameObject* parent = &canvas;
    for (int i = 0; i < 9; ++i)
    {
        Korva::GameObject& level = MakeRect(("M" + std::to_string(i)).c_str(), parent, 100, 100);
        levels.push_back(MakeMaskable(level, KE::Color(1, 1, 1, 1)));
        AddMask(level);
        parent = &level;
    }
    Korva::GameObject& deepest = MakeRect("Deepest", parent, 10, 10);
    KUI::MaskableGraphic* deep = MakeMaskable(deepest, KE::Color(1, 1, 1, 1));
    Frame();
    const std::vector<std::pair<KUI::MaskableGraphic*, const char*>> named = {
        {levels[1], "Stencil 1 (Default UI Material)"}, {levels[2], "Stencil 3 (Default UI Material)"},
        {deep, "Stencil 255 (Default UI Material)"}};
    for (const auto& [graphic, name] : named)
    {
        SCOPED_TRACE(name);
        KE::Ref<KE::Material> material = graphic->material();
        EXPECT_EQ(name, material->name());
        EXPECT_EQ(3.0f, MaterialFloat(material.Get(), "_StencilComp"));
        EXPECT_EQ(61, NativeMaterial(material.Get())->GetHideFlags());
    }
    EXPECT_EQ(8, deep->m_StencilValue);
    EXPECT_EQ(255.0f, MaterialFloat(deep->material().Get(), "_Stencil"));
    EXPECT_EQ("Default UI Material", levels[0]->material()->name()) << "the top mask's graphic is under none";

    // Two masks on one object count once; a disabled mask includes the graphic at depth 0 with the plain material.
    Korva::GameObject& twin = MakeRect("Twin", &canvas, 50, 50);
    MakeMaskable(twin, KE::Color(1, 1, 1, 1));
    AddMask(twin);
    AddMask(twin);
    Korva::GameObject& underTwin = MakeRect("UnderTwin", &twin, 10, 10);
    KUI::MaskableGraphic* twinChild = MakeMaskable(underTwin, KE::Color(1, 1, 1, 1));
    Korva::GameObject& off = MakeRect("Off", &canvas, 50, 50);
    MakeMaskable(off, KE::Color(1, 1, 1, 1));
    AddMask(off)->set_enabled(false);
    Korva::GameObject& underOff = MakeRect("UnderOff", &off, 10, 10);
    KUI::MaskableGraphic* offChild = MakeMaskable(underOff, KE::Color(1, 1, 1, 1));
    Frame();
    EXPECT_EQ("Stencil 1 (Default UI Material)", twinChild->material()->name());
    EXPECT_EQ(1, twinChild->m_StencilValue);
    EXPECT_EQ("Default UI Material", offChild->material()->name());
    EXPECT_TRUE(offChild->m_IncludeForMasking);
    EXPECT_EQ(0, offChild->m_StencilValue);

    // Same base and depth: one copy with two holders, kept while one remains, destroyed with the last.
    Korva::GameObject& sibling = MakeRect("Sibling", &twin, 10, 10);
    KUI::MaskableGraphic* twinChild2 = MakeMaskable(sibling, KE::Color(1, 1, 1, 1));
    Frame();
    KE::Ref<KE::Material> shared = twinChild->material();
    EXPECT_EQ(shared.Get(), twinChild2->material().Get());
    auto entryFor = [](KE::Material* custom) -> KUI::StencilMaterial::MatEntry* {
        KE::ScriptList* list = KUI::StencilMaterial::List();
        for (int i = 0; i < list->Count(); ++i)
        {
            auto* entry = static_cast<KUI::StencilMaterial::MatEntry*>(list->Get(i));
            if (entry->customMat == custom)
                return entry;
        }
        return nullptr;
    };
    ASSERT_NE(entryFor(shared.Get()), nullptr);
    EXPECT_EQ(3, entryFor(shared.Get())->count) << "with the graphic under the first of the nested masks";
    twinChild->set_enabled(false);
    EXPECT_EQ(2, entryFor(shared.Get())->count);
    twinChild2->set_enabled(false);
    EXPECT_EQ(1, entryFor(shared.Get())->count);
    levels[1]->set_enabled(false);
    EXPECT_EQ(nullptr, entryFor(shared.Get()));
    Frame();
    EXPECT_FALSE(bool(shared)) << "the last holder's release destroys the copy";

    // maskable false: the material is marked dirty only, and the plain material is used after a recalculation.
    offChild->set_maskable(false);
    EXPECT_TRUE(offChild->m_MaterialDirty);
    EXPECT_FALSE(offChild->m_VertsDirty);
    Frame();

    // A material without "_Stencil" or "_ColorMask": the warnings, with the base material as context, no copy.
    KE::Ref<KE::Material> fontMaterial = ScriptFont()->material();
    ASSERT_TRUE(bool(fontMaterial));
    KE::Ref<KE::Material> plain = KE::Material::New(fontMaterial.Get());
    plain->set_name("Plain");
    Korva::GameObject& plainMaskObject = MakeRect("PlainMask", &canvas, 50, 50);
    KUI::MaskableGraphic* plainMaskGraphic = MakeMaskable(plainMaskObject, KE::Color(1, 1, 1, 1));
    plainMaskGraphic->set_material(plain.Get());
    AddMask(plainMaskObject);
    Korva::GameObject& plainChildObject = MakeRect("PlainChild", &plainMaskObject, 10, 10);
    KUI::MaskableGraphic* plainChild = MakeMaskable(plainChildObject, KE::Color(1, 1, 1, 1));
    plainChild->set_material(plain.Get());
    auto countLines = [](const LogCapture& log, const char* text) {
        int n = 0;
        for (const LogCapture::Line& l : log.Lines())
            n += l.kind == LogType_Warning && l.text.find(text) != std::string::npos;
        return n;
    };
    const char kNoStencil[] = "Material Plain doesn't have stencil properties";
    {
        LogCapture log;
        Frame();
        EXPECT_GE(countLines(log, kNoStencil), 1);
        EXPECT_EQ(1, countLines(log, "Material Plain (KorvaEngine.Material) doesn't have color mask"));
    }
    {
        LogCapture log;
        EXPECT_EQ("Plain", plainChild->material()->name());
        EXPECT_EQ(1, countLines(log, kNoStencil)) << "each Add warns";
    }

    // showMaskGraphic false: the mask's copy writes no colour, its renderer stays a mask.
    KUI::Mask* twinMask = static_cast<KUI::Mask*>(
        GraphicWrapper<KE::GameObject>(&twin)->GetComponent(brannoc_type_get_object(brannoc_class_get_type(KUI::Mask::s_Class))).Get());
    twinMask->set_showMaskGraphic(false);
    Frame();
    ASSERT_TRUE(bool(KE::Ref<KE::Material>(twinMask->m_RenderMaterial)));
    EXPECT_EQ("Mask  (Default UI Material)", twinMask->m_RenderMaterial->name());
    EXPECT_EQ(0.0f, MaterialFloat(twinMask->m_RenderMaterial, "_ColorMask"));
    KUI::Graphic* twinGraphic = twinMask->graphic().Get();
    EXPECT_TRUE(RendererOf(twinGraphic)->GetIsMask());
    twinMask->set_showMaskGraphic(true);
    Frame();
    EXPECT_EQ(15.0f, MaterialFloat(twinMask->m_RenderMaterial, "_ColorMask"));

    // Disabling a mask clears the flag and lets the graphics below recompute their depth.
    twinChild->set_enabled(true);
    Frame();
    EXPECT_EQ(1, twinChild->m_StencilValue);
    twinMask->set_enabled(false);
    EXPECT_FALSE(RendererOf(twinGraphic)->GetIsMask()) << "the disabled mask clears the flag";
    Frame();
    EXPECT_EQ(1, twinChild->m_StencilValue);

    // Raycasts: a point outside the mask's rect fails the filter walk for a graphic below it (overlay: screen =
    // canvas + half the screen).
    const float cx = GetScreenManager().GetWidth() * 0.5f;
    const float cy = GetScreenManager().GetHeight() * 0.5f;
    EXPECT_TRUE(twinChild->Raycast(KE::Vector2(cx + 20.0f, cy), nullptr));
    EXPECT_FALSE(twinChild->Raycast(KE::Vector2(cx + 30.0f, cy), nullptr));
}

// A text on a canvas of scale factor 2 with the dynamic font: sizes and extents doubled for the generator, the
// vertices halved again; the size cap, anchor pivots and the canvas-less fallback.
TEST_F(UITextMaskTest, TextGeneratesInScreenPixels)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas", 2.0f);
    Korva::GameObject& holder = MakeRect("Text", &canvas, 120.0f, 40.0f);
    KUI::Text* text = MakeText(holder);
    text->set_font(ScriptFont());
    text->set_text(Str("Hello"));
    Frame();
    ASSERT_EQ(2.0f, text->pixelsPerUnit());
    const KE::TextGenerationSettings settings = text->GetGenerationSettings(KE::Vector2(120.0f, 40.0f));
    EXPECT_EQ(28, settings.fontSize);
    EXPECT_EQ(20, settings.resizeTextMinSize);
    EXPECT_EQ(80, settings.resizeTextMaxSize);
    EXPECT_FLOAT_EQ(240.0001f, settings.generationExtents.x);
    EXPECT_FLOAT_EQ(80.0001f, settings.generationExtents.y);
    EXPECT_FALSE(settings.generateOutOfBounds);
    EXPECT_FALSE(settings.updateBounds);
    EXPECT_TRUE(settings.richText);
    EXPECT_EQ(0.5f, settings.pivot.x);
    EXPECT_TRUE(settings.Equals(text->cachedTextGenerator()->m_LastSettings)) << "the drawing generation used these";

    KE::UIVertexList* generated = text->cachedTextGenerator()->verts();
    UI::CanvasRenderer* renderer = RendererOf(text);
    ASSERT_GT(generated->Count(), 0);
    ASSERT_EQ(generated->Count(), renderer->GetVertexCount());
    for (int i = 0; i < generated->Count(); ++i)
    {
        EXPECT_FLOAT_EQ(generated->At(i).position.x * 0.5f, renderer->GetVertices()[i].position.x) << i;
        EXPECT_FLOAT_EQ(generated->At(i).position.y * 0.5f, renderer->GetVertices()[i].position.y) << i;
        EXPECT_EQ(generated->At(i).uv0.x, renderer->GetVertices()[i].uv0.x) << i;
    }

    text->set_fontSize(600);
    EXPECT_EQ(1000, text->GetGenerationSettings(KE::Vector2::zero()).fontSize);

    const struct
    {
        int anchor;
        float x, y;
    } pivots[] = {{0, 0, 1}, {1, 0.5f, 1}, {2, 1, 1}, {3, 0, 0.5f}, {4, 0.5f, 0.5f},
                  {5, 1, 0.5f}, {6, 0, 0}, {7, 0.5f, 0}, {8, 1, 0}, {9, 0, 0}, {-1, 0, 0}};
    for (const auto& row : pivots)
    {
        const KE::Vector2 pivot = KUI::Text::GetTextAnchorPivot(KE::TextAnchor(row.anchor));
        EXPECT_EQ(row.x, pivot.x) << row.anchor;
        EXPECT_EQ(row.y, pivot.y) << row.anchor;
    }

    // No canvas: one pixel per unit. No font: nothing drawn, nothing tracked.
    Korva::GameObject& loose = MakeRect("Loose", nullptr, 10.0f, 10.0f);
    KUI::Text* looseText = MakeText(loose);
    EXPECT_EQ(1.0f, looseText->pixelsPerUnit());
    Korva::GameObject& bare = MakeRect("Bare", &canvas, 50.0f, 20.0f);
    KUI::Text* noFont = MakeText(bare);
    noFont->set_text(Str("abc"));
    Frame();
    EXPECT_EQ(0, RendererOf(noFont)->GetVertexCount());
    EXPECT_EQ(nullptr, KUI::FontUpdateTracker::TextsOf(nullptr));
    KE::ScriptList* tracked = KUI::FontUpdateTracker::TextsOf(ScriptFont());
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(1, tracked->Count());
}

// What each setter queues (dirty callbacks heard), the layout values, and the layout query keeping the drawing
// generator's cache.
TEST_F(UITextMaskTest, TextSettersAndLayoutValues)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    Korva::GameObject& holder = MakeRect("Text", &canvas, 200.0f, 50.0f);
    KUI::Text* text = MakeText(holder);
    text->set_font(ScriptFont());
    Frame();
    auto action = [](BrannocMethod* method) { return brannoc::NewDelegate(KE::Events::KorvaActionClass({}), method); };
    text->RegisterDirtyLayoutCallback(action(Classes().onDirtyLayout));
    text->RegisterDirtyVerticesCallback(action(Classes().onDirtyVertices));
    text->RegisterDirtyMaterialCallback(action(Classes().onDirtyMaterial));
    const char kBoth[] = "vertices, layout";
    KE::Font* font = ScriptFont();
    const struct
    {
        const char* change;
        std::function<void()> apply;
        const char* heard;
    } cases[] = {
        {"null while empty", [&] { text->set_text(nullptr); }, ""},
        {"x", [&] { text->set_text(Str("x")); }, kBoth},
        {"same text", [&] { text->set_text(Str("x")); }, ""},
        {"abc", [&] { text->set_text(Str("abc")); }, kBoth},
        {"null while abc", [&] { text->set_text(nullptr); }, "vertices"},
        {"empty again", [&] { text->set_text(Str("")); }, ""},
        {"same size", [&] { text->set_fontSize(14); }, ""},
        {"size", [&] { text->set_fontSize(15); }, kBoth},
        {"line spacing", [&] { text->set_lineSpacing(1.5f); }, kBoth},
        {"same line spacing", [&] { text->set_lineSpacing(1.5f); }, ""},
        {"rich text", [&] { text->set_supportRichText(false); }, kBoth},
        {"best fit", [&] { text->set_resizeTextForBestFit(true); }, kBoth},
        {"alignment", [&] { text->set_alignment(KE::TextAnchor::LowerRight); }, kBoth},
        {"same alignment", [&] { text->set_alignment(KE::TextAnchor::LowerRight); }, ""},
        {"style", [&] { text->set_fontStyle(KE::FontStyle::Bold); }, kBoth},
        {"same font", [&] { text->set_font(font); }, ""},
        {"no font", [&] { text->set_font(nullptr); }, "layout, vertices, material"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.change);
        c.apply();
        EXPECT_EQ(c.heard, uigraphic::TakeEvents());
        Frame();
        uigraphic::TakeEvents();
    }
    EXPECT_EQ(0, KUI::FontUpdateTracker::TextsOf(font)->Count()) << "untracked from the old font";
    text->set_font(font);
    EXPECT_EQ(1, KUI::FontUpdateTracker::TextsOf(font)->Count());

    // Layout values: sizes from the layout generator, the drawing generator's cache kept.
    text->set_text(Str("Hello world"));
    text->set_fontSize(20);
    text->set_fontStyle(KE::FontStyle::Normal);
    Frame();
    KE::TextGenerator* drawing = text->cachedTextGenerator();
    const KE::TextGenerationSettings drawn = drawing->m_LastSettings;
    const float width = text->preferredWidth();
    const float height = text->preferredHeight();
    EXPECT_GT(width, 50.0f);
    EXPECT_LT(width, 200.0f);
    EXPECT_GT(height, 15.0f);
    EXPECT_TRUE(drawing->m_HasGenerated);
    EXPECT_TRUE(drawn.Equals(drawing->m_LastSettings));
    EXPECT_NE(drawing, text->cachedTextGeneratorForLayout());
    EXPECT_EQ(0.0f, KUI::ILayoutElement::Size(text, KUI::ILayoutElement::kMinWidth));
    EXPECT_EQ(-1.0f, KUI::ILayoutElement::Size(text, KUI::ILayoutElement::kFlexibleHeight));
    EXPECT_EQ(width, KUI::ILayoutElement::Size(text, KUI::ILayoutElement::kPreferredWidth));
    EXPECT_EQ(0, KUI::ILayoutElement::layoutPriority(text));
}

// FontData defaults, a new instance each time, and the size clamp after deserialization.
TEST_F(UITextMaskTest, FontDataDefaultsAndClamp)
{
    KUI::FontData* a = KUI::FontData::defaultFontData();
    KUI::FontData* b = KUI::FontData::defaultFontData();
    EXPECT_NE(a, b);
    EXPECT_EQ(nullptr, a->m_Font);
    EXPECT_EQ(14, a->m_FontSize);
    EXPECT_EQ(10, a->m_MinSize);
    EXPECT_EQ(40, a->m_MaxSize);
    EXPECT_EQ(KE::TextAnchor::UpperLeft, a->m_Alignment);
    EXPECT_TRUE(a->m_RichText);
    EXPECT_FALSE(a->m_BestFit);
    EXPECT_EQ(KE::HorizontalWrapMode::Wrap, a->m_HorizontalOverflow);
    EXPECT_EQ(KE::VerticalWrapMode::Truncate, a->m_VerticalOverflow);
    EXPECT_EQ(1.0f, a->m_LineSpacing);
    a->m_FontSize = -5;
    a->m_MinSize = 400;
    a->m_MaxSize = 300;
    BrannocMethod* after = KUI::UIMethodOf(KUI::FontData::s_Class, "OnAfterDeserialize", 0);
    brannoc::CallMethod(after, a, nullptr);
    EXPECT_EQ(0, a->m_FontSize);
    EXPECT_EQ(300, a->m_MinSize);
    EXPECT_EQ(300, a->m_MaxSize);
    // The former names stored data may carry.
    BrannocClassField* size = brannoc_class_get_field_from_name(KUI::FontData::s_Class, "m_FontSize");
    EXPECT_EQ(std::vector<std::string>{"fontSize"}, KE::FormerlySerializedAsAttribute::OldNames(size));
    BrannocClassField* show = brannoc_class_get_field_from_name(KUI::Mask::s_Class, "m_ShowMaskGraphic");
    EXPECT_EQ(std::vector<std::string>{"m_ShowGraphic"}, KE::FormerlySerializedAsAttribute::OldNames(show));
}

// A rebuilt atlas: between frames every tracked, active text is marked fully dirty and redrawn with new UVs; inside
// a registry stage they regenerate at once without a registry error; an inactive text is only invalidated; a text
// whose own population grows the atlas is not re-marked; a destroyed text in the list leaves it and the walk reaches
// the text after it.
TEST_F(UITextMaskTest, TextsFollowRebuiltAtlas)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    std::vector<KUI::Text*> texts;
    for (const char* name : {"A", "B", "C", "Idle"})
    {
        Korva::GameObject& holder = MakeRect(name, &canvas, 200.0f, 40.0f);
        texts.push_back(MakeText(holder));
        texts.back()->set_font(ScriptFont());
        texts.back()->set_text(Str("abc"));
    }
    KUI::Text* idle = texts[3];
    Frame();
    idle->gameObject()->SetActive(false);
    KE::ScriptList* tracked = KUI::FontUpdateTracker::TextsOf(ScriptFont());
    ASSERT_EQ(3, tracked->Count());
    // The idle text is tracked again as if its font was set while disabled.
    tracked->Add(idle);
    const float uvBefore = RendererOf(texts[0])->GetVertices()[0].uv0.x;

    // A real atlas growth between frames.
    const int savedLimit = gGraphicsCaps.maxTextureSize;
    gGraphicsCaps.maxTextureSize = 4096;
    std::vector<UTF16> glyphs;
    for (UTF16 c = 'A'; c <= 'Z'; ++c)
        glyphs.push_back(c);
    ASSERT_TRUE(NativeFont()->CacheFontForText(glyphs.data(), (int)glyphs.size(), 64, 0, {}));
    gGraphicsCaps.maxTextureSize = savedLimit;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(texts[i]->m_VertsDirty) << i;
        EXPECT_TRUE(texts[i]->m_MaterialDirty) << i;
    }
    EXPECT_FALSE(idle->m_VertsDirty);
    EXPECT_FALSE(idle->cachedTextGenerator()->m_HasGenerated) << "invalidated only";
    Frame();
    EXPECT_NE(uvBefore, RendererOf(texts[0])->GetVertices()[0].uv0.x) << "redrawn with the new atlas";

    // Inside the graphic stage: regenerated at once, no registry error.
    {
        LogCapture log;
        BrannocObject* hook = uigraphic::NewHookElement([&](int32_t stage) {
            if (stage == int32_t(KUI::CanvasUpdate::PreRender))
                KE::Font::InvokeTextureRebuilt_Internal(ScriptFont());
        });
        texts[0]->cachedTextGenerator()->m_HasGenerated = true;
        const int generationBefore = RendererOf(texts[0])->GetVertexCount();
        KUI::CanvasUpdateRegistry::RegisterCanvasElementForGraphicRebuild(hook);
        KE::Canvas::ForceUpdateCanvases();
        for (const LogCapture::Line& l : log.Lines())
            EXPECT_NE(LogType_Error, l.kind) << l.text;
        EXPECT_FALSE(texts[0]->m_VertsDirty);
        EXPECT_EQ(generationBefore, RendererOf(texts[0])->GetVertexCount());
        EXPECT_TRUE(texts[0]->cachedTextGenerator()->m_HasGenerated) << "populated again during the stage";
    }

    // A destroyed text between two live ones (it was tracked while disabled, so its disabling did not untrack it):
    // both live ones told, the destroyed one removed.
    KUI::Text* a = texts[0];
    KUI::Text* b = texts[1];
    KUI::Text* c = texts[2];
    b->set_enabled(false);
    KE::Object::DestroyImmediate(b);
    tracked->Clear();
    tracked->Add(a);
    tracked->Add(b);
    tracked->Add(c);
    Frame();
    ASSERT_FALSE(a->m_VertsDirty);
    ASSERT_FALSE(c->m_VertsDirty);
    KE::Font::InvokeTextureRebuilt_Internal(ScriptFont());
    EXPECT_TRUE(a->m_VertsDirty);
    EXPECT_TRUE(c->m_VertsDirty) << "the text after the destroyed one is reached";
    ASSERT_EQ(2, tracked->Count());
    EXPECT_EQ(a, tracked->Get(0));
    EXPECT_EQ(c, tracked->Get(1));

    // The text's own population growing the atlas does not re-mark it.
    Frame();
    texts[0]->m_DisableFontTextureRebuiltCallback = true;
    KE::Font::InvokeTextureRebuilt_Internal(ScriptFont());
    EXPECT_FALSE(texts[0]->m_VertsDirty);
    texts[0]->m_DisableFontTextureRebuiltCallback = false;
}

// LowerRight on a pixel-perfect canvas whose rect's right edge lies at x 10.3: every vertex moves by the snapped
// minus the unsnapped corner; the same text on a plain canvas is not moved.
TEST_F(UITextMaskTest, PixelPerfectTextMovesByTheCornerOffset)
{
    float firstX[2] = {};
    for (int perfect = 0; perfect < 2; ++perfect)
    {
        Korva::GameObject& canvas = MakeCanvas(perfect ? "Perfect" : "Plain", 1.0f, perfect != 0);
        Korva::GameObject& holder = MakeRect("Text", &canvas, 100.0f, 30.0f, -39.7f, 0.0f);
        KUI::Text* text = MakeText(holder);
        text->set_font(ScriptFont());
        text->set_text(Str("Snap"));
        text->set_alignment(KE::TextAnchor::LowerRight);
        Frame();
        const KE::Rect r = text->rectTransform()->rect();
        ASSERT_NEAR(50.0f, r.m_XMin + r.m_Width, 0.001f);
        const KE::Vector2 corner(r.m_XMin + r.m_Width, r.m_YMin);
        const KE::Vector2 snapped = text->PixelAdjustPoint(corner);
        KE::UIVertexList* generated = text->cachedTextGenerator()->verts();
        UI::CanvasRenderer* renderer = RendererOf(text);
        ASSERT_GT(renderer->GetVertexCount(), 0);
        const float dx = perfect ? snapped.x - corner.x : 0.0f;
        const float dy = perfect ? snapped.y - corner.y : 0.0f;
        if (perfect)
            EXPECT_NE(0.0f, dx) << "the corner is off the pixel grid";
        for (int i = 0; i < renderer->GetVertexCount(); ++i)
        {
            EXPECT_NEAR(generated->At(i).position.x + dx, renderer->GetVertices()[i].position.x, 1e-4f) << i;
            EXPECT_NEAR(generated->At(i).position.y + dy, renderer->GetVertices()[i].position.y, 1e-4f) << i;
        }
        firstX[perfect] = renderer->GetVertices()[0].position.x;
    }
    EXPECT_NE(firstX[0], firstX[1]);
}
