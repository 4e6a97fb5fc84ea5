/*
 * Lays out text by handing a string and a settings record to the engine, and remembers both so
 * that an equal request is answered without a new layout. Populate compares the request with the
 * last one and otherwise goes on to PopulateAlways, which marks the three result lists stale,
 * validates the settings and makes the engine call. The lists are fetched lazily, on the first
 * read after a layout. The preferred-size methods take the same path, so they replace the
 * remembered request. RegisterTextGenerator has to run before a generator is created, since it
 * fills the class pointers used for allocation.
 */
#include "KorvaEngine/TextGenerator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Mathf.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
// Null until RegisterTextGenerator fills them; New() and the lists built in Ctor allocate from
// these pointers.
BrannocClass* UICharInfo::s_Class = nullptr;
BrannocClass* UILineInfo::s_Class = nullptr;
BrannocClass* TextGenerationSettings::s_Class = nullptr;
BrannocClass* TextGenerator::s_Class = nullptr;

namespace
{
// String equality of the class library: two nulls are equal, null equals no text.
bool TextGeneratorStringsEqual(BrannocString* a, BrannocString* b)
{
    // The same reference settles it at once and also covers two nulls, so the next test sees at
    // most one null.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    // Comparing lengths first keeps memcmp inside both buffers and rejects most different texts
    // without reading their characters.
    const int32_t length = brannoc_string_length(a);
    if (length != brannoc_string_length(b))
        return false;
    // The comparison is ordinal, over 16-bit units: three characters compare 6 bytes, and a
    // difference in case counts as a different text.
    return length == 0 ||
           std::memcmp(brannoc_string_chars(a), brannoc_string_chars(b), (size_t)length * sizeof(uint16_t)) == 0;
}

// A new empty List<T> of a value record class with the capacity.
template<class TList>
TList* TextGeneratorNewList(BrannocClass* elementClass, int32_t capacity)
{
    // The list class is derived from the element class, so elementClass must already be registered
    // and must match the record type that TList holds.
    TList* list = brannoc::New<TList>(brannoc::GenericListClass(elementClass));
    // A negative capacity is raised to 0 before the cast; cast directly to the unsigned type, -4
    // would become an enormous length.
    list->_items = brannoc_array_new(brannoc_domain_get(), elementClass, (uintptr_t)std::max(capacity, 0));
    return list;
}
}

// TextGenerationSettings

bool TextGenerationSettings::CompareColors(const Color& left, const Color& right)
{
    // Comparing converted channels ignores differences too small to survive 8 bits: 0.201 and
    // 0.2012 scale to 51.255 and 51.306, and both become 51.
    const Color32 a(left);
    const Color32 b(right);
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Each component is compared with a tolerance, so rounding noise in a recomputed extent or pivot
// does not by itself cause a new layout.
bool TextGenerationSettings::CompareVector2(const Vector2& left, const Vector2& right)
{
    return Mathf::Approximately(left.x, right.x) && Mathf::Approximately(left.y, right.y);
}

bool TextGenerationSettings::Equals(const TextGenerationSettings& other) const
{
    // Integers, flags and enumerations must match exactly, while colours, line spacing and vectors
    // use the tolerant comparisons. The chain stops at the first difference, so the engine-object
    // comparison of the fonts runs only when the fields before it agree.
    return CompareColors(color, other.color) && fontSize == other.fontSize &&
           resizeTextMinSize == other.resizeTextMinSize && resizeTextMaxSize == other.resizeTextMaxSize &&
           Mathf::Approximately(lineSpacing, other.lineSpacing) && fontStyle == other.fontStyle &&
           richText == other.richText && textAnchor == other.textAnchor &&
           resizeTextForBestFit == other.resizeTextForBestFit && updateBounds == other.updateBounds &&
           horizontalOverflow == other.horizontalOverflow && verticalOverflow == other.verticalOverflow &&
           CompareVector2(generationExtents, other.generationExtents) && CompareVector2(pivot, other.pivot) &&
           CompareBaseObjects(font, other.font);
}

// TextGenerator

TextGenerator* TextGenerator::New()
{
    // The default of 50 is repeated in the parameterless .ctor thunk in RegisterTextGenerator;
    // change both together so that native and script creation reserve the same room.
    return New(50);
}

TextGenerator* TextGenerator::New(int32_t initialCapacity)
{
    // Allocation and construction are separate steps, because a script-side creation enters
    // through the .ctor thunks and calls Ctor on an object that already exists.
    TextGenerator* generator = brannoc::New<TextGenerator>(s_Class);
    generator->Ctor(initialCapacity);
    return generator;
}

void TextGenerator::Ctor(int32_t initialCapacity)
{
    // Reserves four vertices per character plus one extra quad, and one extra character record. A
    // capacity of 50 gives (50 + 1) * 4 = 204 vertices, 51 characters and 20 lines; a capacity of
    // -1 gives empty vertex and character arrays. The line capacity does not depend on the
    // argument.
    m_Verts = TextGeneratorNewList<UIVertexList>(UIVertex::s_Class, (initialCapacity + 1) * 4);
    m_Characters = TextGeneratorNewList<UICharInfoList>(UICharInfo::s_Class, initialCapacity + 1);
    m_Lines = TextGeneratorNewList<UILineInfoList>(UILineInfo::s_Class, 20);
    Init();
}

void TextGenerator::Dispose()
{
    // Explicit release and finalization meet in Dispose_cpp; the finalizer calls it directly and
    // does not pass through this method.
    Dispose_cpp();
}

// Static and taking a plain object because its address is stored as the class's finalizer; the
// cast relies on its being registered for TextGenerator alone.
void TextGenerator::Finalize(BrannocObject* self)
{
    // The runtime runs the base finalizer after this one, also when it raised, and raises again afterwards.
    static_cast<TextGenerator*>(self)->Dispose_cpp();
}

bool TextGenerator::Populate(BrannocString* str, const TextGenerationSettings& settings)
{
    // m_HasGenerated is tested first, so after Invalidate() the remembered text and settings are
    // not consulted. A hit returns the earlier result, including false: a layout that failed is
    // not retried for an equal request.
    if (m_HasGenerated && TextGeneratorStringsEqual(str, m_LastString) && settings.Equals(m_LastSettings))
        return m_LastValid;
    return PopulateAlways(str, settings);
}

TextGenerationSettings TextGenerator::ValidatedSettings(const TextGenerationSettings& settings)
{
    // The order matters: the reference is tested for null, then for a live engine object, and only
    // then is the font asked whether it is dynamic. A missing or destroyed font therefore takes
    // the same path as a non-dynamic one.
    if (settings.font != nullptr && IsNativeObjectAlive(settings.font) && settings.font->dynamic())
        return settings;
    // Work on a copy, because the caller's record is const and PopulateAlways remembers it in its
    // original form.
    TextGenerationSettings validated = settings;
    // One warning covers both overrides. Size 14 with Normal style still enters here and leaves as
    // size 0 with Normal; size 0 with Normal passes silently.
    if (validated.fontSize != 0 || validated.fontStyle != FontStyle::Normal)
    {
        Debug::LogWarning(brannoc::NewString("Font size and style overrides are only supported for dynamic fonts."));
        validated.fontSize = 0;
        validated.fontStyle = FontStyle::Normal;
    }
    // Independent of the block above, so one call can log both warnings. The minimum and maximum
    // sizes stay as they were; only the switch is cleared.
    if (validated.resizeTextForBestFit)
    {
        Debug::LogWarning(brannoc::NewString("BestFit is only suppoerted for dynamic fonts."));
        validated.resizeTextForBestFit = false;
    }
    return validated;
}

bool TextGenerator::PopulateAlways(BrannocString* str, const TextGenerationSettings& settings)
{
    // Keeps the reference to the string, which later serves as the comparison text in Populate and
    // as the length source in characterCountVisible.
    m_LastString = str;
    m_HasGenerated = true;
    // All three flags must drop with each layout; one left set would make its accessor return the
    // list of the previous text.
    m_CachedVerts = false;
    m_CachedCharacters = false;
    m_CachedLines = false;
    // The settings are remembered as given, before validation. With a non-dynamic font and size
    // 14, storing the validated size 0 would make the next equal request differ (14 against 0),
    // lay out again and repeat the warning.
    m_LastSettings = settings;
    const TextGenerationSettings s = ValidatedSettings(settings);
    // The engine gets the validated copy. Its result is kept in m_LastValid so that Populate can
    // return it again on a hit.
    m_LastValid = Populate_Internal(str, s.font, s.color, s.fontSize, s.lineSpacing, s.fontStyle, s.richText,
                                    s.resizeTextForBestFit, s.resizeTextMinSize, s.resizeTextMaxSize,
                                    s.verticalOverflow, s.horizontalOverflow, s.updateBounds, s.textAnchor,
                                    s.generationExtents, s.pivot, s.generateOutOfBounds);
    return m_LastValid;
}

float TextGenerator::GetPreferredWidth(BrannocString* str, const TextGenerationSettings& settings)
{
    // Overflow in both directions keeps the wrapping and truncation modes from limiting the
    // measured width, and updateBounds is set because the result is read from rectExtents().
    TextGenerationSettings forced = settings;
    forced.horizontalOverflow = HorizontalWrapMode::Overflow;
    forced.verticalOverflow = VerticalWrapMode::Overflow;
    forced.updateBounds = true;
    // This measurement becomes the last generation: the lists and counts now describe the forced
    // layout, and a later Populate with the original settings lays out again if they differ from
    // the forced ones. The success flag is not passed on to the caller.
    Populate(str, forced);
    return rectExtents().m_Width;
}

float TextGenerator::GetPreferredHeight(BrannocString* str, const TextGenerationSettings& settings)
{
    // Unlike GetPreferredWidth, this leaves horizontalOverflow as the caller set it, so a wrapping
    // text is measured at the height of its wrapped lines.
    TextGenerationSettings forced = settings;
    forced.verticalOverflow = VerticalWrapMode::Overflow;
    forced.updateBounds = true;
    // Replaces the remembered request just as the width measurement does. Asking for width and
    // then height of a wrapping text takes two layouts, since the two forced records differ in
    // horizontalOverflow.
    Populate(str, forced);
    return rectExtents().m_Height;
}

UIVertexList* TextGenerator::verts()
{
    // The flag is raised after the fetch has returned, so later reads skip the engine until the
    // next PopulateAlways lowers it.
    if (!m_CachedVerts)
    {
        GetVertices(m_Verts);
        m_CachedVerts = true;
    }
    // Hands out the generator's own list, not a copy: a caller that keeps it sees it refilled
    // after a later layout.
    return m_Verts;
}

UICharInfoList* TextGenerator::characters()
{
    // Has its own flag, so reading characters does not also fetch vertices or lines.
    if (!m_CachedCharacters)
    {
        GetCharacters(m_Characters);
        m_CachedCharacters = true;
    }
    return m_Characters;
}

UILineInfoList* TextGenerator::lines()
{
    // Same lazy scheme as verts(), with the line list and its flag.
    if (!m_CachedLines)
    {
        GetLines(m_Lines);
        m_CachedLines = true;
    }
    return m_Lines;
}

int32_t TextGenerator::characterCountVisible()
{
    // Returning early avoids reading the length of a null string and spares the engine call for an
    // empty one.
    if (m_LastString == nullptr || brannoc_string_length(m_LastString) == 0)
        return 0;
    // One quad of four vertices is left out of the count: 24 vertices give (24 - 4) / 4 = 5. With
    // no vertices the quotient is -1 and is raised to 0. The text length is the upper bound, so a
    // three-character text with 24 vertices yields 3.
    return std::min(brannoc_string_length(m_LastString), std::max(0, (vertexCount() - 4) / 4));
}

bool TextGenerator::Populate_Internal(BrannocString* str, Font* font, const Color& color, int32_t fontSize,
                                      float lineSpacing, FontStyle style, bool richText, bool resizeTextForBestFit,
                                      int32_t resizeTextMinSize, int32_t resizeTextMaxSize,
                                      VerticalWrapMode verticalOverFlow, HorizontalWrapMode horizontalOverflow,
                                      bool updateBounds, TextAnchor anchor, const Vector2& extents,
                                      const Vector2& pivot, bool generateOutOfBounds)
{
    // Splits the two vectors into four floats, as the engine call takes single values for them;
    // the other arguments pass through unchanged.
    return Populate_Internal_cpp(str, font, color, fontSize, lineSpacing, style, richText, resizeTextForBestFit,
                                 resizeTextMinSize, resizeTextMaxSize, verticalOverFlow, horizontalOverflow,
                                 updateBounds, anchor, extents.x, extents.y, pivot.x, pivot.y, generateOutOfBounds);
}

bool TextGenerator::Populate_Internal_cpp(BrannocString* str, Font* font, const Color& color, int32_t fontSize,
                                          float lineSpacing, FontStyle style, bool richText,
                                          bool resizeTextForBestFit, int32_t resizeTextMinSize,
                                          int32_t resizeTextMaxSize, VerticalWrapMode verticalOverFlow,
                                          HorizontalWrapMode horizontalOverflow, bool updateBounds, TextAnchor anchor,
                                          float extentsX, float extentsY, float pivotX, float pivotY,
                                          bool generateOutOfBounds)
{
    // Each engine wrapper owns one static slot, paired with that wrapper's signature string.
    static std::atomic<void*> slot{nullptr};
    // The engine call takes the colour through a mutable pointer, so it gets a local copy and the
    // caller's const colour stays untouched.
    Color copy = color;
    // This type, the signature string and the argument list must agree in order and width.
    // Booleans travel as one byte and enumerations as 32-bit integers, so swapping the two wrap
    // modes below would still compile.
    typedef uint8_t (*PopulateCall)(TextGenerator*, BrannocString*, Font*, Color*, int32_t, float, int32_t, uint8_t,
                                     uint8_t, int32_t, int32_t, int32_t, int32_t, uint8_t, int32_t, float, float, float,
                                     float, uint8_t);
    return CallInternal<PopulateCall>(
               slot,
               "KorvaEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(KorvaEngine.TextGenerator,System.String,"
               "KorvaEngine.Font,KorvaEngine.Color&,System.Int32,System.Single,KorvaEngine.FontStyle,System.Boolean,"
               "System.Boolean,System.Int32,System.Int32,KorvaEngine.VerticalWrapMode,KorvaEngine.HorizontalWrapMode,"
               "System.Boolean,KorvaEngine.TextAnchor,System.Single,System.Single,System.Single,System.Single,"
               "System.Boolean)",
               this, str, font, &copy, fontSize, lineSpacing, (int32_t)style, uint8_t(richText ? 1 : 0),
               uint8_t(resizeTextForBestFit ? 1 : 0), resizeTextMinSize, resizeTextMaxSize, (int32_t)verticalOverFlow,
               (int32_t)horizontalOverflow, uint8_t(updateBounds ? 1 : 0), (int32_t)anchor, extentsX, extentsY, pivotX,
               pivotY, uint8_t(generateOutOfBounds ? 1 : 0)) != 0;
}

void TextGenerator::Init()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TextGenerator*)>(slot, "KorvaEngine.TextGenerator::Init()", this);
}

void TextGenerator::Dispose_cpp()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TextGenerator*)>(slot, "KorvaEngine.TextGenerator::Dispose_cpp()", this);
}

Rect TextGenerator::rectExtents()
{
    static std::atomic<void*> slot{nullptr};
    // The rectangle comes back through a pointer to this local instead of as a return value.
    Rect value;
    CallInternal<void (*)(TextGenerator*, Rect*)>(slot, "KorvaEngine.TextGenerator::get_rectExtents()", this, &value);
    return value;
}

// The name is used twice, as the method name and, made into text, inside the signature:
// vertexCount asks for "get_vertexCount()". A method renamed here would therefore ask the engine
// for a different getter.
#define KORVA_TEXT_GENERATOR_COUNT(NAME)                                                                    \
    int32_t TextGenerator::NAME()                                                                             \
    {                                                                                                         \
        static std::atomic<void*> slot{nullptr};                                                              \
        return CallInternal<int32_t (*)(TextGenerator*)>(slot, "KorvaEngine.TextGenerator::get_" #NAME "()", \
                                                         this);                                               \
    }

KORVA_TEXT_GENERATOR_COUNT(vertexCount)
KORVA_TEXT_GENERATOR_COUNT(characterCount)
KORVA_TEXT_GENERATOR_COUNT(lineCount)
KORVA_TEXT_GENERATOR_COUNT(fontSizeUsedForBestFit)
#undef KORVA_TEXT_GENERATOR_COUNT

void TextGenerator::GetVerticesInternal(BrannocObject* vertices)
{
    // The parameter is declared as a plain object to match System.Object in the signature, so the
    // compiler does not check that the list holds vertex records.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TextGenerator*, BrannocObject*)>(
        slot, "KorvaEngine.TextGenerator::GetVerticesInternal(System.Object)", this, vertices);
}

void TextGenerator::GetCharactersInternal(BrannocObject* characters)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TextGenerator*, BrannocObject*)>(
        slot, "KorvaEngine.TextGenerator::GetCharactersInternal(System.Object)", this, characters);
}

void TextGenerator::GetLinesInternal(BrannocObject* lines)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(TextGenerator*, BrannocObject*)>(
        slot, "KorvaEngine.TextGenerator::GetLinesInternal(System.Object)", this, lines);
}

// Asks the engine directly and leaves m_Verts and its cached flag alone, so it neither uses nor
// refreshes the list behind verts().
BrannocArray* TextGenerator::GetVerticesArray()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(TextGenerator*)>(slot, "KorvaEngine.TextGenerator::GetVerticesArray()",
                                                           this);
}

BrannocArray* TextGenerator::GetCharactersArray()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(TextGenerator*)>(slot, "KorvaEngine.TextGenerator::GetCharactersArray()",
                                                           this);
}

BrannocArray* TextGenerator::GetLinesArray()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(TextGenerator*)>(slot, "KorvaEngine.TextGenerator::GetLinesArray()", this);
}

namespace
{
void TextGeneratorField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                        uint32_t access = BRANNOC_FIELD_PUBLIC)
{
    // The offset comes from the C++ struct, so the runtime and the native code address the same
    // memory for the field.
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .attributes = access, .offset = offset});
}

BrannocClass* TextGeneratorEnum(BrannocImage* image, const char* name,
                                std::initializer_list<std::pair<const char*, int64_t>> members)
{
    // The member values are passed as literals and must equal those of the matching enum class in
    // the header, because the native code casts its enumerators straight to integers.
    BrannocClass* klass = DefineEnum(image, name);
    for (const auto& member : members)
        brannoc::AddEnumMember(klass, member.first, member.second);
    return klass;
}
}

void RegisterTextGenerator(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Font, Color, Vector2 and UIVertex must be registered before this runs, since their class
    // pointers are read here as field and element types.
    BrannocClass* fontStyle = Font::s_FontStyleClass;
    BrannocClass* textAnchor = TextGeneratorEnum(
        image, "TextAnchor",
        {{"UpperLeft", 0}, {"UpperCenter", 1}, {"UpperRight", 2}, {"MiddleLeft", 3}, {"MiddleCenter", 4},
         {"MiddleRight", 5}, {"LowerLeft", 6}, {"LowerCenter", 7}, {"LowerRight", 8}});
    BrannocClass* horizontal = TextGeneratorEnum(image, "HorizontalWrapMode", {{"Wrap", 0}, {"Overflow", 1}});
    BrannocClass* vertical = TextGeneratorEnum(image, "VerticalWrapMode", {{"Truncate", 0}, {"Overflow", 1}});

    // The records are value types, so size and alignment are given explicitly; list and array
    // elements are laid out by them.
    UICharInfo::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "UICharInfo", .flags = brannoc::kClassValueType,
                .size = sizeof(UICharInfo), .alignment = alignof(UICharInfo)});
    TextGeneratorField(UICharInfo::s_Class, "cursorPos", Vector2::s_Class, offsetof(UICharInfo, cursorPos));
    TextGeneratorField(UICharInfo::s_Class, "charWidth", core.Single, offsetof(UICharInfo, charWidth));
    UILineInfo::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "UILineInfo", .flags = brannoc::kClassValueType,
                .size = sizeof(UILineInfo), .alignment = alignof(UILineInfo)});
    TextGeneratorField(UILineInfo::s_Class, "startCharIdx", core.Int32, offsetof(UILineInfo, startCharIdx));
    TextGeneratorField(UILineInfo::s_Class, "height", core.Int32, offsetof(UILineInfo, height));

    // Defined before TextGenerator because m_LastSettings embeds this record and needs its class
    // as a field type.
    BrannocClass* settings = TextGenerationSettings::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "TextGenerationSettings", .flags = brannoc::kClassValueType,
                .size = sizeof(TextGenerationSettings), .alignment = alignof(TextGenerationSettings)});
    typedef TextGenerationSettings S;
    TextGeneratorField(settings, "font", Font::s_Class, offsetof(S, font));
    TextGeneratorField(settings, "color", Color::s_Class, offsetof(S, color));
    TextGeneratorField(settings, "fontSize", core.Int32, offsetof(S, fontSize));
    TextGeneratorField(settings, "lineSpacing", core.Single, offsetof(S, lineSpacing));
    TextGeneratorField(settings, "richText", core.Boolean, offsetof(S, richText));
    TextGeneratorField(settings, "fontStyle", fontStyle, offsetof(S, fontStyle));
    TextGeneratorField(settings, "textAnchor", textAnchor, offsetof(S, textAnchor));
    TextGeneratorField(settings, "resizeTextForBestFit", core.Boolean, offsetof(S, resizeTextForBestFit));
    TextGeneratorField(settings, "resizeTextMinSize", core.Int32, offsetof(S, resizeTextMinSize));
    TextGeneratorField(settings, "resizeTextMaxSize", core.Int32, offsetof(S, resizeTextMaxSize));
    TextGeneratorField(settings, "updateBounds", core.Boolean, offsetof(S, updateBounds));
    TextGeneratorField(settings, "verticalOverflow", vertical, offsetof(S, verticalOverflow));
    TextGeneratorField(settings, "horizontalOverflow", horizontal, offsetof(S, horizontalOverflow));
    TextGeneratorField(settings, "generationExtents", Vector2::s_Class, offsetof(S, generationExtents));
    TextGeneratorField(settings, "pivot", Vector2::s_Class, offsetof(S, pivot));
    TextGeneratorField(settings, "generateOutOfBounds", core.Boolean, offsetof(S, generateOutOfBounds));

    // The size covers the whole native struct, so an object allocated by the runtime has room for
    // the fields that Ctor fills.
    TextGenerator::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                          .name = "TextGenerator",
                                                          .interfaces = {core.IDisposable},
                                                          .size = sizeof(TextGenerator),
                                                          .finalizer = &TextGenerator::Finalize});
    BrannocClass* klass = TextGenerator::s_Class;
    const uint32_t kPrivate = BRANNOC_FIELD_PRIVATE;
    // Offsets come from member pointers here, since TextGenerator derives from BrannocObject and
    // offsetof is guaranteed only for standard-layout types such as the records above.
    TextGeneratorField(klass, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&TextGenerator::m_Ptr), kPrivate);
    TextGeneratorField(klass, "m_LastString", core.String, brannoc::FieldOffset(&TextGenerator::m_LastString), kPrivate);
    TextGeneratorField(klass, "m_LastSettings", settings, brannoc::FieldOffset(&TextGenerator::m_LastSettings), kPrivate);
    TextGeneratorField(klass, "m_HasGenerated", core.Boolean, brannoc::FieldOffset(&TextGenerator::m_HasGenerated), kPrivate);
    TextGeneratorField(klass, "m_LastValid", core.Boolean, brannoc::FieldOffset(&TextGenerator::m_LastValid), kPrivate);
    TextGeneratorField(klass, "m_Verts", brannoc::GenericListClass(UIVertex::s_Class), brannoc::FieldOffset(&TextGenerator::m_Verts),
                       kPrivate);
    TextGeneratorField(klass, "m_Characters", brannoc::GenericListClass(UICharInfo::s_Class),
                       brannoc::FieldOffset(&TextGenerator::m_Characters), kPrivate);
    TextGeneratorField(klass, "m_Lines", brannoc::GenericListClass(UILineInfo::s_Class),
                       brannoc::FieldOffset(&TextGenerator::m_Lines), kPrivate);
    TextGeneratorField(klass, "m_CachedVerts", core.Boolean, brannoc::FieldOffset(&TextGenerator::m_CachedVerts), kPrivate);
    TextGeneratorField(klass, "m_CachedCharacters", core.Boolean, brannoc::FieldOffset(&TextGenerator::m_CachedCharacters),
                       kPrivate);
    TextGeneratorField(klass, "m_CachedLines", core.Boolean, brannoc::FieldOffset(&TextGenerator::m_CachedLines), kPrivate);
    // The thunks adapt the runtime's uniform call form to the member functions and return null
    // because the methods have no result.
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   static_cast<TextGenerator*>(self)->Ctor(50);
                                   return nullptr;
                               }});
    brannoc::AddMethod(klass, {.name = ".ctor",
                               .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                   // args[0] points to the integer and does not hold it, so it is
                                   // dereferenced after the cast.
                                   static_cast<TextGenerator*>(self)->Ctor(*static_cast<int32_t*>(args[0]));
                                   return nullptr;
                               },
                               .parameters = {brannoc_class_get_type(core.Int32)}});
    // Marked virtual and bound to the interface slot, so a call through IDisposable reaches
    // Dispose().
    brannoc::AddMethod(klass, {.name = "Dispose",
                               .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                   static_cast<TextGenerator*>(self)->Dispose();
                                   return nullptr;
                               },
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {core.IDisposable_Dispose}});
}
}
