// The built-in GUI skin: a GUISkin script asset whose 20 styles draw white text over small nine-sliced backgrounds
// made here, each a rounded rectangle with a one-pixel rim.
#include "Tools/DataBuilder/BuiltinSkin.h"

#include <cstring>
#include <map>
#include <string>

#include "KorvaEngine/Font.h"
#include "KorvaEngine/GUISkin.h"
#include "KorvaEngine/GUIStyle.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"

namespace
{
// Width and height of each background in pixels. The loops and the corner test in FillSkinTexture
// follow this number, but the border widths in the style table are written by hand and have to be
// looked at again if it changes.
const int kSkinTextureSize = 12;
// Stands before each texture's name in the resource rows and in the texture map. sizeof counts the
// terminating null, so the code below uses sizeof - 1, which is 9 characters.
const char kSkinTexturePrefix[] = "GameSkin/";

struct SkinTextureLook
{
    // A lookup key compared byte for byte, so the spelling must agree here, in the style table and
    // in the resource row. "slidert humb hover.png" is written that way in both tables; changing
    // one alone loses the thumbs' hover background.
    const char* name; // after "GameSkin/"
    // Red, green, blue, alpha, in the byte order of the RGBA32 texture they are copied into. An
    // alpha below 255, such as the box's 220, leaves the fill partly see-through while its rim
    // stays opaque.
    uint8_t fill[4];
    uint8_t rim[4];
};

// Decides both which rows are accepted and what is drawn for them: a name added here is taken by
// IsBuiltinSkinTextureRow and painted by FillBuiltinSkinTexture without further changes. Names
// must stay unique, since the painting loop does not stop at the first match.
const SkinTextureLook kSkinTextureLooks[] = {
    {"box.png", {38, 38, 44, 220}, {110, 110, 120, 255}},
    {"button.png", {70, 70, 80, 255}, {140, 140, 150, 255}},
    {"button hover.png", {90, 90, 102, 255}, {170, 170, 180, 255}},
    {"button active.png", {45, 45, 52, 255}, {120, 120, 130, 255}},
    {"button on.png", {50, 90, 150, 255}, {120, 160, 220, 255}},
    {"button on hover.png", {60, 105, 170, 255}, {140, 180, 235, 255}},
    {"horizontal scrollbar.png", {30, 30, 34, 200}, {70, 70, 78, 255}},
    {"horizontal scrollbar thumb.png", {100, 100, 112, 255}, {150, 150, 160, 255}},
    {"horizontalslider.png", {30, 30, 34, 200}, {70, 70, 78, 255}},
    {"slider thumb.png", {110, 110, 122, 255}, {170, 170, 180, 255}},
    {"slider thumb active.png", {80, 80, 92, 255}, {150, 150, 160, 255}},
    {"slidert humb hover.png", {130, 130, 142, 255}, {190, 190, 200, 255}},
    {"toggle.png", {40, 40, 46, 255}, {140, 140, 150, 255}},
    {"toggle active.png", {30, 30, 36, 255}, {120, 120, 130, 255}},
    {"toggle hover.png", {55, 55, 62, 255}, {170, 170, 180, 255}},
    {"toggle on.png", {60, 110, 180, 255}, {140, 180, 235, 255}},
    {"toggle on hover.png", {75, 125, 195, 255}, {160, 195, 240, 255}},
    {"toggle on active.png", {45, 90, 155, 255}, {120, 160, 220, 255}},
    {"vertical scrollbar thumb.png", {100, 100, 112, 255}, {150, 150, 160, 255}},
    {"vertical scrollbar.png", {30, 30, 34, 200}, {70, 70, 78, 255}},
    {"verticalslider.png", {30, 30, 34, 200}, {70, 70, 78, 255}},
    {"window on.png", {34, 34, 40, 240}, {130, 130, 145, 255}},
    {"window.png", {28, 28, 32, 235}, {100, 100, 110, 255}},
    {"textfield.png", {16, 16, 18, 255}, {90, 90, 100, 255}},
    {"textfield on.png", {16, 16, 18, 255}, {110, 150, 220, 255}},
    {"textfield hover.png", {20, 20, 24, 255}, {120, 120, 130, 255}},
};

// A style of the skin: background textures by state (normal, hover, active, focused, on normal, on hover, on
// active, on focused; null for none), the four offsets (left, right, top, bottom) and the layout fields.
struct SkinStyleLook
{
    // The position picks the state, so a gap needs an explicit nullptr while missing trailing
    // entries become null by themselves. In textField, entry 2 is null (active), and entries 3 and
    // 4 both give "textfield on.png" to focused and on normal.
    const char* backgrounds[8];
    // Counted in texture pixels: 4 on each side of a 12-pixel texture leaves a middle of 4, and
    // the 6 of box and button leaves none.
    int border[4];
    int margin[4];
    int padding[4];
    // Alignment and clipping are plain numbers that FillBuiltinSkin copies unchanged into the
    // record. Clipping is 1 just for textField and textArea, which differ from each other only in
    // wordWrap.
    int alignment;
    bool wordWrap;
    int clipping;
    // Sliders and scrollbars are fixed across their axis and stretch along it: horizontalSlider
    // has height 12 and stretchWidth, verticalSlider has width 12 and stretchHeight. Slider thumbs
    // are 12 by 12 and stretch neither way.
    float fixedWidth;
    float fixedHeight;
    bool stretchWidth;
    bool stretchHeight;
};

// In the skin's serialized order (m_box … m_ScrollView).
const SkinStyleLook kSkinStyleLooks[KorvaEngine::GUISkin::kBuiltinStyleCount] = {
    // box
    {{"box.png"}, {6, 6, 6, 6}, {4, 4, 4, 4}, {4, 4, 4, 4}, 1, false, 0, 0, 0, true, false},
    // button
    {{"button.png", "button hover.png", "button active.png", nullptr, "button on.png", "button on hover.png",
      "button active.png"},
     {6, 6, 6, 6}, {4, 4, 4, 4}, {6, 6, 3, 3}, 4, false, 0, 0, 0, true, false},
    // toggle
    {{"toggle.png", "toggle hover.png", "toggle active.png", nullptr, "toggle on.png", "toggle on hover.png",
      "toggle on active.png"},
     {4, 4, 4, 4}, {4, 4, 4, 4}, {18, 4, 3, 3}, 3, false, 0, 0, 0, true, false},
    // label
    {{}, {0, 0, 0, 0}, {4, 4, 4, 4}, {2, 2, 3, 3}, 0, true, 0, 0, 0, true, false},
    // textField
    {{"textfield.png", "textfield hover.png", nullptr, "textfield on.png", "textfield on.png"},
     {4, 4, 4, 4}, {4, 4, 4, 4}, {4, 4, 3, 3}, 0, false, 1, 0, 0, true, false},
    // textArea
    {{"textfield.png", "textfield hover.png", nullptr, "textfield on.png", "textfield on.png"},
     {4, 4, 4, 4}, {4, 4, 4, 4}, {4, 4, 3, 3}, 0, true, 1, 0, 0, true, false},
    // window
    {{"window.png", nullptr, nullptr, nullptr, "window on.png"}, {8, 8, 18, 8}, {0, 0, 0, 0}, {8, 8, 20, 8}, 1, false,
     0, 0, 0, true, false},
    // horizontalSlider, horizontalSliderThumb
    {{"horizontalslider.png"}, {4, 4, 4, 4}, {4, 4, 4, 4}, {0, 0, 0, 0}, 0, false, 0, 0, 12, true, false},
    {{"slider thumb.png", "slidert humb hover.png", "slider thumb active.png"}, {4, 4, 4, 4}, {0, 0, 0, 0},
     {0, 0, 0, 0}, 0, false, 0, 12, 12, false, false},
    // verticalSlider, verticalSliderThumb
    {{"verticalslider.png"}, {4, 4, 4, 4}, {4, 4, 4, 4}, {0, 0, 0, 0}, 0, false, 0, 12, 0, false, true},
    {{"slider thumb.png", "slidert humb hover.png", "slider thumb active.png"}, {4, 4, 4, 4}, {0, 0, 0, 0},
     {0, 0, 0, 0}, 0, false, 0, 12, 12, false, false},
    // horizontalScrollbar, its thumb, left and right buttons
    {{"horizontal scrollbar.png"}, {4, 4, 4, 4}, {4, 4, 1, 4}, {0, 0, 0, 0}, 0, false, 0, 0, 15, true, false},
    {{"horizontal scrollbar thumb.png"}, {4, 4, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 0, 13, true, false},
    {{}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 0, 0, true, false},
    {{}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 0, 0, true, false},
    // verticalScrollbar, its thumb, up and down buttons
    {{"vertical scrollbar.png"}, {4, 4, 4, 4}, {1, 4, 4, 4}, {0, 0, 0, 0}, 0, false, 0, 15, 0, false, true},
    {{"vertical scrollbar thumb.png"}, {4, 4, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 13, 0, false, true},
    {{}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 0, 0, true, false},
    {{}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 0, 0, true, false},
    // ScrollView
    {{}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, false, 0, 0, 0, true, false},
};

// A rounded rectangle: the fill inside a one-pixel rim, the four corner pixels clear.
void FillSkinTexture(Texture2D& texture, const SkinTextureLook& look)
{
    // The texture has to be initialised before its pixel pointer is taken, because this call sets
    // the size and format that the offsets below rely on.
    texture.InitTexture(kSkinTextureSize, kSkinTextureSize, kTexFormatRGBA32, 0, 1);
    uint8_t* pixels = texture.GetRawImageData();
    const int last = kSkinTextureSize - 1;
    for (int y = 0; y < kSkinTextureSize; ++y)
        for (int x = 0; x < kSkinTextureSize; ++x)
        {
            // Corner pixels also satisfy the rim test, so the corner has to be tried first in the
            // choice below. For example (0, 0) is cleared, while (11, 1) gets the rim colour at
            // byte offset (1 * 12 + 11) * 4 = 92.
            const bool corner = (x == 0 || x == last) && (y == 0 || y == last);
            const bool rim = x == 0 || x == last || y == 0 || y == last;
            uint8_t* p = pixels + (y * kSkinTextureSize + x) * 4;
            static const uint8_t kClear[4] = {0, 0, 0, 0};
            std::memcpy(p, corner ? kClear : rim ? look.rim : look.fill, 4);
        }
    // Clamping keeps filtering at one edge from blending in pixels of the opposite edge.
    texture.GetSettings().m_WrapMode = kTexWrapClamp;
}

// The order is left, right, top, bottom, not clockwise: the toggle's padding {18, 4, 3, 3} means
// 18 on the left and 4 on the right.
void SetSkinOffset(RectOffset& offset, const int values[4])
{
    offset.left = values[0];
    offset.right = values[1];
    offset.top = values[2];
    offset.bottom = values[3];
}
}

bool IsBuiltinSkinTextureRow(const BuiltinResourceManager::Row& row, int classID)
{
    // The prefix match also proves that the name has at least 9 characters, so the pointer
    // advanced past it in the loop still lies within the string.
    if (classID != ClassID(Texture2D) || std::strncmp(row.name, kSkinTexturePrefix, sizeof(kSkinTexturePrefix) - 1) != 0)
        return false;
    for (const SkinTextureLook& look : kSkinTextureLooks)
        if (std::strcmp(row.name + sizeof(kSkinTexturePrefix) - 1, look.name) == 0)
            return true;
    return false;
}

// Skips the first 9 characters without comparing them, so the name must be one that
// IsBuiltinSkinTextureRow accepts. A name that matches no look leaves the texture as it was.
void FillBuiltinSkinTexture(Texture2D& texture, const char* rowName)
{
    for (const SkinTextureLook& look : kSkinTextureLooks)
        if (std::strcmp(rowName + sizeof(kSkinTexturePrefix) - 1, look.name) == 0)
            FillSkinTexture(texture, look);
}

// To be asked before the skin is filled: FillBuiltinSkin uses the domain to make an array and the
// GUISkin class to rebuild the script, and checks neither itself.
bool CanBuildBuiltinSkin()
{
    return brannoc_domain_get() != nullptr && KorvaEngine::GUISkin::s_Class != nullptr &&
           GetScriptingManagerPtr() != nullptr;
}

// Only makes and names the object, so that it has its place in the file early; FillBuiltinSkin
// gives it script and styles later. Null from ProduceAt is passed on to the caller.
DizeVevozidez* ProduceBuiltinSkin(BuiltFile& builtinResources, const BuiltinResourceManager::Row& row)
{
    DizeVevozidez* skin =
        static_cast<DizeVevozidez*>(builtinResources.ProduceAt(ClassID(DizeVevozidez), row.localIdentifier));
    if (skin != nullptr)
        skin->SetName(row.name);
    return skin;
}

// Fails when the script gives no instance or when the font has no script object of class Font.
// Both end the work before the first style is made, with the script already set, so after false
// the skin is incomplete.
bool FillBuiltinSkin(DizeVevozidez& skin, BrannocScript& skinScript, const std::map<std::string, Texture2D*>& textures,
                     Object* font)
{
    // The class is the engine assembly's own: no script manager needs to be awake to find it.
    skinScript.Rebuild(reinterpret_cast<ScriptingClass*>(KorvaEngine::GUISkin::s_Class));
    skin.SetScript(PPtr<BrannocScript>(&skinScript), nullptr);
    // The cast holds because the script was rebuilt for the GUISkin class before the skin took it.
    auto* instance = reinterpret_cast<KorvaEngine::GUISkin*>(skin.GetInstance());
    if (instance == nullptr)
    {
        ErrorString("The built-in skin has no script instance.");
        return false;
    }
    // An array of length 0 gives the field an object to hold although the skin defines no custom
    // styles.
    instance->m_CustomStyles = brannoc_array_new(brannoc_domain_get(), KorvaEngine::GUIStyle::s_Class, 0);
    if (font != nullptr)
    {
        // The font field takes the script-side object, not the engine object passed in. Its class
        // is checked first because the static_cast below checks nothing. Without a font the field
        // is left alone and the fill goes on.
        auto* wrapper = reinterpret_cast<BrannocObject*>(Scripting::ScriptingWrapperFor(font));
        if (wrapper == nullptr ||
            !brannoc_class_is_subclass_of(brannoc_object_get_class(wrapper), KorvaEngine::Font::s_Class, 0))
        {
            ErrorString("The built-in skin's font has no script object of class Font.");
            return false;
        }
        instance->m_Font = static_cast<KorvaEngine::Font*>(wrapper);
    }
    for (int i = 0; i < KorvaEngine::GUISkin::kBuiltinStyleCount; ++i)
    {
        KorvaEngine::GUIStyle* style = KorvaEngine::GUIStyle::New();
        instance->m_Styles[i] = style;
        // The script object only carries a pointer to the engine's record; all values below are
        // written into that record.
        GUIStyle& record = *static_cast<GUIStyle*>(style->m_Ptr);
        const SkinStyleLook& look = kSkinStyleLooks[i];
        // kCacheOrder maps a name's position to a style index, so it is searched backwards here:
        // if kCacheOrder[c] is 2, kCacheNames[c] becomes the name of m_Styles[2].
        for (int c = 0; c < KorvaEngine::GUISkin::kBuiltinStyleCount; ++c)
            if (KorvaEngine::GUISkin::kCacheOrder[c] == i)
                record.m_Name = KorvaEngine::GUISkin::kCacheNames[c];
        // Must list the states in the same order as SkinStyleLook::backgrounds, since one index
        // walks both.
        GUIStyleState* states[8] = {&record.m_Normal,   &record.m_Hover,   &record.m_Active,   &record.m_Focused,
                                    &record.m_OnNormal, &record.m_OnHover, &record.m_OnActive, &record.m_OnFocused};
        for (int s = 0; s < 8; ++s)
        {
            // Set before the null check, so states without a background, such as all eight of
            // label, get white text too.
            states[s]->m_TextColor = ColorRGBAf(1, 1, 1, 1);
            if (look.backgrounds[s] == nullptr)
                continue;
            // The map is keyed by full row name, for example "GameSkin/box.png". A texture missing
            // from it is no error: the state keeps the background it had and the function can
            // still return true.
            const auto found = textures.find(std::string(kSkinTexturePrefix) + look.backgrounds[s]);
            if (found != textures.end())
                states[s]->m_Background = PPtr<Texture2D>(found->second);
        }
        SetSkinOffset(record.m_Border, look.border);
        SetSkinOffset(record.m_Margin, look.margin);
        SetSkinOffset(record.m_Padding, look.padding);
        record.m_Alignment = look.alignment;
        record.m_WordWrap = look.wordWrap;
        record.m_TextClipping = look.clipping;
        record.m_FixedWidth = look.fixedWidth;
        record.m_FixedHeight = look.fixedHeight;
        record.m_StretchWidth = look.stretchWidth;
        record.m_StretchHeight = look.stretchHeight;
    }
    return true;
}
