/*
 * Keeps the GUI skins: a skin owns 20 built-in styles, an array of custom styles and a settings
 * object, and finds styles by name without regard to case. Lookups and enumeration read a
 * name-to-style cache, which BuildStyleCache makes from both sets; the setters here go through
 * Apply, so it is rebuilt after each of them. The current skin, the error style and the
 * skin-changed delegate are shared by all skins and sit in static slots made on first use. The
 * last part registers the classes, fields and methods with the script runtime and must run before
 * any object here is created.
 */
#include "KorvaEngine/GUISkin.h"

#include <cctype>
#include <new>
#include <string>
#include <utility>

#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/Font.h"
#include "KorvaEngine/GUIStyle.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* GUISettings::s_Class = nullptr;
BrannocClass* GUISkin::s_Class = nullptr;
// The three shared slots are pointers to collector-scanned memory, so they stay null until
// GUISkinEnsureSlots has run. Code that dereferences one has to call that function first.
BrannocObject** GUISkin::s_Current = nullptr;
BrannocObject** GUISkin::s_Error = nullptr;
BrannocClass* GUISkin::s_SkinChangedDelegateClass = nullptr;
BrannocDelegate** GUISkin::m_SkinChanged = nullptr;
BrannocClass* GUISkinStyleEnumerator::s_Class = nullptr;

// Serialized field names, indexed like m_Styles. The accessor name tables and kCacheOrder rely on
// this same order, so an insertion or a swap here has to be made in all of them.
const char* const GUISkin::kFieldNames[kBuiltinStyleCount] = {
    "m_box",
    "m_button",
    "m_toggle",
    "m_label",
    "m_textField",
    "m_textArea",
    "m_window",
    "m_horizontalSlider",
    "m_horizontalSliderThumb",
    "m_verticalSlider",
    "m_verticalSliderThumb",
    "m_horizontalScrollbar",
    "m_horizontalScrollbarThumb",
    "m_horizontalScrollbarLeftButton",
    "m_horizontalScrollbarRightButton",
    "m_verticalScrollbar",
    "m_verticalScrollbarThumb",
    "m_verticalScrollbarUpButton",
    "m_verticalScrollbarDownButton",
    "m_ScrollView"};

// Names given to the built-in styles, in cache order, which is also the order of enumeration. It
// differs from the field order: window comes before textfield and textarea here, but after them in
// kFieldNames.
const char* const GUISkin::kCacheNames[kBuiltinStyleCount] = {
    "box",
    "button",
    "toggle",
    "label",
    "window",
    "textfield",
    "textarea",
    "horizontalslider",
    "horizontalsliderthumb",
    "verticalslider",
    "verticalsliderthumb",
    "horizontalscrollbar",
    "horizontalscrollbarthumb",
    "horizontalscrollbarleftbutton",
    "horizontalscrollbarrightbutton",
    "verticalscrollbar",
    "verticalscrollbarthumb",
    "verticalscrollbarupbutton",
    "verticalscrollbardownbutton",
    "scrollview"};

// Maps a cache position to an index in m_Styles. Position 4 is "window" and holds 6, the index of
// m_window; positions 5 and 6 are "textfield" and "textarea" and hold 4 and 5. The other positions
// map to themselves.
const int GUISkin::kCacheOrder[kBuiltinStyleCount] = {0, 1, 2, 3, 6, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// Sets the defaults in native code after allocation; no script constructor is registered for this
// class below, so objects that need these values have to come through here.
GUISettings* GUISettings::New()
{
    GUISettings* settings = static_cast<GUISettings*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    settings->m_DoubleClickSelectsWord = true;
    settings->m_TripleClickSelectsLine = true;
    settings->m_CursorColor = Color(1, 1, 1, 1);
    settings->m_CursorFlashSpeed = -1.0f;
    settings->m_SelectionColor = Color(0.5f, 0.5f, 1.0f, 1.0f);
    return settings;
}

namespace
{
// Ordinal, case-insensitive: both texts upper-cased character by character.
std::string GUISkinKey(BrannocString* name)
{
    // A null name gives an empty key instead of failing, so callers may pass null.
    std::string key = name != nullptr ? brannoc::ToUTF8(name) : std::string();
    // Works on the bytes of the UTF-8 text. The cast to unsigned char is required because toupper
    // is undefined for negative values, which bytes above 127 would be where char is signed.
    for (char& c : key)
        c = (char)std::toupper((unsigned char)c);
    return key;
}

// Makes the three slots together on the first call and does nothing afterwards. Only s_Current is
// tested, so it stands for all three and must not be assigned on its own elsewhere.
void GUISkinEnsureSlots()
{
    if (GUISkin::s_Current == nullptr)
    {
        GUISkin::s_Current = brannoc::AllocateStaticSlot();
        GUISkin::s_Error = brannoc::AllocateStaticSlot();
        GUISkin::m_SkinChanged = reinterpret_cast<BrannocDelegate**>(brannoc::AllocateStaticSlot());
    }
}
}

// Leaves the built-in styles alone; BuildStyleCache fills those that are null when the cache is
// first needed.
void GUISkin::Construct(GUISkin* self)
{
    ScriptableObject::Construct(self);
    self->m_Settings = GUISettings::New();
    // One element, still null. BuildStyleCache skips null elements, so a new skin has no custom
    // entries although the array has length 1.
    self->m_CustomStyles = brannoc_array_new(brannoc_domain_get(), GUIStyle::s_Class, 1);
}

// Rebuilds the cache from the present styles. A null custom array is only logged: the build goes
// on and yields the built-in entries alone.
void GUISkin::Apply()
{
    if (m_CustomStyles == nullptr)
        Debug::Log(brannoc::NewString("custom styles is null"));
    BuildStyleCache();
}

// Fills missing built-in styles, enters them under their fixed names, then merges the custom
// styles over them. No entry ends up with a null style, which lets FindStyle use null to mean not
// found.
void GUISkin::BuildStyleCache()
{
    for (GUIStyle*& style : m_Styles)
        if (style == nullptr)
            style = GUIStyle::New();
    // A new vector is made on every build rather than clearing the old one. Enumerators keep a
    // pointer to the vector they started on, so a rebuild during enumeration leaves their sequence
    // and index valid. Nothing is deleted here, as the memory belongs to the collector.
    void* memory = brannoc::AllocateCollected(sizeof(brannoc::GCVector<GUISkinStyleEntry>), false);
    auto* cache = new (memory) brannoc::GCVector<GUISkinStyleEntry>();
    for (int i = 0; i < kBuiltinStyleCount; ++i)
    {
        BrannocString* name = brannoc::NewString(kCacheNames[i]);
        GUIStyle* style = m_Styles[kCacheOrder[i]];
        // Renames the style object itself, so a style assigned to a built-in slot loses its
        // earlier name. One assigned to index 6 becomes "window". If the same object fills two
        // slots, both entries exist, but the object keeps the name set last.
        style->set_name(name);
        cache->push_back({name, style});
    }
    if (m_CustomStyles != nullptr)
        for (uintptr_t i = 0; i < brannoc_array_length(m_CustomStyles); ++i)
        {
            GUIStyle* style = *reinterpret_cast<GUIStyle**>(
                brannoc_array_addr_with_size(m_CustomStyles, (int32_t)sizeof(GUIStyle*), i));
            if (style == nullptr)
                continue;
            BrannocString* name = style->name();
            const std::string key = GUISkinKey(name);
            bool replaced = false;
            for (GUISkinStyleEntry& entry : *cache)
                if (GUISkinKey(entry.name) == key)
                {
                    // The custom style takes over the position of the entry with the same key. A
                    // custom "Button" replaces entry 1, "button", so a lookup of "BUTTON" finds
                    // the custom style while m_Styles[1] still holds the built-in one. Of two
                    // custom styles with equal keys, the later wins.
                    entry = {name, style};
                    replaced = true;
                    break;
                }
            if (!replaced)
                cache->push_back({name, style});
        }
    // Published only once complete, so the member never points to a half-filled cache.
    m_StyleCache = cache;
    // The error style is one object for all skins. Each build sets its stretch flag and red text
    // again, which undoes changes a script made to these two.
    GUIStyle* errorStyle = error();
    errorStyle->set_stretchHeight(true);
    errorStyle->normal()->set_textColor(Color(1, 0, 0, 1));
}

// Returns null both for a skin whose native object is gone, after logging an error, and for an
// unknown name, without logging. The cache is built here if nothing has built it yet.
GUIStyle* GUISkin::FindStyle(BrannocString* name)
{
    if (!IsNativeObjectAlive(this))
    {
        Debug::LogError(brannoc::NewString("GUISkin is NULL"));
        return nullptr;
    }
    if (m_StyleCache == nullptr)
        BuildStyleCache();
    const std::string key = GUISkinKey(name);
    // A linear search that computes the key of each entry it passes. Entries hold the name read at
    // build time, so a style renamed later is still found under its former name until the next
    // build.
    for (const GUISkinStyleEntry& entry : *m_StyleCache)
        if (GUISkinKey(entry.name) == key)
            return entry.style;
    return nullptr;
}

// Like FindStyle, but never returns null: a miss logs a warning and gives the shared error style,
// so GUI code can go on drawing with visibly wrong text.
GUIStyle* GUISkin::GetStyle(BrannocString* name)
{
    GUIStyle* style = FindStyle(name);
    if (style != nullptr)
        return style;
    // The event type is only added to the warning. There may be no current event, in which case
    // the fixed type value 11 is named instead.
    Event* current = Event::current();
    const std::string text = "Unable to find style '" + (name != nullptr ? brannoc::ToUTF8(name) : std::string()) +
                             "' in skin '" + brannoc::ToUTF8(get_name()) + "' " +
                             Event::TypeName(current != nullptr ? current->type() : 11);
    Debug::LogWarning(brannoc::NewString(text.c_str()));
    return error();
}

// Does not check whether this skin is already current, so a repeated call sets the font and runs
// the delegate again.
void GUISkin::MakeCurrent()
{
    GUISkinEnsureSlots();
    *s_Current = this;
    GUIStyle::SetDefaultFont(m_Font);
    // Runs last, so that handlers already see the new current skin and default font. The slot is
    // null as long as no handler has been assigned.
    if (*m_SkinChanged != nullptr)
        brannoc::InvokeDelegate(*m_SkinChanged, nullptr);
}

// The enumerator gets the cache as it is now. Later changes to the skin build another vector and
// do not show up in an enumeration already begun.
GUISkinStyleEnumerator* GUISkin::GetEnumerator()
{
    if (m_StyleCache == nullptr)
        BuildStyleCache();
    auto* enumerator =
        static_cast<GUISkinStyleEnumerator*>(brannoc_object_new(brannoc_domain_get(), GUISkinStyleEnumerator::s_Class));
    enumerator->cache = m_StyleCache;
    // One before the first entry: MoveNext has to be called before Current.
    enumerator->index = -1;
    return enumerator;
}

// Advances up to one past the end and stops there. With 20 entries, the call at index 19 moves to
// 20 and returns false; further calls return false at the first test, so the index can't grow
// beyond the size.
bool GUISkinStyleEnumerator::MoveNext()
{
    if (cache == nullptr || index >= (int32_t)cache->size())
        return false;
    ++index;
    return index < (int32_t)cache->size();
}

GUIStyle* GUISkinStyleEnumerator::Current()
{
    // Covers both ends: index -1 before the first MoveNext, and an index equal to the size after
    // the last one.
    if (cache == nullptr || index < 0 || index >= (int32_t)cache->size())
        brannoc::RaiseNew("System", "InvalidOperationException",
                          "Enumeration has either not started or has already finished.");
    return (*cache)[(size_t)index].style;
}

void GUISkin::set_font(Font* value)
{
    m_Font = value;
    // The default font follows the current skin, so a change to another skin must not touch it;
    // that skin's font is applied in its MakeCurrent.
    if (current() == this)
        GUIStyle::SetDefaultFont(value);
    Apply();
}

// The index is the serialized order of kFieldNames, not the cache order. An index out of range
// stores nothing but still rebuilds the cache, and a null value is replaced by a new style during
// that rebuild.
void GUISkin::set_style(int index, GUIStyle* value)
{
    if (index >= 0 && index < kBuiltinStyleCount)
        m_Styles[index] = value;
    Apply();
}

// Keeps the given array, null included. The cache is a separate list, so elements replaced in the
// array afterwards take effect only with the next build.
void GUISkin::set_customStyles(BrannocArray* value)
{
    m_CustomStyles = value;
    Apply();
}

// Resolves a style name against the current skin. The result is never null: without a skin an
// error is logged and the error style returned, and with one GetStyle supplies the same fallback.
GUIStyle* GUIStyle::FromString(BrannocString* name)
{
    GUISkin* skin = GUISkin::current();
    if (skin == nullptr)
    {
        Debug::LogError(brannoc::NewString("Unable to use a named GUIStyle without a current skin. Most likely you need "
                                           "to move your GUIStyle initialization code to OnGUI"));
        return GUISkin::error();
    }
    return skin->GetStyle(name);
}

// Null until a skin has been made current.
GUISkin* GUISkin::current()
{
    GUISkinEnsureSlots();
    return static_cast<GUISkin*>(*s_Current);
}

// Made on first use and held by its slot from then on. It is a plain new style until a
// BuildStyleCache colours it.
GUIStyle* GUISkin::error()
{
    GUISkinEnsureSlots();
    if (*s_Error == nullptr)
        *s_Error = GUIStyle::New();
    return static_cast<GUIStyle*>(*s_Error);
}

namespace
{
// Script names of the style accessors, by serialized order.
const char* const kGUISkinGetters[GUISkin::kBuiltinStyleCount] = {
    "get_box", "get_button", "get_toggle", "get_label", "get_textField", "get_textArea", "get_window",
    "get_horizontalSlider", "get_horizontalSliderThumb", "get_verticalSlider", "get_verticalSliderThumb",
    "get_horizontalScrollbar", "get_horizontalScrollbarThumb", "get_horizontalScrollbarLeftButton",
    "get_horizontalScrollbarRightButton", "get_verticalScrollbar", "get_verticalScrollbarThumb",
    "get_verticalScrollbarUpButton", "get_verticalScrollbarDownButton", "get_scrollView"};
const char* const kGUISkinSetters[GUISkin::kBuiltinStyleCount] = {
    "set_box", "set_button", "set_toggle", "set_label", "set_textField", "set_textArea", "set_window",
    "set_horizontalSlider", "set_horizontalSliderThumb", "set_verticalSlider", "set_verticalSliderThumb",
    "set_horizontalScrollbar", "set_horizontalScrollbarThumb", "set_horizontalScrollbarLeftButton",
    "set_horizontalScrollbarRightButton", "set_verticalScrollbar", "set_verticalScrollbarThumb",
    "set_verticalScrollbarUpButton", "set_verticalScrollbarDownButton", "set_scrollView"};

// A private field the script-field serializer stores.
void GUISkinSerializedField(BrannocClass* klass, const brannoc::FieldDesc& definition)
{
    if (BrannocClassField* field = brannoc::AddField(klass, definition))
        brannoc::AddAttribute(field, SerializeFieldClass());
}

// A thunk is a plain function with no place for an index, so the style index is a template
// argument and each built-in style gets its own instance.
template<int I>
BrannocObject* GUISkinGetStyle(BrannocObject* self, void**)
{
    return static_cast<GUISkin*>(self)->style(I);
}

template<int I>
BrannocObject* GUISkinSetStyle(BrannocObject* self, void** args)
{
    static_cast<GUISkin*>(self)->set_style(I, static_cast<GUIStyle*>(args[0]));
    return nullptr;
}

// Expands the index sequence 0 to 19 with two comma folds, which adds all the getters first and
// then all the setters. The index picks both the script name and the thunk, so the two can't drift
// apart.
template<int... I>
void GUISkinAddStyleAccessors(BrannocType* styleType, std::integer_sequence<int, I...>)
{
    (brannoc::AddMethod(GUISkin::s_Class,
                        {.name = kGUISkinGetters[I], .thunk = &GUISkinGetStyle<I>, .returnType = styleType}),
     ...);
    (brannoc::AddMethod(GUISkin::s_Class,
                        {.name = kGUISkinSetters[I], .thunk = &GUISkinSetStyle<I>, .parameters = {styleType}}),
     ...);
}
}

// Reads the class pointers of Color, ScriptableObject, GUIStyle and Font, so those have to be
// registered earlier. GUISettings is defined before GUISkin because the m_Settings field needs its
// type.
void RegisterGUISkin(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    GUISettings::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUISettings",
                .flags = brannoc::kClassSealed | brannoc::kClassSerializable, .size = sizeof(GUISettings)});
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* colorType = brannoc_class_get_type(Color::s_Class);
    GUISkinSerializedField(GUISettings::s_Class, {.name = "m_DoubleClickSelectsWord", .type = boolType,
                                             .attributes = BRANNOC_FIELD_PRIVATE,
                                             .offset = brannoc::FieldOffset(&GUISettings::m_DoubleClickSelectsWord)});
    GUISkinSerializedField(GUISettings::s_Class, {.name = "m_TripleClickSelectsLine", .type = boolType,
                                             .attributes = BRANNOC_FIELD_PRIVATE,
                                             .offset = brannoc::FieldOffset(&GUISettings::m_TripleClickSelectsLine)});
    GUISkinSerializedField(GUISettings::s_Class, {.name = "m_CursorColor", .type = colorType,
                                             .attributes = BRANNOC_FIELD_PRIVATE,
                                             .offset = brannoc::FieldOffset(&GUISettings::m_CursorColor)});
    GUISkinSerializedField(GUISettings::s_Class, {.name = "m_CursorFlashSpeed",
                                             .type = brannoc_class_get_type(core.Single),
                                             .attributes = BRANNOC_FIELD_PRIVATE,
                                             .offset = brannoc::FieldOffset(&GUISettings::m_CursorFlashSpeed)});
    GUISkinSerializedField(GUISettings::s_Class, {.name = "m_SelectionColor", .type = colorType,
                                             .attributes = BRANNOC_FIELD_PRIVATE,
                                             .offset = brannoc::FieldOffset(&GUISettings::m_SelectionColor)});

    GUISkin::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                    .name = "GUISkin",
                                                    .parent = ScriptableObject::s_Class,
                                                    .flags = brannoc::kClassSealed,
                                                    .size = sizeof(GUISkin)});
    BrannocType* styleType = brannoc_class_get_type(GUIStyle::s_Class);
    BrannocType* fontType = brannoc_class_get_type(Font::s_Class);
    GUISkinSerializedField(GUISkin::s_Class, {.name = "m_Font", .type = fontType, .attributes = BRANNOC_FIELD_PRIVATE,
                                              .offset = brannoc::FieldOffset(&GUISkin::m_Font)});
    // Exposes the elements of the native m_Styles array as separate script fields. Each offset is
    // the start of the array plus i pointers: m_window, with i = 6, lies 48 bytes in where
    // pointers take 8 bytes. The elements must therefore stay contiguous and in the order of
    // kFieldNames.
    for (int i = 0; i < GUISkin::kBuiltinStyleCount; ++i)
        GUISkinSerializedField(GUISkin::s_Class, {.name = GUISkin::kFieldNames[i], .type = styleType,
                                             .attributes = BRANNOC_FIELD_PRIVATE,
                                             .offset = offsetof(GUISkin, m_Styles) + sizeof(GUIStyle*) * (size_t)i});
    GUISkinSerializedField(GUISkin::s_Class,
                      {.name = "m_CustomStyles",
                       .type = brannoc_class_get_type(brannoc_array_class_get(GUIStyle::s_Class, 1)),
                       .attributes = BRANNOC_FIELD_PRIVATE,
                       .offset = brannoc::FieldOffset(&GUISkin::m_CustomStyles)});
    GUISkinSerializedField(GUISkin::s_Class, {.name = "m_Settings", .type = brannoc_class_get_type(GUISettings::s_Class),
                                         .attributes = BRANNOC_FIELD_PRIVATE,
                                         .offset = brannoc::FieldOffset(&GUISkin::m_Settings)});
    brannoc::AddMethod(GUISkin::s_Class, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              GUISkin::Construct(static_cast<GUISkin*>(self));
                                              return nullptr;
                                          }});
    // Builds the cache when OnEnable is called, taking in whatever the style fields hold by then.
    brannoc::AddMethod(GUISkin::s_Class, {.name = "OnEnable", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              static_cast<GUISkin*>(self)->Apply();
                                              return nullptr;
                                          }});
    BrannocType* stringType = brannoc_class_get_type(core.String);
    brannoc::AddMethod(GUISkin::s_Class, {.name = "FindStyle",
                                          .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                              return static_cast<GUISkin*>(self)->FindStyle(
                                                  static_cast<BrannocString*>(args[0]));
                                          },
                                          .returnType = styleType,
                                          .parameters = {stringType}});
    brannoc::AddMethod(GUISkin::s_Class, {.name = "GetStyle",
                                          .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                              return static_cast<GUISkin*>(self)->GetStyle(
                                                  static_cast<BrannocString*>(args[0]));
                                          },
                                          .returnType = styleType,
                                          .parameters = {stringType}});
    GUISkin::s_SkinChangedDelegateClass =
        brannoc::DefineDelegateClass(image, "KorvaEngine", "GUISkin/SkinChangedDelegate", nullptr, {});
    // The script's static field uses the native slot itself as its storage, so a delegate assigned
    // by a script is the one MakeCurrent invokes. The lambda is called on the spot, as the slot
    // must exist before its address is handed over.
    brannoc::AddField(GUISkin::s_Class,
                      {.name = "m_SkinChanged",
                       .type = brannoc_class_get_type(GUISkin::s_SkinChangedDelegateClass),
                       .attributes = BRANNOC_FIELD_STATIC,
                       .staticAddress = [] {
                           GUISkinEnsureSlots();
                           return static_cast<void*>(GUISkin::m_SkinChanged);
                       }()});
    // Declares the runtime's IEnumerator interface; the three methods below are bound to its
    // members through overrides, so calls by way of the interface reach them.
    GUISkinStyleEnumerator::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine",
                .name = "GUISkin/StyleEnumerator",
                .interfaces = {core.IEnumerator},
                .flags = brannoc::kClassSealed,
                .size = sizeof(GUISkinStyleEnumerator)});
    brannoc::AddMethod(GUISkinStyleEnumerator::s_Class,
                       {.name = "MoveNext",
                        .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                            return brannoc::BoxBool(static_cast<GUISkinStyleEnumerator*>(self)->MoveNext());
                        },
                        .returnType = brannoc_class_get_type(core.Boolean),
                        .overrides = {core.IEnumerator_MoveNext}});
    brannoc::AddMethod(GUISkinStyleEnumerator::s_Class,
                       {.name = "get_Current",
                        .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                            return static_cast<GUISkinStyleEnumerator*>(self)->Current();
                        },
                        .returnType = brannoc_class_get_type(core.Object),
                        .overrides = {core.IEnumerator_get_Current}});
    brannoc::AddMethod(GUISkinStyleEnumerator::s_Class,
                       {.name = "Reset",
                        .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                            static_cast<GUISkinStyleEnumerator*>(self)->Reset();
                            return nullptr;
                        },
                        .overrides = {core.IEnumerator_Reset}});
    brannoc::AddMethod(GUISkin::s_Class, {.name = "GetEnumerator",
                                          .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              return static_cast<GUISkin*>(self)->GetEnumerator();
                                          },
                                          .returnType = brannoc_class_get_type(core.IEnumerator)});
    brannoc::AddMethod(GUISkin::s_Class, {.name = "MakeCurrent",
                                          .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              static_cast<GUISkin*>(self)->MakeCurrent();
                                              return nullptr;
                                          }});
    GUISkinAddStyleAccessors(styleType, std::make_integer_sequence<int, GUISkin::kBuiltinStyleCount>());
    brannoc::AddMethod(GUISkin::s_Class, {.name = "get_font",
                                          .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              return static_cast<GUISkin*>(self)->font();
                                          },
                                          .returnType = fontType});
    brannoc::AddMethod(GUISkin::s_Class, {.name = "set_font",
                                          .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                              static_cast<GUISkin*>(self)->set_font(static_cast<Font*>(args[0]));
                                              return nullptr;
                                          },
                                          .parameters = {fontType}});
    // Hands out the skin's own array, not a copy. A script that changes an element has to assign
    // the array again, or cause another rebuild, before lookups notice.
    brannoc::AddMethod(GUISkin::s_Class, {.name = "get_customStyles",
                                          .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              return reinterpret_cast<BrannocObject*>(
                                                  static_cast<GUISkin*>(self)->m_CustomStyles);
                                          },
                                          .returnType = brannoc_class_get_type(
                                              brannoc_array_class_get(GUIStyle::s_Class, 1))});
    brannoc::AddMethod(GUISkin::s_Class, {.name = "set_customStyles",
                                          .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                              static_cast<GUISkin*>(self)->set_customStyles(
                                                  static_cast<BrannocArray*>(args[0]));
                                              return nullptr;
                                          },
                                          .parameters = {brannoc_class_get_type(
                                              brannoc_array_class_get(GUIStyle::s_Class, 1))}});
    brannoc::AddMethod(GUISkin::s_Class, {.name = "get_settings",
                                          .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                              return static_cast<GUISkin*>(self)->m_Settings;
                                          },
                                          .returnType = brannoc_class_get_type(GUISettings::s_Class)});
    // Static, so it works without any skin; the self argument is ignored.
    brannoc::AddMethod(GUISkin::s_Class, {.name = "get_error",
                                          .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                              return GUISkin::error();
                                          },
                                          .returnType = styleType,
                                          .flags = brannoc::kMethodStatic});
}
}
