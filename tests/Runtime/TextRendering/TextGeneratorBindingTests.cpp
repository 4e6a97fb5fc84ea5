// The text generator's native record as its internal calls see it: created, populated without a font, read through
// the gated counts and freed once, over a script object of nothing but its m_Ptr field.
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Math/Rect.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"

using TextRenderingPrivate::ScriptingTextGenerator;
// Wraps the script object's pointer; GetPtr reads the record's address from the object's m_Ptr
// field.
typedef ScriptingObjectWithIntPtrField<ScriptingTextGenerator> TextGeneratorBindingSelf;

// The parameter lists here must match the definitions exactly, since a differing one declares
// another overload and the test no longer links.
void TextGenerator_CUSTOM_Init(TextGeneratorBindingSelf self);
void TextGenerator_CUSTOM_Dispose_cpp(TextGeneratorBindingSelf self);
uint8_t TextGenerator_CUSTOM_INTERNAL_CALL_Populate_Internal_cpp(
    TextGeneratorBindingSelf self, ICallString str, ScriptingObject* font, const ColorRGBAf* color, int fontSize,
    float lineSpacing, int style, uint8_t richText, uint8_t resizeTextForBestFit, int resizeTextMinSize,
    int resizeTextMaxSize, int verticalOverflow, int horizontalOverflow, uint8_t updateBounds, int anchor,
    float extentsX, float extentsY, float pivotX, float pivotY, uint8_t generateOutOfBounds);
void TextGenerator_Get_Custom_PropRectExtents(TextGeneratorBindingSelf self, Rectf* value);
int TextGenerator_Get_Custom_PropVertexCount(TextGeneratorBindingSelf self);
int TextGenerator_Get_Custom_PropCharacterCount(TextGeneratorBindingSelf self);
int TextGenerator_Get_Custom_PropLineCount(TextGeneratorBindingSelf self);
int TextGenerator_Get_Custom_PropFontSizeUsedForBestFit(TextGeneratorBindingSelf self);

TEST(TextGeneratorBinding, RecordLifeCountsAndExtents)
{
    // Just large enough to hold a pointer at the field's offset. The zero fill makes m_Ptr start
    // as null, and the alignment suits a pointer stored there.
    alignas(16) unsigned char storage[kScriptIntPtrFieldOffset + sizeof(void*)] = {};
    TextGeneratorBindingSelf self{reinterpret_cast<ScriptingObject*>(storage)};
    TextGenerator_CUSTOM_Init(self);
    ScriptingTextGenerator* record = self.GetPtr();
    // The checks below read through this pointer, so a null one has to end the test here.
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->m_Valid);
    EXPECT_TRUE(record->m_Vertices.empty());
    EXPECT_EQ(record->m_FontSizeUsedForBestFit, 0);

    // No font: false, nothing generated, counts 0.
    const ColorRGBAf white(1, 1, 1, 1);
    EXPECT_EQ(TextGenerator_CUSTOM_INTERNAL_CALL_Populate_Internal_cpp(self, ICallString{nullptr}, nullptr, &white, 0,
                                                                        1.0f, 0, 1, 0, 10, 40, 0, 0, 0, 4, 200.0f,
                                                                        50.0f, 0.5f, 0.5f, 0),
              0);
    EXPECT_EQ(TextGenerator_Get_Custom_PropVertexCount(self), 0);
    EXPECT_TRUE(record->m_Vertices.empty());

    // Counts are gated by valid; the best-fit size is not.
    record->m_Vertices.resize_initialized(8, UI::UIVertex());
    // A field separate from the array, so resizing the vertices doesn't update it and it is set to
    // the same 8 by hand.
    record->m_VertexCount = 8;
    // Characters and lines get no count field here; the 2 and 1 expected further down follow from
    // the sizes of these arrays.
    record->m_Characters.resize_initialized(2, TextRenderingPrivate::CharInfo{});
    record->m_Lines.resize_initialized(1, TextRenderingPrivate::LineInfo{});
    record->m_FontSizeUsedForBestFit = 23;
    record->m_RectExtents = Vector2f(120.0f, 30.0f);
    // The arrays are filled but m_Valid is still false from the failed populate, so the zeros here
    // come from the gate and not from empty data.
    EXPECT_EQ(TextGenerator_Get_Custom_PropVertexCount(self), 0);
    EXPECT_EQ(TextGenerator_Get_Custom_PropCharacterCount(self), 0);
    EXPECT_EQ(TextGenerator_Get_Custom_PropLineCount(self), 0);
    EXPECT_EQ(TextGenerator_Get_Custom_PropFontSizeUsedForBestFit(self), 23);
    // The one change between the two rounds of counts, which ties the difference in results to
    // this flag.
    record->m_Valid = true;
    EXPECT_EQ(TextGenerator_Get_Custom_PropVertexCount(self), 8);
    EXPECT_EQ(TextGenerator_Get_Custom_PropCharacterCount(self), 2);
    EXPECT_EQ(TextGenerator_Get_Custom_PropLineCount(self), 1);
    Rectf extents;
    // The record stores only a width and a height; the getter writes them through the pointer as a
    // rectangle with its origin at 0, 0.
    TextGenerator_Get_Custom_PropRectExtents(self, &extents);
    EXPECT_EQ(extents.x, 0.0f);
    EXPECT_EQ(extents.y, 0.0f);
    EXPECT_EQ(extents.width, 120.0f);
    EXPECT_EQ(extents.height, 30.0f);

    // Freed once: m_Ptr becomes 0 and a second disposal does nothing.
    TextGenerator_CUSTOM_Dispose_cpp(self);
    // From here on the local record pointer dangles, so the checks go through self alone.
    EXPECT_EQ(self.GetPtr(), nullptr);
    TextGenerator_CUSTOM_Dispose_cpp(self);
    EXPECT_EQ(self.GetPtr(), nullptr);
    // A null script object has no m_Ptr to read, so disposal has to return before it looks for the
    // field.
    TextGenerator_CUSTOM_Dispose_cpp(TextGeneratorBindingSelf{nullptr});
}
