// Image in whole players: sliced, tiled and filled sprites drawn on Mesa's OpenGL ES (the frame stays as a PNG file),
// and on the recording device the meshes' vertex lists, drawing dimensions, setters, stored-data correction and the
// alpha hit test. The fixture sprite is a 32 x 32 texture made in code: an 8-texel red border, a green centre with a
// transparent 4 x 4 hole in its middle. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "KorvaEngine.UI/Image.h"
#include "KorvaEngine.UI/UIAssembly.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Sprite.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Sprite.h"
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
// Images and sprites over the graphic tests' scene helpers.
struct ImageScene : GraphicScene
{
    static KUI::Image* MakeImage(const char* name, Korva::GameObject* parent, float width, float height, float x,
                                 float y, KE::Sprite* sprite, KUI::Image::Type type)
    {
        Korva::GameObject& gameObject = MakeRect(name, parent, width, height, x, y);
        auto* image = static_cast<KUI::Image*>(Add(gameObject, KUI::Image::s_Class));
        image->set_sprite(sprite);
        image->set_type(type);
        return image;
    }

    // 32 x 32: red 8-texel border, green centre, a transparent 4 x 4 hole at texels 14..17.
    static KE::Texture2D* BorderTexture(bool readable = true)
    {
        KE::Ref<KE::Texture2D> texture = KE::Texture2D::New(32, 32, KE::TextureFormat::ARGB32, false);
        BrannocArray* colors = brannoc_array_new(brannoc_domain_get(), KE::Color::s_Class, 32 * 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const bool border = x < 8 || x >= 24 || y < 8 || y >= 24;
                const bool hole = x >= 14 && x < 18 && y >= 14 && y < 18;
                KE::Color c = border ? KE::Color(1, 0, 0, 1) : KE::Color(0, 1, 0, 1);
                if (hole)
                    c = KE::Color(0, 0, 0, 0);
                *reinterpret_cast<KE::Color*>(
                    brannoc_array_addr_with_size(colors, (int32_t)sizeof(KE::Color), y * 32 + x)) = c;
            }
        texture->SetPixels(colors);
        texture->set_filterMode(KE::FilterMode::Point);
        texture->Apply(false, !readable);
        return texture.Get();
    }

    static KE::Sprite* MakeSprite(KE::Texture2D* texture, float border, float width = 32, float height = 32)
    {
        KE::Rect rect(0, 0, width, height);
        KE::Vector2 pivot(0.5f, 0.5f);
        KE::Vector4 borders(border, border, border, border);
        return KE::Sprite::INTERNAL_CALL_Create(texture, &rect, &pivot, 100.0f, 0, KE::SpriteMeshType::FullRect,
                                                &borders)
            .Get();
    }

    // A packed sprite: its 32 x 32 rect keeps only texels (8, 4)..(28, 28) of the texture, so padding (8, 4, 4, 4).
    static KE::Sprite* MakePackedSprite(KE::Texture2D* texture, float border)
    {
        KE::Sprite* sprite = MakeSprite(texture, border);
        SpriteRenderData& rd = static_cast<Sprite*>(Object::IDToPointer(sprite->GetInstanceID()))->GetRenderDataForPlayMode();
        rd.textureRect = Rectf(8, 4, 20, 24);
        rd.textureRectOffset = Vector2f(8, 4);
        return sprite;
    }

    static std::vector<UI::UIVertex> VertsOf(KUI::Graphic* graphic)
    {
        UI::CanvasRenderer* r = RendererOf(graphic);
        return std::vector<UI::UIVertex>(r->GetVertices(), r->GetVertices() + r->GetVertexCount());
    }
};

using UIImageTest = UIScenePlayerTest<ImageScene>;
using UIImageFrameTest = UISceneFrameTest<ImageScene>;

bool ImageNear(const std::array<int, 4>& p, int r, int g, int b)
{
    return std::abs(p[0] - r) < 10 && std::abs(p[1] - g) < 10 && std::abs(p[2] - b) < 10;
}
}

// Sliced wide and narrow, tiled 2.5 centre tiles wide, radial 360 at 0.3 and a right-origin horizontal half.
TEST_F(UIImageFrameTest, SlicedTiledAndFilledImages)
{
    ASSERT_NO_FATAL_FAILURE(StartOverCameraScene());
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KE::Sprite* sprite = MakeSprite(BorderTexture(), 8);
    using T = KUI::Image::Type;
    // Screen = 128 + canvas position.
    MakeImage("SlicedWide", &canvas, 200, 100, 0, 70, sprite, T::Sliced);      // x 28..228, y 148..248
    MakeImage("SlicedNarrow", &canvas, 12, 100, -110, -60, sprite, T::Sliced); // x 12..24, y 18..118
    MakeImage("Tiled", &canvas, 56, 32, -60, -60, sprite, T::Tiled);           // x 40..96, y 52..84
    KUI::Image* radial = MakeImage("Radial", &canvas, 60, 60, 20, -60, sprite, T::Filled); // x 118..178, y 38..98
    radial->set_fillMethod(KUI::Image::FillMethod::Radial360);
    radial->set_fillOrigin(0);
    radial->set_fillAmount(0.3f);
    KUI::Image* bar = MakeImage("Bar", &canvas, 60, 60, 90, -60, sprite, T::Filled); // x 188..248, y 38..98
    bar->set_fillMethod(KUI::Image::FillMethod::Horizontal);
    bar->set_fillOrigin(1);
    bar->set_fillAmount(0.5f);

    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(2, std::string(KORVA_TEST_OUTPUT_DIR) + "/image_types.png", picture));
    const struct
    {
        int x, y;
        char what; // r border, g centre, k background
        const char* where;
    } points[] = {
        {32, 200, 'r', "wide: left border"},     {224, 200, 'r', "wide: right border"},
        {80, 170, 'g', "wide: centre"},          {128, 152, 'r', "wide: bottom border"},
        {128, 244, 'r', "wide: top border"},     {14, 68, 'r', "narrow: left"},
        {22, 68, 'r', "narrow: right"},          {44, 63, 'r', "tiled: left border"},
        {50, 63, 'g', "tiled: first tile"},      {66, 63, 'g', "tiled: second tile"},
        {82, 63, 'g', "tiled: half tile"},       {92, 63, 'r', "tiled: right border"},
        {122, 42, 'r', "radial: bottom-left"},   {140, 60, 'g', "radial: bottom-left centre"},
        {170, 42, 'k', "radial: bottom-right"},  {170, 94, 'k', "radial: top-right"},
        {244, 60, 'r', "bar: right border"},     {222, 60, 'g', "bar: right half centre"},
        {200, 60, 'k', "bar: left half"},        {5, 5, 'k', "background"},
    };
    for (const auto& p : points)
    {
        const auto pixel = picture.At(p.x, p.y);
        const int r = p.what == 'r' ? 255 : 0;
        const int g = p.what == 'g' ? 255 : 0;
        EXPECT_TRUE(ImageNear(pixel, r, g, 0)) << p.where << ": " << pixel[0] << "," << pixel[1] << "," << pixel[2];
    }
}

// Vertex lists: simple without border, sliced column by column, no centre, narrow borders, preserve aspect,
// tiled counts and the tile limit, filled thresholds and quadrants, and the sizes that would divide by zero.
TEST_F(UIImageTest, MeshesFromTheSprite)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KE::Texture2D* texture = BorderTexture();
    KE::Sprite* bordered = MakeSprite(texture, 8);
    KE::Sprite* plain = MakeSprite(texture, 0);
    using T = KUI::Image::Type;
    KUI::Image* image = MakeImage("Image", &canvas, 200, 100, 0, 0, plain, T::Sliced);
    image->set_preserveAspect(true);
    Frame();
    std::vector<UI::UIVertex> v = VertsOf(image);
    ASSERT_EQ(4u, v.size()) << "no border: the simple quad";
    EXPECT_EQ(-100.0f, v[0].position.x) << "aspect never preserved";

    image->set_sprite(bordered);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(36u, v.size());
    const float xs[] = {-100, -92, 92, 100};
    const float ys[] = {-50, -42, 42, 50};
    for (int x = 0, q = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y, ++q)
        {
            EXPECT_EQ(xs[x], v[q * 4].position.x) << q;
            EXPECT_EQ(ys[y], v[q * 4].position.y) << q;
            EXPECT_EQ(xs[x + 1], v[q * 4 + 2].position.x) << q;
            EXPECT_EQ(ys[y + 1], v[q * 4 + 2].position.y) << q;
        }
    image->set_fillCenter(false);
    Frame();
    EXPECT_EQ(32u, VertsOf(image).size());

    // 12 wide: the borders shrink to 6 each, the centre column has no width.
    image->rectTransform()->set_sizeDelta(KE::Vector2(12, 100));
    image->set_fillCenter(true);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(36u, v.size());
    EXPECT_EQ(0.0f, v[12].position.x);
    EXPECT_EQ(0.0f, v[14].position.x);

    // Preserve aspect: a 200 x 100 sprite in a 100 x 100 rect, pivot centre then bottom.
    KE::Sprite* wide = MakeSprite(texture, 0, 32, 16);
    image->set_sprite(wide);
    image->set_type(T::Simple);
    image->rectTransform()->set_sizeDelta(KE::Vector2(100, 100));
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(-50.0f, v[0].position.x);
    EXPECT_EQ(-25.0f, v[0].position.y);
    EXPECT_EQ(25.0f, v[2].position.y);
    image->rectTransform()->set_pivot(KE::Vector2(0.5f, 0.0f));
    Frame();
    v = VertsOf(image);
    EXPECT_EQ(0.0f, v[0].position.y);
    EXPECT_EQ(50.0f, v[2].position.y);
    image->rectTransform()->set_pivot(KE::Vector2(0.5f, 0.5f));

    // Tiled: 2 centre tiles (16 units each) plus borders; 2.5 tiles adds a half tile with half the centre's u.
    image->set_preserveAspect(false);
    image->set_sprite(bordered);
    image->set_type(T::Tiled);
    image->rectTransform()->set_sizeDelta(KE::Vector2(48, 32));
    Frame();
    // Centre 2, left/right strips 2, bottom/top strips 4, corners 4.
    EXPECT_EQ(4u * 12, VertsOf(image).size());
    image->rectTransform()->set_sizeDelta(KE::Vector2(56, 32));
    Frame();
    v = VertsOf(image);
    const KE::Vector4 inner = KE::Sprites::DataUtility::GetInnerUV(bordered);
    EXPECT_FLOAT_EQ(inner.x + (inner.z - inner.x) * 0.5f, v[10].uv0.x) << "the third tile shows half the centre";
    EXPECT_EQ(20.0f, v[10].position.x);
    // 1,000 tiles wide and 2 high: both tile sizes become a hundredth of their spans.
    image->rectTransform()->set_sizeDelta(KE::Vector2(16000 + 16, 48));
    Frame();
    const size_t centre = VertsOf(image).size() / 4;
    EXPECT_GE(centre, 100u * 100u);
    EXPECT_LE(centre, 101u * 101u + 4 * 101u + 4);
    // No border and no centre: nothing.
    image->set_sprite(plain);
    image->set_fillCenter(false);
    Frame();
    EXPECT_EQ(0u, VertsOf(image).size());

    // Filled.
    image->set_fillCenter(true);
    image->set_type(T::Filled);
    image->rectTransform()->set_sizeDelta(KE::Vector2(100, 100));
    image->set_fillAmount(0.0005f);
    Frame();
    EXPECT_EQ(0u, VertsOf(image).size());
    for (auto method : {KUI::Image::FillMethod::Radial90, KUI::Image::FillMethod::Radial180,
                        KUI::Image::FillMethod::Radial360})
    {
        image->set_fillMethod(method);
        image->set_fillAmount(1.0f);
        Frame();
        v = VertsOf(image);
        ASSERT_EQ(4u, v.size()) << int(method);
        EXPECT_EQ(-50.0f, v[0].position.x);
        EXPECT_EQ(50.0f, v[2].position.x);
    }
    image->set_fillMethod(KUI::Image::FillMethod::Radial360);
    image->set_fillAmount(0.25f);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size()) << "only the bottom-left quadrant";
    EXPECT_NEAR(-50.0f, v[0].position.x, 1e-4f);
    EXPECT_NEAR(0.0f, v[2].position.x, 1e-4f);
    EXPECT_NEAR(0.0f, v[2].position.y, 1e-4f);
    image->set_fillAmount(0.125f);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size()) << "half of the bottom-left quadrant";
    EXPECT_NEAR(-50.0f, v[1].position.y, 1e-4f);
    EXPECT_NEAR(0.0f, v[2].position.x, 1e-4f);
    EXPECT_NEAR(0.0f, v[2].position.y, 1e-4f);
    // Radial180 from the bottom pivots on the bottom edge's middle.
    image->set_fillMethod(KUI::Image::FillMethod::Radial180);
    image->set_fillAmount(0.25f);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size());
    EXPECT_NEAR(0.0f, v[3].position.x, 1e-4f);
    EXPECT_NEAR(-50.0f, v[3].position.y, 1e-4f);
    EXPECT_NEAR(-50.0f, v[2].position.x, 1e-4f);
    // Radial90, not inverted: 0.999 still cuts, above it the quad stays whole.
    image->set_fillMethod(KUI::Image::FillMethod::Radial90);
    image->set_fillClockwise(false);
    image->set_fillAmount(0.999f);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size());
    EXPECT_GT(v[1].position.x, -50.0f);
    image->set_fillAmount(0.9995f);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(-50.0f, v[1].position.x);
    image->set_fillClockwise(true);
    image->set_fillMethod(KUI::Image::FillMethod::Horizontal);
    image->set_fillOrigin(1);
    image->set_fillAmount(0.5f);
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(0.0f, v[0].position.x);
    EXPECT_EQ(0.5f, v[0].uv0.x);

    // Mend: fill origins outside the corner arrays raise out of the rebuild, nothing drawn for them.
    for (int origin : {5, -6})
    {
        SCOPED_TRACE(origin);
        image->set_fillMethod(origin > 0 ? KUI::Image::FillMethod::Radial90 : KUI::Image::FillMethod::Radial180);
        image->set_fillOrigin(origin);
        image->set_fillAmount(0.4f);
        LogCapture log;
        Frame();
        bool logged = false;
        for (const LogCapture::Line& l : log.Lines())
            logged = logged || l.text.find("IndexOutOfRangeException") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    // Mend: a sprite under half a pixel wide gives finite vertices.
    image->set_fillOrigin(0);
    image->set_type(T::Simple);
    image->set_sprite(MakeSprite(texture, 0, 0.4f, 32));
    Frame();
    for (const UI::UIVertex& vert : VertsOf(image))
        EXPECT_TRUE(std::isfinite(vert.position.x) && std::isfinite(vert.position.y));

    // A packed sprite's padding moves the outer positions in, sliced and simple; the borders stay.
    KE::Sprite* packed = MakePackedSprite(texture, 10);
    const KE::Vector4 padding = KE::Sprites::DataUtility::GetPadding(packed);
    EXPECT_EQ(KE::Vector4(8, 4, 4, 4), padding);
    image->set_sprite(packed);
    image->set_type(T::Sliced);
    image->rectTransform()->set_sizeDelta(KE::Vector2(200, 100));
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(36u, v.size());
    const float packedXs[] = {-92, -90, 90, 96};
    const float packedYs[] = {-46, -40, 40, 46};
    for (int x = 0, q = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y, ++q)
        {
            EXPECT_EQ(packedXs[x], v[q * 4].position.x) << q;
            EXPECT_EQ(packedYs[y], v[q * 4].position.y) << q;
            EXPECT_EQ(packedXs[x + 1], v[q * 4 + 2].position.x) << q;
            EXPECT_EQ(packedYs[y + 1], v[q * 4 + 2].position.y) << q;
        }
    EXPECT_FLOAT_EQ(8.0f / 32, v[0].uv0.x) << "outer UVs from the texture rect";
    EXPECT_FLOAT_EQ(28.0f / 32, v[34].uv0.y);
    image->set_type(T::Simple);
    image->rectTransform()->set_sizeDelta(KE::Vector2(64, 64));
    Frame();
    v = VertsOf(image);
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ(-16.0f, v[0].position.x) << "-32 + 64 * 8 / 32";
    EXPECT_EQ(-24.0f, v[0].position.y) << "-32 + 64 * 4 / 32";
    EXPECT_EQ(24.0f, v[2].position.x);
    EXPECT_EQ(24.0f, v[2].position.y);
    EXPECT_FLOAT_EQ(4.0f / 32, v[0].uv0.y);
    EXPECT_FLOAT_EQ(28.0f / 32, v[2].uv0.x);
}

// Setters, values, native size and stored-data correction.
TEST_F(UIImageTest, SettersValuesAndNativeSize)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KE::Sprite* bordered = MakeSprite(BorderTexture(), 8);
    KUI::Image* image = MakeImage("Image", &canvas, 50, 50, 0, 0, nullptr, KUI::Image::Type::Simple);
    EXPECT_EQ(0.0f, image->preferredWidth());
    image->set_sprite(bordered);
    EXPECT_EQ(image->overrideSprite().Get(), bordered) << "the assigned sprite while no override is set";
    EXPECT_EQ(32.0f, image->preferredWidth());
    image->set_type(KUI::Image::Type::Sliced);
    EXPECT_EQ(16.0f, image->preferredHeight());
    EXPECT_EQ(1.0f, image->pixelsPerUnit());

    Frame();
    image->set_fillMethod(KUI::Image::FillMethod::Radial360);
    image->set_fillOrigin(2);
    image->set_fillMethod(KUI::Image::FillMethod::Radial360);
    EXPECT_EQ(2, image->m_FillOrigin) << "unchanged method keeps the origin";
    image->set_fillMethod(KUI::Image::FillMethod::Radial180);
    EXPECT_EQ(0, image->m_FillOrigin);
    image->set_fillAmount(1.5f);
    EXPECT_EQ(1.0f, image->m_FillAmount);
    image->set_fillAmount(-1.0f);
    EXPECT_EQ(0.0f, image->m_FillAmount);
    Frame();
    image->m_EventAlphaThreshold = 0.5f;
    EXPECT_FALSE(image->m_VertsDirty);
    image->set_preserveAspect(true);
    EXPECT_TRUE(image->m_VertsDirty);
    EXPECT_FALSE(image->m_MaterialDirty);

    // Native size: anchors collapse, size = sprite rect / pixels per unit.
    image->rectTransform()->set_anchorMin(KE::Vector2(0.1f, 0.2f));
    image->rectTransform()->set_anchorMax(KE::Vector2(0.9f, 0.8f));
    image->SetNativeSize();
    EXPECT_EQ(0.1f, image->rectTransform()->anchorMax().x);
    EXPECT_EQ(32.0f, image->rectTransform()->sizeDelta().x);
    EXPECT_TRUE(image->m_MaterialDirty);

    const struct
    {
        KUI::Image::FillMethod method;
        int origin, expected;
    } rows[] = {{KUI::Image::FillMethod::Radial360, -1, 0}, {KUI::Image::FillMethod::Horizontal, 2, 0},
                {KUI::Image::FillMethod::Radial180, 2, 2},  {KUI::Image::FillMethod::Radial360, 4, 0}};
    for (const auto& row : rows)
    {
        image->m_FillMethod = row.method;
        image->m_FillOrigin = row.origin;
        image->m_FillAmount = 3.0f;
        image->OnAfterDeserialize();
        EXPECT_EQ(row.expected, image->m_FillOrigin) << row.origin;
        EXPECT_EQ(1.0f, image->m_FillAmount);
    }
}

// The alpha hit test: opaque texels hit, the transparent hole does not; threshold 1 never reads; an unreadable
// texture logs and hits; a rect of width 0 hits without reading.
TEST_F(UIImageTest, AlphaHitTest)
{
    Korva::GameObject& canvas = MakeCanvas("Canvas");
    KUI::Image* image =
        MakeImage("Image", &canvas, 32, 32, 0, 0, MakeSprite(BorderTexture(), 8), KUI::Image::Type::Simple);
    Frame();
    const float cx = GetScreenManager().GetWidth() * 0.5f;
    const float cy = GetScreenManager().GetHeight() * 0.5f;
    EXPECT_TRUE(image->IsRaycastLocationValid(KE::Vector2(cx, cy), nullptr)) << "threshold 1";
    image->m_EventAlphaThreshold = 0.5f;
    EXPECT_FALSE(image->IsRaycastLocationValid(KE::Vector2(cx, cy), nullptr)) << "the hole";
    EXPECT_TRUE(image->IsRaycastLocationValid(KE::Vector2(cx - 10, cy - 10), nullptr)) << "the border";

    KUI::Image* locked =
        MakeImage("Locked", &canvas, 32, 32, 0, 0, MakeSprite(BorderTexture(false), 8), KUI::Image::Type::Simple);
    locked->m_EventAlphaThreshold = 0.5f;
    {
        LogCapture log;
        EXPECT_TRUE(locked->IsRaycastLocationValid(KE::Vector2(cx, cy), nullptr));
        bool logged = false;
        for (const LogCapture::Line& l : log.Lines())
            logged = logged || l.text.find("Using clickAlphaThreshold lower than 1 on Image whose sprite texture "
                                           "cannot be read.") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    image->rectTransform()->set_sizeDelta(KE::Vector2(0, 32));
    Frame();
    EXPECT_TRUE(image->IsRaycastLocationValid(KE::Vector2(cx, cy), nullptr)) << "non-finite u answers true";

    // Sliced and tiled, 200 x 100 over the 8-texel borders: the point that reaches the sprite's hole.
    using T = KUI::Image::Type;
    struct Case
    {
        T type;
        KE::Vector2 local;  // from the rect's lower-left corner
        KE::Vector2 mapped; // in the sprite's pixels
        bool hit;
    };
    const Case cases[] = {
        {T::Simple, {100, 50}, {16, 16}, false}, // scaled
        {T::Simple, {50, 25}, {8, 8}, true},
        {T::Sliced, {4, 5}, {4, 5}, true},       // first border kept
        {T::Sliced, {196, 97}, {28, 29}, true},  // second border shifted by size - sprite size
        {T::Sliced, {100, 50}, {16, 16}, false}, // centre lerped between the borders
        {T::Sliced, {146, 71}, {20, 20}, true},
        {T::Tiled, {4, 5}, {4, 5}, true},
        {T::Tiled, {196, 97}, {28, 29}, true},
        {T::Tiled, {96, 48}, {16, 16}, false},   // centre repeated every 16 texels
        {T::Tiled, {100, 50}, {20, 18}, true},
    };
    KE::Sprite* bordered = MakeSprite(BorderTexture(), 8);
    image->set_sprite(bordered);
    image->rectTransform()->set_sizeDelta(KE::Vector2(200, 100));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.type) << " at " << c.local.x << ", " << c.local.y);
        image->set_type(c.type);
        Frame();
        const KE::Vector2 mapped = image->MapCoordinate(c.local, image->GetPixelAdjustedRect());
        EXPECT_NEAR(c.mapped.x, mapped.x, 1e-4f);
        EXPECT_NEAR(c.mapped.y, mapped.y, 1e-4f);
        EXPECT_EQ(c.hit, image->IsRaycastLocationValid(KE::Vector2(cx - 100 + c.local.x, cy - 50 + c.local.y), nullptr));
    }

    // Over the hole with only an override sprite: the mapping has no sprite to read, so a hit.
    image->set_type(T::Simple);
    image->set_sprite(nullptr);
    image->set_overrideSprite(bordered);
    Frame();
    EXPECT_TRUE(image->IsRaycastLocationValid(KE::Vector2(cx, cy), nullptr));
    image->set_sprite(bordered);
    EXPECT_FALSE(image->IsRaycastLocationValid(KE::Vector2(cx, cy), nullptr)) << "with the sprite assigned again";
}
