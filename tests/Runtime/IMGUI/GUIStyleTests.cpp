// Style logic without a device: the state chosen for hover, press, focus and "on", the placement of image and
// text in the content rectangle, the clip matrix and measuring without the text module.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "LogCapture.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"

namespace
{
class GUIStyleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeTestClasses(); }

    void SetUp() override { m_Texture = CreateObjectFromCode<Texture2D>(); }
    void TearDown() override { DestroySingleObject(m_Texture); }

    Texture2D* m_Texture = nullptr;
};

// Which state: by letter, N normal, H hover, A active, F focused, n/h/a/f the "on" ones.
struct GUIStyleStateCase
{
    const char* backgrounds; // states that have a background
    bool hover, active, on, focus, enabled;
    char expected;
};

const GUIStyleState* GUIStyleStateByLetter(const GUIStyle& style, char letter)
{
    switch (letter)
    {
        case 'N': return &style.m_Normal;
        case 'H': return &style.m_Hover;
        case 'A': return &style.m_Active;
        case 'F': return &style.m_Focused;
        case 'n': return &style.m_OnNormal;
        case 'h': return &style.m_OnHover;
        case 'a': return &style.m_OnActive;
        case 'f': return &style.m_OnFocused;
        default: return nullptr;
    }
}
}

TEST_F(GUIStyleTest, StateChoice)
{
    const GUIStyleStateCase cases[] = {
        {"", false, false, false, false, true, 'N'},
        {"H", true, false, false, false, true, 'H'},
        // Hover with only a text colour: normal.
        {"", true, false, false, false, true, 'N'},
        // Focused without background, hover with one: hover, even without the mouse over it.
        {"H", false, false, false, true, true, 'H'},
        {"HF", true, false, false, true, true, 'F'},
        // Active only together with hover.
        {"HA", true, true, false, false, true, 'A'},
        {"HA", false, true, false, false, true, 'N'},
        {"A", true, true, false, false, true, 'A'},
        // Disabled: normal, whatever the flags.
        {"HAF", true, true, false, true, false, 'N'},
        // On: the on states, on-normal when nothing else fits, normal without one.
        {"hn", true, false, true, false, true, 'h'},
        {"n", true, false, true, false, true, 'n'},
        {"", true, false, true, false, true, 'N'},
        {"ha", true, true, true, false, true, 'a'},
        {"hf", false, false, true, true, true, 'f'},
        {"hn", true, false, true, false, false, 'n'},
        {"h", true, false, true, false, false, 'N'},
    };
    for (const GUIStyleStateCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "backgrounds '" << c.backgrounds << "' hover " << c.hover << " active "
                                        << c.active << " on " << c.on << " focus " << c.focus << " enabled "
                                        << c.enabled);
        GUIStyle style;
        for (const char* p = c.backgrounds; *p != 0; ++p)
            const_cast<GUIStyleState*>(GUIStyleStateByLetter(style, *p))->m_Background = m_Texture;
        GUIState state;
        state.m_OnGUIState.m_Enabled = c.enabled;
        EXPECT_EQ(style.GetGUIStyleState(state, c.hover, c.active, c.on, c.focus),
                  GUIStyleStateByLetter(style, c.expected));
    }
}

TEST_F(GUIStyleTest, ClearedAllowHoverShowsNoHoverState)
{
    GUIStyle style;
    style.m_Hover.m_Background = m_Texture;
    GUIState state;
    // Draw runs the choice with allow hover and the flag; with no device it draws nothing.
    EXPECT_EQ(style.GetGUIStyleState(state, state.m_EternalGUIState->m_AllowHover && true, false, false, false),
              &style.m_Hover);
    state.m_EternalGUIState->m_AllowHover = false;
    EXPECT_EQ(style.GetGUIStyleState(state, state.m_EternalGUIState->m_AllowHover && true, false, false, false),
              &style.m_Normal);
    state.m_EternalGUIState->m_AllowHover = true;
}

namespace
{
struct GUIStyleContentCase
{
    const char* name;
    Rectf content;
    Vector2f image, text;
    int imagePosition, alignment;
    Vector2f offset;
    Rectf imageRect, textRect; // zero: not written
    Vector2f size;
};
}

TEST(GUIStyleContentTest, ContentRectangles)
{
    const Rectf none(0, 0, 0, 0);
    const GUIStyleContentCase cases[] = {
        {"image left, upper left", Rectf(10, 20, 200, 50), Vector2f(16, 16), Vector2f(40, 10), 0, 0, Vector2f(0, 0),
         Rectf(10, 20, 16, 16), Rectf(27, 23, 40, 10), Vector2f(56, 16)},
        {"image left, middle centre", Rectf(0, 0, 100, 40), Vector2f(10, 10), Vector2f(30, 10), 0, 4, Vector2f(0, 0),
         Rectf(30, 15, 10, 10), Rectf(41, 15, 30, 10), Vector2f(40, 10)},
        {"image left shrinks to the room the text leaves", Rectf(0, 0, 60, 100), Vector2f(40, 40), Vector2f(40, 10), 0,
         0, Vector2f(0, 0), Rectf(0, 0, 20, 20), Rectf(21, 5, 40, 10), Vector2f(60, 20)},
        {"image above, upper centre", Rectf(0, 0, 100, 100), Vector2f(20, 20), Vector2f(40, 10), 1, 1,
         Vector2f(0, 0), Rectf(40, 0, 20, 20), Rectf(30, 20, 40, 10), Vector2f(40, 30)},
        {"image only shrinks, never grows", Rectf(0, 0, 50, 20), Vector2f(100, 100), Vector2f(0, 0), 2, 0,
         Vector2f(0, 0), Rectf(0, 0, 20, 20), none, Vector2f(20, 20)},
        {"image only keeps a small image", Rectf(0, 0, 50, 50), Vector2f(8, 4), Vector2f(0, 0), 2, 8,
         Vector2f(0, 0), Rectf(42, 46, 8, 4), none, Vector2f(8, 4)},
        {"text only, lower right, offset", Rectf(0, 0, 100, 50), Vector2f(0, 0), Vector2f(30, 10), 3, 8,
         Vector2f(2, -3), none, Rectf(72, 37, 30, 10), Vector2f(30, 10)},
        {"unknown image position", Rectf(0, 0, 100, 50), Vector2f(0, 0), Vector2f(30, 10), 7, 0, Vector2f(0, 0),
         none, none, Vector2f(0, 0)},
    };
    for (const GUIStyleContentCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rectf imageRect, textRect;
        float width = -1, height = -1;
        GUIStyle::CalcContentRects(c.content, c.image, c.text, imageRect, textRect, width, height, c.imagePosition,
                                   c.alignment, c.offset);
        EXPECT_EQ(imageRect, c.imageRect);
        EXPECT_EQ(textRect, c.textRect);
        EXPECT_EQ(width, c.size.x);
        EXPECT_EQ(height, c.size.y);
    }
}

TEST(GUIStyleClipTest, ClipMatrixMapsTheRectangleOntoTheInnerTexels)
{
    const Matrix4x4f m = GUIStyle::CalcGUIClipMatrix(Rectf(10, 20, 100, 50));
    EXPECT_FLOAT_EQ(m.Get(0, 0), 0.875f / 100);
    EXPECT_FLOAT_EQ(m.Get(1, 1), 0.875f / 50);
    EXPECT_FLOAT_EQ(m.Get(0, 3), 0.0625f - 0.875f / 100 * 10);
    EXPECT_FLOAT_EQ(m.Get(1, 3), 0.0625f - 0.875f / 50 * 20);
    EXPECT_EQ(m.Get(2, 2), 0.0f);
    EXPECT_EQ(m.Get(2, 3), 1.0f);
    EXPECT_EQ(m.Get(3, 3), 1.0f);
    // Corners land on the first and last inner texel edges of the 16-texel texture.
    const Vector3f topLeft = m.MultiplyPoint3(Vector3f(10, 20, 0));
    const Vector3f bottomRight = m.MultiplyPoint3(Vector3f(110, 70, 0));
    EXPECT_FLOAT_EQ(topLeft.x, 1.0f / 16);
    EXPECT_FLOAT_EQ(bottomRight.y, 15.0f / 16);

    // An empty side maps everything onto the zero border instead of NaN.
    for (const Rectf& empty : {Rectf(0, 0, 0, 10), Rectf(5, 5, 10, -3), Rectf(0, 0, 0, 0)})
    {
        const Matrix4x4f e = GUIStyle::CalcGUIClipMatrix(empty);
        for (const Vector3f& p : {Vector3f(0, 0, 0), Vector3f(5, 7, 0), Vector3f(-100, 300, 0)})
        {
            const Vector3f uv = e.MultiplyPoint3(p);
            EXPECT_FALSE(std::isnan(uv.x) || std::isnan(uv.y));
            EXPECT_TRUE(uv.x < 1.0f / 16 || uv.y < 1.0f / 16 || uv.x > 15.0f / 16 || uv.y > 15.0f / 16);
        }
    }
}

TEST_F(GUIStyleTest, MeasuringWithoutTextModuleOrFont)
{
    LogCapture log; // the missing built-in font
    GUIStyle style;
    style.m_Padding = RectOffset{3, 4, 5, 6};
    GUIContent empty;
    // No text module, no font: line height 0, so an empty content is the padding.
    EXPECT_EQ(style.GetLineHeight(), 0.0f);
    const Vector2f size = style.CalcSize(empty);
    EXPECT_EQ(size.x, 7.0f);
    EXPECT_EQ(size.y, 11.0f);
    GUIContent text;
    text.m_Text.InitFromCharPointer("Hello");
    EXPECT_EQ(style.CalcSize(text).x, 7.0f);
    EXPECT_EQ(style.CalcHeight(text, 100.0f), 11.0f);
    float minWidth = -1, maxWidth = -1;
    style.CalcMinMaxWidth(text, &minWidth, &maxWidth);
    EXPECT_EQ(minWidth, -1.0f);
    EXPECT_EQ(maxWidth, -1.0f);
    // Fixed sizes win.
    style.m_FixedWidth = 50;
    style.m_FixedHeight = 20;
    EXPECT_EQ(style.CalcSize(text).x, 50.0f);
    EXPECT_EQ(style.CalcSize(text).y, 20.0f);
    EXPECT_EQ(style.CalcHeight(text, 5.0f), 20.0f);
    style.CalcMinMaxWidth(text, &minWidth, &maxWidth);
    EXPECT_EQ(minWidth, 50.0f);
    EXPECT_EQ(maxWidth, 50.0f);
}
