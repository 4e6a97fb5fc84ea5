/*
 * Draws a string through two text generators, one for the vertices and one for measuring layout.
 * Setters store the new string or font data and mark the graphic dirty; OnFillVBOText then runs
 * the drawing generator in scaled pixels and converts its vertices back to local units. The text
 * enters FontUpdateTracker when enabled and leaves it when disabled, and FontTextureChanged drops
 * the cached result and refreshes the graphic. The later part wraps these methods in thunks, which
 * RegisterText attaches to the script class, overriding slots of UIBehaviour, Graphic and
 * ILayoutElement.
 */
#include "KorvaEngine.UI/Text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "KorvaEngine.UI/CanvasUpdateRegistry.h"
#include "KorvaEngine.UI/ILayoutElement.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/KorvaString.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* Text::s_Class = nullptr;
Material* Text::s_DefaultText = nullptr;
BrannocMethod* Text::s_Slots[Text::kSlotCount] = {};

void RegisterFontUpdateTracker(BrannocImage* image);

namespace
{
// Used in place of null by Construct and set_text, so that m_Text refers to a real string after
// either of them.
BrannocString* TextEmpty()
{
    return brannoc::NewString("");
}

// Null counts as length 0, which lets set_text treat null and empty input alike.
int32_t TextLength(BrannocString* text)
{
    return text != nullptr ? brannoc_string_length(text) : 0;
}
}

// Font data and text are set before the base Construct runs, so anything it calls already finds
// them in place.
void Text::Construct()
{
    m_FontData = FontData::defaultFontData();
    m_Text = TextEmpty();
    MaskableGraphic::Construct();
}

// Creates the drawing generator on first use. The text length at that moment goes to its
// constructor; later text changes keep the same generator.
TextGenerator* Text::cachedTextGenerator()
{
    if (m_TextCache == nullptr)
    {
        const int32_t length = TextLength(m_Text);
        m_TextCache = length != 0 ? TextGenerator::New(length) : TextGenerator::New();
    }
    return m_TextCache;
}

// Measuring has its own generator because it uses other extents than drawing. Sharing one would
// replace the drawn vertices each time a preferred size is asked for.
TextGenerator* Text::cachedTextGeneratorForLayout()
{
    if (m_TextCacheForLayout == nullptr)
        m_TextCacheForLayout = TextGenerator::New();
    return m_TextCacheForLayout;
}

void Text::set_font(Font* value)
{
    // Setting the same font again must not cost a full rebuild.
    if (Ref<Font>(m_FontData->m_Font) == Ref<Font>(value))
        return;
    // The text leaves the tracker while the old font is still in place and joins again after the
    // swap. UntrackText receives just the text, so changing m_Font first would hide the old font
    // from it.
    FontUpdateTracker::UntrackText(this);
    m_FontData->m_Font = value;
    FontUpdateTracker::TrackText(this);
    SetAllDirty();
}

void Text::set_text(BrannocString* value)
{
    if (TextLength(value) == 0)
    {
        // Going from empty to empty changes nothing on screen, so nothing is marked dirty.
        if (TextLength(m_Text) == 0)
            return;
        m_Text = TextEmpty();
        SetVerticesDirty();
        return;
    }
    // Compares the characters and not the objects, so a new string with the same content causes no
    // rebuild.
    if (m_Text != nullptr && brannoc::ToUTF8(m_Text) == brannoc::ToUTF8(value))
        return;
    m_Text = value;
    SetVerticesDirty();
    SetLayoutDirty();
}

// Scale from local units to generator pixels; callers multiply by it on the way in and divide on
// the way out. It is 1 without a canvas. A dynamic font, or no font at all, takes the canvas
// scale. Any other font has a fixed size, so the ratio of its size to the wanted size is used: a
// font of size 32 shown at 16 gives 2.
float Text::pixelsPerUnit()
{
    Ref<Canvas> c = canvas();
    if (!c)
        return 1.0f;
    Ref<Font> f = font();
    if (f && !f->dynamic())
    {
        // Guards the division below and keeps the result above zero, which matters because callers
        // divide by it.
        if (m_FontData->m_FontSize <= 0 || f->fontSize() <= 0)
            return 1.0f;
        return float(f->fontSize()) / float(m_FontData->m_FontSize);
    }
    return c->scaleFactor();
}

namespace
{
int32_t TextScaledSize(float p, int32_t size)
{
    return std::min(int32_t(std::floor(p * float(size))), Text::kMaxGeneratedSize);
}
}

// Collects everything the generator needs for one run. The extents come in as local units and are
// converted here, so callers must not scale them first. A rectTransform is required, since its
// pivot is read without a test.
TextGenerationSettings Text::GetGenerationSettings(const Vector2& extents)
{
    // Value-initialised, so the three size fields stay 0 when the font is missing or not dynamic.
    TextGenerationSettings settings{};
    const float p = pixelsPerUnit();
    // At scale 2, a width of 100 becomes 200 plus kEpsilon.
    settings.generationExtents = Vector2(extents.x * p + kEpsilon, extents.y * p + kEpsilon);
    Ref<Font> f = font();
    if (f && f->dynamic())
    {
        // All three sizes use the same scale as the extents, so the text keeps its proportions to
        // the rect.
        settings.fontSize = TextScaledSize(p, m_FontData->m_FontSize);
        settings.resizeTextMinSize = TextScaledSize(p, m_FontData->m_MinSize);
        settings.resizeTextMaxSize = TextScaledSize(p, m_FontData->m_MaxSize);
    }
    settings.textAnchor = m_FontData->m_Alignment;
    settings.color = m_Color;
    settings.font = m_FontData->m_Font;
    settings.pivot = rectTransform()->pivot();
    settings.richText = m_FontData->m_RichText;
    settings.lineSpacing = m_FontData->m_LineSpacing;
    settings.fontStyle = m_FontData->m_FontStyle;
    settings.resizeTextForBestFit = m_FontData->m_BestFit;
    settings.updateBounds = false;
    settings.horizontalOverflow = m_FontData->m_HorizontalOverflow;
    settings.verticalOverflow = m_FontData->m_VerticalOverflow;
    return settings;
}

// Maps an anchor to a point in the unit square, with x going from 0 at the left to 1 at the right
// and y from 0 at the bottom to 1 at the top. UpperRight is therefore (1, 1).
Vector2 Text::GetTextAnchorPivot(TextAnchor anchor)
{
    switch (anchor)
    {
    case TextAnchor::UpperLeft: return Vector2(0.0f, 1.0f);
    case TextAnchor::UpperCenter: return Vector2(0.5f, 1.0f);
    case TextAnchor::UpperRight: return Vector2(1.0f, 1.0f);
    case TextAnchor::MiddleLeft: return Vector2(0.0f, 0.5f);
    case TextAnchor::MiddleCenter: return Vector2(0.5f, 0.5f);
    case TextAnchor::MiddleRight: return Vector2(1.0f, 0.5f);
    case TextAnchor::LowerLeft: return Vector2(0.0f, 0.0f);
    case TextAnchor::LowerCenter: return Vector2(0.5f, 0.0f);
    case TextAnchor::LowerRight: return Vector2(1.0f, 0.0f);
    }
    // Reached for a number outside the enum, which is treated like LowerLeft.
    return Vector2(0.0f, 0.0f);
}

// Reacts to a changed font texture, after which the cached vertices may point at the wrong places
// in it.
void Text::FontTextureChanged()
{
    // A destroyed text takes itself out of the tracker and touches none of its other state.
    if (IsDestroyed())
    {
        FontUpdateTracker::UntrackText(this);
        return;
    }
    // Set while OnFillVBOText is working. Without this test, a texture change raised by Populate
    // would invalidate the generator in the middle of its own run and request another rebuild.
    if (m_DisableFontTextureRebuiltCallback)
        return;
    // Comes before the active test, so an inactive text also drops its old result.
    cachedTextGenerator()->Invalidate();
    if (!IsActive())
        return;
    // While the registry is already rebuilding, the geometry is renewed at once instead of being
    // marked dirty for a rebuild that is under way.
    if (CanvasUpdateRegistry::IsRebuildingGraphics() || CanvasUpdateRegistry::IsRebuildingLayout())
        UpdateGeometry();
    else
        SetAllDirty();
}

// Measures with zero extents, so the current rect has no influence on the wanted width. The result
// is in pixels and is divided by the scale: 240 pixels at scale 2 is a width of 120.
float Text::preferredWidth()
{
    const TextGenerationSettings settings = GetGenerationSettings(Vector2::zero());
    return cachedTextGeneratorForLayout()->GetPreferredWidth(m_Text, settings) / pixelsPerUnit();
}

// Unlike the width, the height can depend on where lines wrap, so the current rect width is passed
// in. The height extent stays 0, and the result is converted back to local units.
float Text::preferredHeight()
{
    const TextGenerationSettings settings = GetGenerationSettings(Vector2(rectTransform()->rect().m_Width, 0.0f));
    return cachedTextGeneratorForLayout()->GetPreferredHeight(m_Text, settings) / pixelsPerUnit();
}

// The material is held in a static shared by all texts. The test goes through Ref on each call, so
// it is fetched again whenever the stored one is no longer valid.
Ref<Material> Text::defaultMaterialText()
{
    if (!Ref<Material>(s_DefaultText))
        s_DefaultText = Canvas::GetDefaultCanvasTextMaterial().Get();
    return Ref<Material>(s_DefaultText);
}

// Picks the texture in a fixed order: the font material's, then the one of m_Material, then the
// white texture. A missing font, material or texture in the first step moves on to the next.
Ref<Texture> Text::mainTextureText()
{
    if (Ref<Font> f = font())
        if (Ref<Material> m = f->material())
            if (Ref<Texture> t = m->mainTexture())
                return t;
    // Once m_Material is valid its texture is final, even if it is null; the white texture is used
    // just when there is no such material.
    if (Ref<Material>(m_Material))
        return m_Material->mainTexture();
    return Ref<Texture>(s_WhiteTexture);
}

// Without a font there is nothing to generate, so the base step is not run and the existing
// geometry is left alone.
void Text::UpdateGeometryText()
{
    if (font())
        UpdateGeometryBase();
}

// Generates the text for the current rect and appends its vertices to vbo. Entries already in the
// list are kept.
void Text::OnFillVBOText(ScriptList* vbo)
{
    // Returns before the flag below is raised, so the flag cannot be left set on this path.
    if (!font())
        return;
    // Makes FontTextureChanged ignore this text until the vertices have been read; it must be
    // cleared again at the end, or later texture changes would be missed.
    m_DisableFontTextureRebuiltCallback = true;
    const Rect r = rectTransform()->rect();
    const TextGenerationSettings settings = GetGenerationSettings(Vector2(r.m_Width, r.m_Height));
    TextGenerator* generator = cachedTextGenerator();
    // Has to run before verts() is read below, as it brings the generator up to date with the text
    // and settings.
    generator->Populate(m_Text, settings);
    const Vector2 pivot = GetTextAnchorPivot(m_FontData->m_Alignment);
    // Chooses the rect corner that serves as reference. Just a right anchor takes the right edge
    // and just a lower anchor takes the bottom; centred ones use left and top. With x from -50 to
    // 50 and y from -10 to 10, UpperRight gives (50, 10) and MiddleCenter gives (-50, 10).
    const Vector2 corner(pivot.x == 1.0f ? r.m_XMin + r.m_Width : r.m_XMin,
                         pivot.y == 0.0f ? r.m_YMin : r.m_YMin + r.m_Height);
    const Vector2 adjusted = PixelAdjustPoint(corner);
    // The shift found for this one corner is applied to every vertex, so the text moves as a whole
    // and its glyphs keep their distances.
    const Vector2 offset(adjusted.x - corner.x, adjusted.y - corner.y);
    const bool moved = offset != Vector2::zero();
    // The generator worked in scaled pixels, so its positions are multiplied by the inverse: at
    // scale 2, a position of 80 becomes 40.
    const float unitsPerPixel = 1.0f / pixelsPerUnit();
    UIVertexList* verts = generator->verts();
    // A missing vertex list counts as an empty one.
    const int32_t count = verts != nullptr ? verts->Count() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Works on a local copy. Changing the generator's own vertices would scale them a second
        // time if the same result were used for another fill.
        UIVertex vertex = verts->At(i);
        // Scaling comes first because the offset is already in local units and must not be scaled
        // with the position.
        vertex.position = vertex.position * unitsPerPixel;
        if (moved)
        {
            vertex.position.x += offset.x;
            vertex.position.y += offset.y;
        }
        vbo->AddValue(vertex);
    }
    m_DisableFontTextureRebuiltCallback = false;
}

void Text::OnEnableText()
{
    OnEnableMaskable();
    // The texture may have changed while the text was disabled and outside the tracker, so the old
    // result is dropped before tracking starts again.
    cachedTextGenerator()->Invalidate();
    FontUpdateTracker::TrackText(this);
}

// Undoes OnEnableText in reverse order: the text leaves the tracker before the base class is
// disabled.
void Text::OnDisableText()
{
    FontUpdateTracker::UntrackText(this);
    OnDisableMaskable();
}

namespace
{
// Expects self to be a Text or a class derived from it; the cast does not test this.
Text* TextSelf(BrannocObject* self)
{
    return static_cast<Text*>(self);
}

// Taking the method as a template argument yields a plain function for each one, which fits the
// thunk signature without storing any state.
template<void (Text::*Call)()>
BrannocObject* TextVoidThunk(BrannocObject* self, void**)
{
    (TextSelf(self)->*Call)();
    return nullptr;
}

BrannocObject* TextCtorThunk(BrannocObject* self, void**)
{
    TextSelf(self)->Construct();
    return nullptr;
}

BrannocObject* TextDefaultMaterialThunk(BrannocObject* self, void**)
{
    return TextSelf(self)->defaultMaterialText().Get();
}

BrannocObject* TextMainTextureThunk(BrannocObject* self, void**)
{
    return TextSelf(self)->mainTextureText().Get();
}

BrannocObject* TextFillThunk(BrannocObject* self, void** args)
{
    TextSelf(self)->OnFillVBOText(static_cast<ScriptList*>(args[0]));
    return nullptr;
}

// Serves both layout calculation steps. Preferred sizes are measured when they are asked for, so
// there is nothing to prepare.
BrannocObject* TextNothingThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* TextZeroThunk(BrannocObject*, void**)
{
    return brannoc::BoxSingle(0.0f);
}

BrannocObject* TextNotFlexibleThunk(BrannocObject*, void**)
{
    return brannoc::BoxSingle(-1.0f);
}

BrannocObject* TextPriorityThunk(BrannocObject*, void**)
{
    return brannoc::BoxInt32(0);
}

BrannocObject* TextPreferredWidthThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(TextSelf(self)->preferredWidth());
}

BrannocObject* TextPreferredHeightThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(TextSelf(self)->preferredHeight());
}

BrannocObject* TextGetTextThunk(BrannocObject* self, void**)
{
    return TextSelf(self)->text();
}

BrannocObject* TextSetTextThunk(BrannocObject* self, void** args)
{
    TextSelf(self)->set_text(static_cast<BrannocString*>(args[0]));
    return nullptr;
}

BrannocObject* TextGetFontThunk(BrannocObject* self, void**)
{
    return TextSelf(self)->m_FontData->m_Font;
}

BrannocObject* TextSetFontThunk(BrannocObject* self, void** args)
{
    TextSelf(self)->set_font(static_cast<Font*>(args[0]));
    return nullptr;
}

// A FontData setting whose change costs vertices and layout.
template<class T, T FontData::*Field>
BrannocObject* TextSettingGet(BrannocObject* self, void**)
{
    // Bool and float have boxes of their own; int32_t and the enum settings share the Int32 box.
    const T value = TextSelf(self)->m_FontData->*Field;
    if constexpr (std::is_same_v<T, bool>)
        return brannoc::BoxBool(value);
    else if constexpr (std::is_same_v<T, float>)
        return brannoc::BoxSingle(value);
    else
        return brannoc::BoxInt32(static_cast<int32_t>(value));
}

template<class T, T FontData::*Field>
BrannocObject* TextSettingSet(BrannocObject* self, void** args)
{
    Text* text = TextSelf(self);
    T value;
    // A script bool arrives as one byte. Comparing it with zero turns any nonzero byte into a
    // valid C++ true.
    if constexpr (std::is_same_v<T, bool>)
        value = *static_cast<uint8_t*>(args[0]) != 0;
    else
        value = *static_cast<T*>(args[0]);
    // Goes through the text instead of writing the field directly, so that the change also marks
    // what has to be rebuilt.
    text->SetFontDataValue(Field, value);
    return nullptr;
}

BrannocObject* TextPixelsPerUnitThunk(BrannocObject* self, void**)
{
    return brannoc::BoxSingle(TextSelf(self)->pixelsPerUnit());
}

BrannocObject* TextGeneratorThunk(BrannocObject* self, void**)
{
    return TextSelf(self)->cachedTextGenerator();
}

BrannocObject* TextLayoutGeneratorThunk(BrannocObject* self, void**)
{
    return TextSelf(self)->cachedTextGeneratorForLayout();
}

BrannocObject* TextSettingsThunk(BrannocObject* self, void** args)
{
    return brannoc::Box(TextGenerationSettings::s_Class,
                        TextSelf(self)->GetGenerationSettings(*static_cast<Vector2*>(args[0])));
}

BrannocObject* TextAnchorPivotThunk(BrannocObject*, void** args)
{
    return brannoc::Box(Vector2::s_Class, Text::GetTextAnchorPivot(*static_cast<TextAnchor*>(args[0])));
}
}

// Describes the class to the script runtime. The classes and slots of MaskableGraphic, Graphic,
// UIBehaviour and ILayoutElement are read here, so they must be registered beforehand.
void RegisterText(BrannocImage* image)
{
    using EventSystems::UIBehaviour;
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Comes first because the m_FontData field and the enum-typed properties below need the
    // classes it sets up.
    RegisterFontData(image);
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "Text",
                                                       .parent = MaskableGraphic::s_Class,
                                                       .interfaces = {ILayoutElement::s_Class},
                                                       .size = sizeof(Text)});
    Text::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);
    UIField(klass, "m_FontData", FontData::s_Class, brannoc::FieldOffset(&Text::m_FontData), BRANNOC_FIELD_PRIVATE,
            true);
    UIField(klass, "m_Text", core.String, brannoc::FieldOffset(&Text::m_Text), BRANNOC_FIELD_FAMILY, true);
    UIField(klass, "m_TextCache", TextGenerator::s_Class, brannoc::FieldOffset(&Text::m_TextCache));
    UIField(klass, "m_TextCacheForLayout", TextGenerator::s_Class, brannoc::FieldOffset(&Text::m_TextCacheForLayout));
    UIField(klass, "m_DisableFontTextureRebuiltCallback", core.Boolean,
            brannoc::FieldOffset(&Text::m_DisableFontTextureRebuiltCallback));
    UIStaticField(klass, "s_DefaultText", Material::s_Class, &Text::s_DefaultText, BRANNOC_FIELD_FAMILY);
    // Clears the shared material, so defaultMaterialText fetches it anew on its next call.
    Text::s_DefaultText = nullptr;
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = &TextCtorThunk});

    BrannocType* floatType = UITypeOf(core.Single);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* materialType = UITypeOf(Material::s_Class);
    BrannocType* stringType = UITypeOf(core.String);
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &TextVoidThunk<&Text::OnEnableText>},
        {UIBehaviour::kOnDisable, &TextVoidThunk<&Text::OnDisableText>}});
    // Naming the Graphic slot as overridden is what lets a virtual call made through Graphic reach
    // the version in Text.
    brannoc::AddMethod(klass, {.name = "get_defaultMaterial",
                               .thunk = &TextDefaultMaterialThunk,
                               .returnType = materialType,
                               .overrides = {Graphic::s_Slots[Graphic::kDefaultMaterial]}});
    brannoc::AddMethod(klass, {.name = "get_mainTexture",
                               .thunk = &TextMainTextureThunk,
                               .returnType = UITypeOf(Texture::s_Class),
                               .overrides = {Graphic::s_Slots[Graphic::kMainTexture]}});
    brannoc::AddMethod(klass, {.name = "UpdateGeometry",
                               .thunk = &TextVoidThunk<&Text::UpdateGeometryText>,
                               .overrides = {Graphic::s_Slots[Graphic::kUpdateGeometry]}});
    // The parameter type is taken from the overridden method, so both signatures agree.
    brannoc::AddMethod(klass, {.name = "OnFillVBO",
                               .thunk = &TextFillThunk,
                               .parameters = {brannoc_method_get_param(Graphic::s_Slots[Graphic::kOnFillVBO], 0)},
                               .overrides = {Graphic::s_Slots[Graphic::kOnFillVBO]}});
    using E = ILayoutElement;
    // Pairs each layout slot with its thunk. Minimum sizes are 0 and flexible sizes -1 whatever
    // the text is; just the two preferred sizes depend on it.
    const std::pair<E::Slot, brannoc::MethodThunk> layout[] = {
        {E::kCalculateLayoutInputHorizontal, &TextNothingThunk},
        {E::kCalculateLayoutInputVertical, &TextNothingThunk},
        {E::kMinWidth, &TextZeroThunk},
        {E::kPreferredWidth, &TextPreferredWidthThunk},
        {E::kFlexibleWidth, &TextNotFlexibleThunk},
        {E::kMinHeight, &TextZeroThunk},
        {E::kPreferredHeight, &TextPreferredHeightThunk},
        {E::kFlexibleHeight, &TextNotFlexibleThunk},
        {E::kLayoutPriority, &TextPriorityThunk}};
    for (const auto& [slot, thunk] : layout)
    {
        // Name and return type are read from the interface method, so the implementation cannot
        // drift away from its declaration.
        BrannocMethod* base = E::s_Slots[slot];
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .returnType = brannoc_method_get_return_type(base),
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {base}});
    }
    // The text accessors are virtual, and their methods are kept in s_Slots so that native code
    // can refer to them, as is done here with the slots of Graphic.
    Text::s_Slots[Text::kGetText] = brannoc::AddMethod(
        klass, {.name = "get_text", .thunk = &TextGetTextThunk, .returnType = stringType, .flags = brannoc::kMethodVirtual});
    Text::s_Slots[Text::kSetText] = brannoc::AddMethod(
        klass, {.name = "set_text", .thunk = &TextSetTextThunk, .parameters = {stringType}, .flags = brannoc::kMethodVirtual});

    BrannocType* fontType = UITypeOf(Font::s_Class);
    brannoc::AddMethod(klass, {.name = "get_font", .thunk = &TextGetFontThunk, .returnType = fontType});
    brannoc::AddMethod(klass, {.name = "set_font", .thunk = &TextSetFontThunk, .parameters = {fontType}});
    // One property backed by a FontData field; the loop below turns each row into a getter and a
    // setter.
    struct SettingRow
    {
        const char* name;
        BrannocType* type;
        brannoc::MethodThunk get;
        brannoc::MethodThunk set;
    };
    using F = FontData;
    // In each row, type, getter and setter must agree on the same field and value type, since the
    // thunks read and write raw values by that type. The font is absent because changing it also
    // involves the tracker.
    const SettingRow settings[] = {
        {"supportRichText", boolType, &TextSettingGet<bool, &F::m_RichText>, &TextSettingSet<bool, &F::m_RichText>},
        {"resizeTextForBestFit", boolType, &TextSettingGet<bool, &F::m_BestFit>, &TextSettingSet<bool, &F::m_BestFit>},
        {"resizeTextMinSize", intType, &TextSettingGet<int32_t, &F::m_MinSize>,
         &TextSettingSet<int32_t, &F::m_MinSize>},
        {"resizeTextMaxSize", intType, &TextSettingGet<int32_t, &F::m_MaxSize>,
         &TextSettingSet<int32_t, &F::m_MaxSize>},
        {"alignment", UITypeOf(FontDataEnumClass("TextAnchor")), &TextSettingGet<TextAnchor, &F::m_Alignment>,
         &TextSettingSet<TextAnchor, &F::m_Alignment>},
        {"fontSize", intType, &TextSettingGet<int32_t, &F::m_FontSize>, &TextSettingSet<int32_t, &F::m_FontSize>},
        {"horizontalOverflow", UITypeOf(FontDataEnumClass("HorizontalWrapMode")),
         &TextSettingGet<HorizontalWrapMode, &F::m_HorizontalOverflow>,
         &TextSettingSet<HorizontalWrapMode, &F::m_HorizontalOverflow>},
        {"verticalOverflow", UITypeOf(FontDataEnumClass("VerticalWrapMode")),
         &TextSettingGet<VerticalWrapMode, &F::m_VerticalOverflow>,
         &TextSettingSet<VerticalWrapMode, &F::m_VerticalOverflow>},
        {"lineSpacing", floatType, &TextSettingGet<float, &F::m_LineSpacing>,
         &TextSettingSet<float, &F::m_LineSpacing>},
        {"fontStyle", UITypeOf(Font::s_FontStyleClass), &TextSettingGet<FontStyle, &F::m_FontStyle>,
         &TextSettingSet<FontStyle, &F::m_FontStyle>},
    };
    for (const SettingRow& row : settings)
    {
        // The row supportRichText, for example, becomes get_supportRichText and
        // set_supportRichText.
        const std::string getName = std::string("get_") + row.name;
        const std::string setName = std::string("set_") + row.name;
        brannoc::AddMethod(klass, {.name = getName.c_str(), .thunk = row.get, .returnType = row.type});
        brannoc::AddMethod(klass, {.name = setName.c_str(), .thunk = row.set, .parameters = {row.type}});
    }
    BrannocType* generatorType = UITypeOf(TextGenerator::s_Class);
    BrannocType* vectorType = UITypeOf(Vector2::s_Class);
    brannoc::AddMethod(klass, {.name = "get_cachedTextGenerator", .thunk = &TextGeneratorThunk,
                               .returnType = generatorType});
    brannoc::AddMethod(klass, {.name = "get_cachedTextGeneratorForLayout", .thunk = &TextLayoutGeneratorThunk,
                               .returnType = generatorType});
    brannoc::AddMethod(klass, {.name = "get_pixelsPerUnit", .thunk = &TextPixelsPerUnitThunk, .returnType = floatType});
    brannoc::AddMethod(klass, {.name = "GetGenerationSettings", .thunk = &TextSettingsThunk,
                               .returnType = UITypeOf(TextGenerationSettings::s_Class), .parameters = {vectorType}});
    brannoc::AddMethod(klass, {.name = "GetTextAnchorPivot", .thunk = &TextAnchorPivotThunk, .returnType = vectorType,
                               .parameters = {UITypeOf(FontDataEnumClass("TextAnchor"))},
                               .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(klass, {.name = "FontTextureChanged", .thunk = &TextVoidThunk<&Text::FontTextureChanged>});
    // Runs last, when Text::s_Class and its methods are already in place for the tracker to refer
    // to.
    RegisterFontUpdateTracker(image);
}
}
}
