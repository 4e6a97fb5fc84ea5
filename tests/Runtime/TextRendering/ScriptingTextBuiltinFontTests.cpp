// The scripts' text generator over the built-in dynamic font of the built data: "Hello world" fitted into a
// 200 x 50 rectangle at the largest size a size-by-size layout finds, centred on the pivot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "GlyphAtlasTestSupport.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/TextRendering/NativeTextGenerator.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "../../Tools/DataBuilder/BuiltDataTestSupport.h"
#include "BuiltinFontSupport.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::NativeTextGenerator;
using TextRenderingPrivate::ScriptingTextGenerator;

namespace
{
class ScriptingTextBuiltinFont : public GlyphAtlasTest
{
protected:
    static void SetUpTestSuite()
    {
        InitializeDataBuilderRuntime();
        InitializeAsyncReadManager();
    }

    // The built-in font and its atlas texture read from the built data, woken as at load.
    Font* LoadBuiltinFont()
    {
        return builtinfont::Load(std::string(KORVA_BUILT_DATA) + "/korva default resources", m_Objects);
    }
};

// Whether the text fits the rectangle at the size, laid out on its own as the generator lays it out.
bool ScriptingTextBuiltinFits(Font& font, const char* text, int size, const Vector2f& extents)
{
    dynamic_array<UI::UIVertex> vertices(kMemTempAlloc);
    NativeTextGenerator layout(UTF16String(text), font, ColorRGBA32(255, 255, 255, 255), size, extents, false, 0, 1.0f,
                               1, 4, true, 1.0f, false, false, vertices);
    return layout.Setup() && layout.ProcessString();
}
}

TEST_F(ScriptingTextBuiltinFont, HelloWorldFitsAtTheLargestSizeAndIsCentred)
{
    Font* font = LoadBuiltinFont();
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(font->IsDynamic());
    // The scripts' rectangle, then narrower ones whose answers lie inside the range.
    for (const Vector2f& rect : {Vector2f(120.0f, 50.0f), Vector2f(90.0f, 30.0f)})
    {
        int fitting = -1;
        for (int size = 10; size <= 40; ++size)
            if (ScriptingTextBuiltinFits(*font, "Hello world", size, rect))
                fitting = size;
        ASSERT_GT(fitting, 10) << rect.x;
        ASSERT_LT(fitting, 40) << rect.x;
        ScriptingTextGenerator fitted;
        ScriptingTextGenerator::GetStringRenderInfo(fitted, "Hello world", font, ColorRGBA32(255, 255, 255, 255), 0,
                                                    1.0f, 0, true, true, 10, 40, 0, 0, false, 4, rect,
                                                    Vector2f(0.5f, 0.5f), false, false);
        EXPECT_EQ(fitted.m_FontSizeUsedForBestFit, fitting) << rect.x;
    }
    const Vector2f extents(200.0f, 50.0f);
    int expected = -1;
    for (int size = 10; size <= 40; ++size)
        if (ScriptingTextBuiltinFits(*font, "Hello world", size, extents))
            expected = size;
    ASSERT_GE(expected, 10);

    ScriptingTextGenerator generator;
    ScriptingTextGenerator::GetStringRenderInfo(generator, "Hello world", font, ColorRGBA32(255, 255, 255, 255), 0,
                                                1.0f, 0, true, true, 10, 40, 0, 0, false, 4, extents,
                                                Vector2f(0.5f, 0.5f), false, false);
    ASSERT_TRUE(generator.m_Valid);
    EXPECT_EQ(generator.m_FontSizeUsedForBestFit, expected);
    EXPECT_EQ(generator.m_Vertices.size(), 4u * 12u);
    EXPECT_EQ(generator.m_Characters.size(), 12u);
    ASSERT_EQ(generator.m_Lines.size(), 1u);

    // Horizontally the line box (first caret to last caret plus its width) is centred on the pivot; vertically the
    // glyphs lie inside the rectangle, around its middle.
    const float left = generator.m_Characters[0].cursorPos.x;
    const float right = generator.m_Characters[10].cursorPos.x + generator.m_Characters[10].charWidth;
    EXPECT_NEAR((left + right) * 0.5f, 0.0f, 1.0f);
    float low = FLT_MAX, high = -FLT_MAX;
    for (size_t i = 0; i < 4 * 11; ++i)
    {
        low = std::min(low, generator.m_Vertices[i].position.y);
        high = std::max(high, generator.m_Vertices[i].position.y);
    }
    EXPECT_GE(low, -extents.y * 0.5f);
    EXPECT_LE(high, extents.y * 0.5f);
    EXPECT_LE(std::fabs(low + high) * 0.5f, (float)generator.m_Lines[0].height * 0.25f);
}
