#pragma once

// KorvaEngine.UI.FontData: the serialized font settings of a text.
#include <cstdint>

#include "KorvaEngine/Font.h"
#include "KorvaEngine/TextGenerator.h"

namespace KorvaEngine
{
namespace UI
{
struct FontData : BrannocObject
{
    Font* m_Font;
    int32_t m_FontSize;
    FontStyle m_FontStyle;
    bool m_BestFit;
    int32_t m_MinSize;
    int32_t m_MaxSize;
    TextAnchor m_Alignment;
    bool m_RichText;
    HorizontalWrapMode m_HorizontalOverflow;
    VerticalWrapMode m_VerticalOverflow;
    float m_LineSpacing;

    static BrannocClass* s_Class;
    // Sizes read from stored data are kept within 0..300.
    static constexpr int32_t kMaxStoredSize = 300;

    // A new instance with the defaults each time.
    static FontData* defaultFontData();
    void OnAfterDeserialize();
};

// The class of a layout enumeration of the engine assembly (TextAnchor, HorizontalWrapMode, VerticalWrapMode).
BrannocClass* FontDataEnumClass(const char* name);

void RegisterFontData(BrannocImage* image);
}
}
