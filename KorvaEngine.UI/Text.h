#pragma once

// KorvaEngine.UI.Text: a maskable graphic drawing a string laid out by the engine's text generator, and a layout
// element sized by that layout.
#include <cstdint>

#include "KorvaEngine.UI/FontData.h"
#include "KorvaEngine.UI/MaskableGraphic.h"
#include "KorvaEngine/TextGenerator.h"

namespace KorvaEngine
{
namespace UI
{
struct Text : MaskableGraphic
{
    FontData* m_FontData;
    BrannocString* m_Text;
    TextGenerator* m_TextCache;
    TextGenerator* m_TextCacheForLayout;
    bool m_DisableFontTextureRebuiltCallback;

    static BrannocClass* s_Class;
    static Material* s_DefaultText;
    static constexpr float kEpsilon = 0.0001f;
    static constexpr int32_t kMaxGeneratedSize = 1000;
    static constexpr const char* kMenuPath = "UI/Text";

    // The virtuals after those of MaskableGraphic: the layout element's, then text's get and set.
    enum Slot
    {
        kGetText = 0,
        kSetText,
        kSlotCount
    };
    static BrannocMethod* s_Slots[kSlotCount];

    void Construct();

    TextGenerator* cachedTextGenerator();
    TextGenerator* cachedTextGeneratorForLayout();
    Ref<Font> font() { return Ref<Font>(m_FontData->m_Font); }
    void set_font(Font* value);
    BrannocString* text() { return m_Text; }
    void set_text(BrannocString* value);
    // The settings setters whose change costs vertices and layout.
    void MarkVerticesAndLayout()
    {
        SetVerticesDirty();
        SetLayoutDirty();
    }
    // A font setting: on change, vertices and layout are marked dirty.
    template<class T>
    void SetFontDataValue(T FontData::*field, T value)
    {
        if (m_FontData->*field == value)
            return;
        m_FontData->*field = value;
        MarkVerticesAndLayout();
    }
    void set_supportRichText(bool value) { SetFontDataValue(&FontData::m_RichText, value); }
    void set_resizeTextForBestFit(bool value) { SetFontDataValue(&FontData::m_BestFit, value); }
    void set_resizeTextMinSize(int32_t value) { SetFontDataValue(&FontData::m_MinSize, value); }
    void set_resizeTextMaxSize(int32_t value) { SetFontDataValue(&FontData::m_MaxSize, value); }
    void set_alignment(TextAnchor value) { SetFontDataValue(&FontData::m_Alignment, value); }
    void set_fontSize(int32_t value) { SetFontDataValue(&FontData::m_FontSize, value); }
    void set_horizontalOverflow(HorizontalWrapMode value) { SetFontDataValue(&FontData::m_HorizontalOverflow, value); }
    void set_verticalOverflow(VerticalWrapMode value) { SetFontDataValue(&FontData::m_VerticalOverflow, value); }
    void set_lineSpacing(float value) { SetFontDataValue(&FontData::m_LineSpacing, value); }
    void set_fontStyle(FontStyle value) { SetFontDataValue(&FontData::m_FontStyle, value); }
    float pixelsPerUnit();
    TextGenerationSettings GetGenerationSettings(const Vector2& extents);
    static Vector2 GetTextAnchorPivot(TextAnchor anchor);
    void FontTextureChanged();

    float preferredWidth();
    float preferredHeight();

    // The overridden virtuals.
    Ref<Material> defaultMaterialText();
    Ref<Texture> mainTextureText();
    void UpdateGeometryText();
    void OnFillVBOText(ScriptList* vbo);
    void OnEnableText();
    void OnDisableText();
};

// KorvaEngine.UI.FontUpdateTracker: the texts drawn with each font, told when its atlas texture is rebuilt.
struct FontUpdateTracker
{
    static BrannocClass* s_Class;
    static BrannocObject* m_Tracked; // Dictionary<Font, List<Text>>
    static BrannocDelegate* s_RebuildForFont; // the one subscription to Font.textureRebuilt

    static void TrackText(Text* t);
    static void UntrackText(Text* t);
    static void RebuildForFont(Font* f);
    // The font's list, null when it has none.
    static ScriptList* TextsOf(Font* f);
};

void RegisterText(BrannocImage* image);
}
}
