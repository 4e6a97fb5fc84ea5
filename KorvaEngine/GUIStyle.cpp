/*
 * Wraps engine-side GUI style data in script objects and publishes those objects to the script
 * runtime. The wrappers hold a record pointer in m_Ptr, and their methods forward to engine
 * functions chosen by a signature string. A style owns its record, while the state and offset
 * objects it hands out are views made on first access and cached in the style's fields. A state or
 * offset can also be created on its own, and then it owns its record and releases it when
 * finalized. RegisterGUIStyles has to run before objects are created, because allocation uses the
 * class pointers it fills in.
 */
#include "KorvaEngine/GUIStyle.h"

#include <cmath>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/GUIContent.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/OwnedRecords.h"

namespace KorvaEngine
{
// The three class pointers stay null until RegisterGUIStyles assigns them, and the New and
// NewForStyle functions pass them straight to the allocator.
BrannocClass* RectOffset::s_Class = nullptr;
BrannocClass* GUIStyleState::s_Class = nullptr;
BrannocClass* GUIStyle::s_Class = nullptr;
// Registration publishes the address of this variable as a static script field, so scripts and C++
// read and write the same bool. It has to keep static storage for that reason.
bool GUIStyle::showKeyboardFocus = true;
// Holds the slot, not the style: none() first creates the slot and then the object stored in it.
BrannocObject** GUIStyle::s_None = nullptr;

// ---- RectOffset

RectOffset* RectOffset::New()
{
    // Creates an offset that owns its record. m_SourceStyle is not assigned on this path, and that
    // is how Finalize later tells an owner from a view.
    RectOffset* offset = static_cast<RectOffset*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    static std::atomic<void*> slot{nullptr};
    // Init() receives the wrapper itself, and m_Ptr is not set here; the engine call is left to
    // attach the record. The function type given to CallInternal must agree with the signature in
    // the string, since nothing at the call site ties the two together.
    CallInternal<void (*)(RectOffset*)>(slot, "KorvaEngine.RectOffset::Init()", offset);
    // Tracking follows Init(), so an object is tracked only once its initialization call has
    // returned. Finalize undoes it with UntrackOwnedRecord.
    TrackOwnedRecord(offset, &RectOffset::Finalize);
    return offset;
}

// Builds on the parameterless New, so the result owns its record, then writes the four sides
// through the setters. The order is left, right, top, bottom: New(1, 2, 3, 4) prints as
// "RectOffset (l:1 r:2 t:3 b:4)".
RectOffset* RectOffset::New(int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    RectOffset* offset = New();
    offset->set_left(left);
    offset->set_right(right);
    offset->set_top(top);
    offset->set_bottom(bottom);
    return offset;
}

// Makes a view onto a record inside a style. Neither Init() nor TrackOwnedRecord is called,
// because the record already exists and belongs to the style. Changes made through the view
// therefore go to the style's own record.
RectOffset* RectOffset::NewForStyle(GUIStyle* style, void* record)
{
    RectOffset* offset = static_cast<RectOffset*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    // Setting the source style marks this object as a view. Without it, Finalize would run
    // Cleanup() on a record that the style also releases.
    offset->m_SourceStyle = style;
    offset->m_Ptr = record;
    return offset;
}

// Registered as the class finalizer and also passed to TrackOwnedRecord, so it has to cope with
// owners and views alike. The untrack call comes before the ownership test and so runs for views
// too, although NewForStyle does not track them.
void RectOffset::Finalize(BrannocObject* self)
{
    RectOffset* offset = static_cast<RectOffset*>(self);
    UntrackOwnedRecord(self);
    if (offset->m_SourceStyle != nullptr)
        return; // the style's record: the style frees it
    // Reached only when m_SourceStyle is null, meaning the record came from Init() and this object
    // has to release it.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(RectOffset*)>(slot, "KorvaEngine.RectOffset::Cleanup()", offset);
}

// Generates a getter and setter pair for one side. The name is pasted into both the C++ identifier
// and the signature string, so KORVA_RECTOFFSET_FIELD(left) yields left() calling
// "KorvaEngine.RectOffset::get_left()" and set_left() calling
// "KorvaEngine.RectOffset::set_left(System.Int32)". Renaming a side here would change which engine
// function is requested.
#define KORVA_RECTOFFSET_FIELD(NAME) \
    int32_t RectOffset::NAME() \
    { \
        static std::atomic<void*> slot{nullptr}; \
        return CallInternal<int32_t (*)(RectOffset*)>(slot, "KorvaEngine.RectOffset::get_" #NAME "()", this); \
    } \
    void RectOffset::set_##NAME(int32_t value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(RectOffset*, int32_t)>(slot, "KorvaEngine.RectOffset::set_" #NAME "(System.Int32)", \
                                                     this, value); \
    }
// Each expansion has its own static slots, one in the getter and one in the setter, so no two
// engine functions share a slot.
KORVA_RECTOFFSET_FIELD(left)
KORVA_RECTOFFSET_FIELD(right)
KORVA_RECTOFFSET_FIELD(top)
KORVA_RECTOFFSET_FIELD(bottom)
#undef KORVA_RECTOFFSET_FIELD

int32_t RectOffset::horizontal()
{
    // The total is asked of the engine instead of being added up from left() and right() here, so
    // there is a single definition of it.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(RectOffset*)>(slot, "KorvaEngine.RectOffset::get_horizontal()", this);
}

int32_t RectOffset::vertical()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(RectOffset*)>(slot, "KorvaEngine.RectOffset::get_vertical()", this);
}

Rect RectOffset::Remove(const Rect& rect)
{
    static std::atomic<void*> slot{nullptr};
    // The rectangle goes in by address, matching the Rect& in the signature, while the result
    // comes back by value. The const Rect* in the function type documents that the caller's
    // rectangle is an input.
    return CallInternal<Rect (*)(RectOffset*, const Rect*)>(
        slot, "KorvaEngine.RectOffset::INTERNAL_CALL_Remove(KorvaEngine.RectOffset,KorvaEngine.Rect&)", this, &rect);
}

BrannocString* RectOffset::ToString()
{
    // Format takes objects, so the integers are boxed first. Each side is read through its getter,
    // so the text reflects the record at the time of the call and not a copy held in the wrapper.
    return KorvaString::Format("RectOffset (l:{0} r:{1} t:{2} b:{3})",
                               {brannoc::BoxInt32(left()), brannoc::BoxInt32(right()), brannoc::BoxInt32(top()),
                                brannoc::BoxInt32(bottom())});
}

// ---- GUIStyleState

GUIStyleState* GUIStyleState::New()
{
    // Follows the same steps as RectOffset::New: allocate, Init(), then track. The resulting state
    // belongs to no style, so its own finalizer releases the record.
    GUIStyleState* state = static_cast<GUIStyleState*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyleState*)>(slot, "KorvaEngine.GUIStyleState::Init()", state);
    TrackOwnedRecord(state, &GUIStyleState::Finalize);
    return state;
}

// Makes a view onto one state record of a style. Like the offset view it is not tracked, but it
// additionally fetches the background object when it is created.
GUIStyleState* GUIStyleState::NewForStyle(GUIStyle* style, void* record)
{
    GUIStyleState* state = static_cast<GUIStyleState*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    state->m_SourceStyle = style;
    // The record pointer must be stored before the call below, which is given nothing but the
    // state object and so has to find the record through it.
    state->m_Ptr = record;
    static std::atomic<void*> slot{nullptr};
    // The background is kept in a registered field of the wrapper, so the script object holds a
    // reference to it. It is read once, when the view is created; nothing in this code refreshes
    // it afterwards.
    state->m_Background = CallInternal<BrannocObject* (*)(GUIStyleState*)>(
        slot, "KorvaEngine.GUIStyleState::GetBackgroundInternal()", state);
    return state;
}

void GUIStyleState::Finalize(BrannocObject* self)
{
    GUIStyleState* state = static_cast<GUIStyleState*>(self);
    UntrackOwnedRecord(self);
    // A state with a source style is a view, and its record goes away with that style, so
    // Cleanup() must not run for it.
    if (state->m_SourceStyle != nullptr)
        return;
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyleState*)>(slot, "KorvaEngine.GUIStyleState::Cleanup()", state);
}

Color GUIStyleState::textColor()
{
    static std::atomic<void*> slot{nullptr};
    Color value;
    // The colour is returned through an out parameter, as the Color& in the signature requires.
    // The local is handed over without being given a value here, so the result depends on the
    // engine call filling it.
    CallInternal<void (*)(GUIStyleState*, Color*)>(
        slot, "KorvaEngine.GUIStyleState::INTERNAL_get_textColor(KorvaEngine.Color&)", this, &value);
    return value;
}

void GUIStyleState::set_textColor(const Color& value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyleState*, const Color*)>(
        slot, "KorvaEngine.GUIStyleState::INTERNAL_set_textColor(KorvaEngine.Color&)", this, &value);
}

// ---- GUIStyle

GUIStyle* GUIStyle::New()
{
    // Creates a style with a fresh record. Its state and offset wrappers are not built here; State
    // and Offset create them when an accessor first needs them.
    GUIStyle* style = static_cast<GUIStyle*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyle*)>(slot, "KorvaEngine.GUIStyle::Init()", style);
    TrackOwnedRecord(style, &GUIStyle::Finalize);
    return style;
}

// Makes a new style initialized from another one. InitCopy takes the place of Init(), so exactly
// one of the two runs for each new object. No cached wrappers are carried over from the other
// style here, so the accessors build views that point back to the new style.
GUIStyle* GUIStyle::New(GUIStyle* other)
{
    GUIStyle* style = static_cast<GUIStyle*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyle*, GUIStyle*)>(slot, "KorvaEngine.GUIStyle::InitCopy(KorvaEngine.GUIStyle)", style,
                                                 other);
    TrackOwnedRecord(style, &GUIStyle::Finalize);
    return style;
}

// Has no view test, unlike the two finalizers above: styles made in this code come from Init() or
// InitCopy() and own their records. State and offset views point into the record released here,
// which is why they do no cleanup of their own.
void GUIStyle::Finalize(BrannocObject* self)
{
    UntrackOwnedRecord(self);
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyle*)>(slot, "KorvaEngine.GUIStyle::Cleanup()", static_cast<GUIStyle*>(self));
}

// Returns one shared style, created on first use. Callers receive the same object each time, so
// changing a property on it is visible to everyone who uses none().
GUIStyle* GUIStyle::none()
{
    if (s_None == nullptr)
        s_None = brannoc::AllocateStaticSlot();
    // Slot and content are tested separately, because a newly allocated slot holds no style yet.
    // New() needs GUIStyle::s_Class, so the first call must come after registration.
    if (*s_None == nullptr)
        *s_None = New();
    return static_cast<GUIStyle*>(*s_None);
}

BrannocString* GUIStyle::name()
{
    static std::atomic<void*> slot{nullptr};
    // The string lives in the engine record and is requested on each call; the wrapper keeps no
    // copy that could go stale after set_name.
    return CallInternal<BrannocString* (*)(GUIStyle*)>(slot, "KorvaEngine.GUIStyle::get_name()", this);
}

void GUIStyle::set_name(BrannocString* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyle*, BrannocString*)>(slot, "KorvaEngine.GUIStyle::set_name(System.String)", this,
                                                      value);
}

// Shared lazy lookup behind the state accessors. The cache parameter is a reference to one of the
// style's own fields, so the assignment inside fills that field and later calls return the same
// object. Callers must always pair a field with its own index: a wrong pair would cache a view of
// another state's record under that field.
GUIStyleState* GUIStyle::State(GUIStyleState*& cache, int32_t index)
{
    if (cache == nullptr)
    {
        static std::atomic<void*> slot{nullptr};
        // Fetches the address of the state's record within this style. That happens once per
        // field, since the wrapper then keeps the address for as long as the style caches it.
        void* record = CallInternal<void* (*)(GUIStyle*, int32_t)>(
            slot, "KorvaEngine.GUIStyle::GetStyleStatePtr(System.Int32)", this, index);
        cache = GUIStyleState::NewForStyle(this, record);
    }
    return cache;
}

// The offset counterpart of State, with the same caching and the same need for a matching field
// and index. Its indices are a separate sequence, because GetRectOffsetPtr numbers offsets and not
// states.
RectOffset* GUIStyle::Offset(RectOffset*& cache, int32_t index)
{
    if (cache == nullptr)
    {
        static std::atomic<void*> slot{nullptr};
        void* record = CallInternal<void* (*)(GUIStyle*, int32_t)>(
            slot, "KorvaEngine.GUIStyle::GetRectOffsetPtr(System.Int32)", this, index);
        cache = RectOffset::NewForStyle(this, record);
    }
    return cache;
}

GUIStyleState* GUIStyle::normal()
{
    // For example, the first call finds m_Normal null, asks for state record 0 and stores the
    // wrapper; the second call returns m_Normal without reaching the engine.
    return State(m_Normal, 0);
}

RectOffset* GUIStyle::margin()
{
    // Index 1 must agree with the one used in set_margin, so that reading and assigning address
    // the same offset of the style.
    return Offset(m_Margin, 1);
}

RectOffset* GUIStyle::padding()
{
    return Offset(m_Padding, 2);
}

// Assigns by record, not by wrapper: the engine gets the m_Ptr of the given offset, or a null
// pointer when value is null. m_Margin is not replaced, so a wrapper cached earlier is still the
// object margin() returns, and it is not the object passed in here.
void GUIStyle::set_margin(RectOffset* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(GUIStyle*, int32_t, void*)>(
        slot, "KorvaEngine.GUIStyle::AssignRectOffset(System.Int32,System.IntPtr)", this, 1,
        value != nullptr ? value->m_Ptr : nullptr);
}

// Generates a getter. RAW is the type used across the engine call and TYPE the one seen by C++
// callers; they differ for booleans, which cross as uint8_t and are cast to bool on return, so any
// nonzero byte becomes true.
#define KORVA_GUISTYLE_GET(NAME, TYPE, RAW, SIGNATURE) \
    TYPE GUIStyle::NAME() \
    { \
        static std::atomic<void*> slot{nullptr}; \
        return (TYPE)CallInternal<RAW (*)(GUIStyle*)>(slot, "KorvaEngine.GUIStyle::get_" #NAME "()", this); \
    }
// Generates a setter, converting TYPE to RAW before the call. SIGNATURE is the script parameter
// type, which becomes part of the lookup string: wordWrap with "System.Boolean" requests
// "KorvaEngine.GUIStyle::set_wordWrap(System.Boolean)".
#define KORVA_GUISTYLE_SET(NAME, TYPE, RAW, SIGNATURE) \
    void GUIStyle::set_##NAME(TYPE value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(GUIStyle*, RAW)>(slot, "KorvaEngine.GUIStyle::set_" #NAME "(" SIGNATURE ")", this, \
                                               (RAW)value); \
    }
// Alignment and font style travel as plain int32_t, yet their signatures name the script enums
// TextAnchor and FontStyle. Using "System.Int32" for them would request a different signature.
KORVA_GUISTYLE_GET(imagePosition, int32_t, int32_t, "")
KORVA_GUISTYLE_SET(alignment, int32_t, int32_t, "KorvaEngine.TextAnchor")
KORVA_GUISTYLE_GET(wordWrap, bool, uint8_t, "")
KORVA_GUISTYLE_SET(wordWrap, bool, uint8_t, "System.Boolean")
KORVA_GUISTYLE_GET(fixedWidth, float, float, "")
KORVA_GUISTYLE_SET(fixedWidth, float, float, "System.Single")
KORVA_GUISTYLE_GET(fixedHeight, float, float, "")
KORVA_GUISTYLE_SET(fixedHeight, float, float, "System.Single")
KORVA_GUISTYLE_GET(stretchWidth, bool, uint8_t, "")
KORVA_GUISTYLE_SET(stretchWidth, bool, uint8_t, "System.Boolean")
KORVA_GUISTYLE_GET(stretchHeight, bool, uint8_t, "")
KORVA_GUISTYLE_SET(stretchHeight, bool, uint8_t, "System.Boolean")
KORVA_GUISTYLE_SET(fontSize, int32_t, int32_t, "System.Int32")
KORVA_GUISTYLE_SET(fontStyle, int32_t, int32_t, "KorvaEngine.FontStyle")
#undef KORVA_GUISTYLE_GET
#undef KORVA_GUISTYLE_SET

float GUIStyle::lineHeight()
{
    static std::atomic<void*> slot{nullptr};
    // This call takes the raw record pointer, as System.IntPtr in the signature shows, whereas the
    // property calls above pass the wrapper object. The function type has to follow whichever form
    // the signature uses.
    const float height =
        CallInternal<float (*)(void*)>(slot, "KorvaEngine.GUIStyle::Internal_GetLineHeight(System.IntPtr)", m_Ptr);
    // Rounds to a whole number using the current floating-point rounding mode. In the default mode
    // ties go to the even neighbour, so 12.5 gives 12 and 13.5 gives 14, while 13.2 gives 13.
    return std::nearbyint(height);
}

bool GUIStyle::isHeightDependantOnWidth()
{
    // All three conditions must hold, and they are tested left to right. A fixedHeight of 20 gives
    // false at once without asking for the other two properties; a fixedHeight of 0 with wrapping
    // on gives true unless imagePosition is 2.
    return fixedHeight() == 0.0f && wordWrap() && imagePosition() != 2;
}

// Draws through the engine with the raw record pointer. Null content is reported as an error and
// skipped, so a bad call costs one missing element and does not reach the engine.
void GUIStyle::Draw(const Rect& position, GUIContent* content, int32_t controlID, bool on)
{
    if (content == nullptr)
    {
        Debug::LogError(brannoc::NewString("Style.Draw may not be called with GUIContent that is null."));
        return;
    }
    static std::atomic<void*> slot{nullptr};
    // The boolean is passed as a byte holding exactly 0 or 1, matching the uint8_t used for
    // System.Boolean in the other calls.
    CallInternal<void (*)(void*, const Rect*, GUIContent*, int32_t, uint8_t)>(
        slot,
        "KorvaEngine.GUIStyle::INTERNAL_CALL_Internal_Draw2(System.IntPtr,KorvaEngine.Rect&,KorvaEngine.GUIContent,"
        "System.Int32,System.Boolean)",
        m_Ptr, &position, content, controlID, (uint8_t)(on ? 1 : 0));
}

Vector2 GUIStyle::GetCursorPixelPosition(const Rect& position, GUIContent* content, int32_t cursorStringIndex)
{
    static std::atomic<void*> slot{nullptr};
    Vector2 value;
    // The result is written through the trailing Vector2&, so value must stay alive until the call
    // returns. The string index is passed through without a range check on this side.
    CallInternal<void (*)(void*, const Rect*, GUIContent*, int32_t, Vector2*)>(
        slot,
        "KorvaEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorPixelPosition(System.IntPtr,KorvaEngine.Rect&,"
        "KorvaEngine.GUIContent,System.Int32,KorvaEngine.Vector2&)",
        m_Ptr, &position, content, cursorStringIndex, &value);
    return value;
}

Vector2 GUIStyle::CalcSize(GUIContent* content)
{
    static std::atomic<void*> slot{nullptr};
    Vector2 value;
    CallInternal<void (*)(void*, GUIContent*, Vector2*)>(
        slot, "KorvaEngine.GUIStyle::Internal_CalcSize(System.IntPtr,KorvaEngine.GUIContent,KorvaEngine.Vector2&)",
        m_Ptr, content, &value);
    return value;
}

float GUIStyle::CalcHeight(GUIContent* content, float width)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(void*, GUIContent*, float)>(
        slot, "KorvaEngine.GUIStyle::Internal_CalcHeight(System.IntPtr,KorvaEngine.GUIContent,System.Single)", m_Ptr,
        content, width);
}

void GUIStyle::CalcMinMaxWidth(GUIContent* content, float* minWidth, float* maxWidth)
{
    static std::atomic<void*> slot{nullptr};
    // Both results are written straight to the caller's pointers, with no locals in between, so
    // the caller has to supply valid storage for each of them.
    CallInternal<void (*)(void*, GUIContent*, float*, float*)>(
        slot,
        "KorvaEngine.GUIStyle::Internal_CalcMinMaxWidth(System.IntPtr,KorvaEngine.GUIContent,System.Single&,"
        "System.Single&)",
        m_Ptr, content, minWidth, maxWidth);
}

// Static, because the default font does not belong to a particular style. The parameter is a plain
// object reference, although the engine signature names Font, so the caller is responsible for
// passing a font.
void GUIStyle::SetDefaultFont(BrannocObject* font)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(BrannocObject*)>(slot, "KorvaEngine.GUIStyle::SetDefaultFont(KorvaEngine.Font)", font);
}

BrannocString* GUIStyle::ToString()
{
    return KorvaString::Format("GUIStyle '{0}'", {name()});
}

namespace
{
// Gives the registration macro a function whose return type is exactly BrannocObject*, which is
// what a method thunk returns.
BrannocObject* GUIStyleBoxInt(int32_t value)
{
    return brannoc::BoxInt32(value);
}

// Describes an instance field by its byte offset in the C++ struct, so script-side access and C++
// access reach the same memory. Fields added here are private to scripts.
void GUIStyleAddField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = offset});
}

// Looks up the parameterless ToString of the base Object class. Listing it as overridden lets a
// call made through an Object reference reach the version registered here.
BrannocMethod* GUIStyleToStringOverride()
{
    return brannoc_class_get_method_from_name(brannoc::Core().Object, "ToString", 0);
}
}

// Defines the three script classes and attaches their fields and methods. Rect, Vector2,
// GUIContent and Color must already have their class pointers set, because their types are used in
// signatures here. textureClass may be null, which only loosens the declared type of the
// background field.
void RegisterGUIStyles(BrannocImage* image, BrannocClass* textureClass)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* rectType = brannoc_class_get_type(Rect::s_Class);
    BrannocType* vector2Type = brannoc_class_get_type(Vector2::s_Class);
    BrannocType* contentType = brannoc_class_get_type(GUIContent::s_Class);
    const uint32_t kStatic = brannoc::kMethodStatic;

    // All three classes are defined before any field is added, because they refer to each other:
    // an offset has a field of type GUIStyle, and a style has fields of type RectOffset. The size
    // given is that of the C++ struct, so script-created objects have room for its members.
    RectOffset::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                       .name = "RectOffset",
                                                       .flags = brannoc::kClassSealed,
                                                       .size = sizeof(RectOffset),
                                                       .finalizer = &RectOffset::Finalize});
    GUIStyleState::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                          .name = "GUIStyleState",
                                                          .flags = brannoc::kClassSealed,
                                                          .size = sizeof(GUIStyleState),
                                                          .finalizer = &GUIStyleState::Finalize});
    GUIStyle::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                     .name = "GUIStyle",
                                                     .flags = brannoc::kClassSealed,
                                                     .size = sizeof(GUIStyle),
                                                     .finalizer = &GUIStyle::Finalize});
    // These types can be taken only now, since they are derived from the class pointers assigned
    // just above.
    BrannocType* offsetType = brannoc_class_get_type(RectOffset::s_Class);
    BrannocType* stateType = brannoc_class_get_type(GUIStyleState::s_Class);
    BrannocType* styleType = brannoc_class_get_type(GUIStyle::s_Class);

    // RectOffset
    GUIStyleAddField(RectOffset::s_Class, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&RectOffset::m_Ptr));
    // Exposes the back reference from a view to its style as a real object field, typed as
    // GUIStyle, so the runtime knows about the link.
    GUIStyleAddField(RectOffset::s_Class, "m_SourceStyle", GUIStyle::s_Class,
                     brannoc::FieldOffset(&RectOffset::m_SourceStyle));
    // Constructor thunks receive an object that is already allocated, so they repeat New without
    // the allocation step: Init(), then tracking. A change to how New sets up an object has to be
    // made here too.
    brannoc::AddMethod(RectOffset::s_Class, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                                 static std::atomic<void*> slot{nullptr};
                                                 CallInternal<void (*)(BrannocObject*)>(
                                                     slot, "KorvaEngine.RectOffset::Init()", self);
                                                 TrackOwnedRecord(self, &RectOffset::Finalize);
                                                 return nullptr;
                                             }});
    brannoc::AddMethod(RectOffset::s_Class,
                       {.name = ".ctor",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            // The four-argument constructor initializes first and writes the sides
                            // afterwards, since the setters work on the record that Init()
                            // provides.
                            RectOffset* offset = static_cast<RectOffset*>(self);
                            static std::atomic<void*> slot{nullptr};
                            CallInternal<void (*)(BrannocObject*)>(slot, "KorvaEngine.RectOffset::Init()", self);
                            TrackOwnedRecord(self, &RectOffset::Finalize);
                            // Value-type arguments arrive as pointers to the value and are
                            // dereferenced. The order of args follows the parameter list below:
                            // left, right, top, bottom.
                            offset->set_left(*static_cast<int32_t*>(args[0]));
                            offset->set_right(*static_cast<int32_t*>(args[1]));
                            offset->set_top(*static_cast<int32_t*>(args[2]));
                            offset->set_bottom(*static_cast<int32_t*>(args[3]));
                            return nullptr;
                        },
                        .parameters = {intType, intType, intType, intType}});
// Registers the script getter and setter for one side. The thunks go through the C++ methods
// generated earlier, so both languages share one path to the engine.
#define KORVA_RECTOFFSET_METHODS(NAME) \
    brannoc::AddMethod(RectOffset::s_Class, {.name = "get_" #NAME, \
                                             .thunk = [](BrannocObject* self, void**) -> BrannocObject* { \
                                                 return GUIStyleBoxInt(static_cast<RectOffset*>(self)->NAME()); \
                                             }, \
                                             .returnType = intType}); \
    brannoc::AddMethod(RectOffset::s_Class, {.name = "set_" #NAME, \
                                             .thunk = [](BrannocObject* self, void** args) -> BrannocObject* { \
                                                 static_cast<RectOffset*>(self)->set_##NAME( \
                                                     *static_cast<int32_t*>(args[0])); \
                                                 return nullptr; \
                                             }, \
                                             .parameters = {intType}});
    KORVA_RECTOFFSET_METHODS(left)
    KORVA_RECTOFFSET_METHODS(right)
    KORVA_RECTOFFSET_METHODS(top)
    KORVA_RECTOFFSET_METHODS(bottom)
#undef KORVA_RECTOFFSET_METHODS
    brannoc::AddMethod(RectOffset::s_Class, {.name = "get_horizontal",
                                             .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                                 return GUIStyleBoxInt(static_cast<RectOffset*>(self)->horizontal());
                                             },
                                             .returnType = intType});
    brannoc::AddMethod(RectOffset::s_Class, {.name = "get_vertical",
                                             .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                                 return GUIStyleBoxInt(static_cast<RectOffset*>(self)->vertical());
                                             },
                                             .returnType = intType});
    brannoc::AddMethod(RectOffset::s_Class, {.name = "Remove",
                                             .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                                 // Thunks return objects, so a struct result such as
                                                 // Rect has to be boxed with its class before it goes
                                                 // back to the script side.
                                                 return brannoc::Box(Rect::s_Class,
                                                                     static_cast<RectOffset*>(self)->Remove(
                                                                         *static_cast<Rect*>(args[0])));
                                             },
                                             .returnType = rectType,
                                             .parameters = {rectType}});
    brannoc::AddMethod(RectOffset::s_Class, {.name = "ToString",
                                             .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                                 return static_cast<RectOffset*>(self)->ToString();
                                             },
                                             .returnType = stringType,
                                             .overrides = {GUIStyleToStringOverride()}});

    // GUIStyleState
    GUIStyleAddField(GUIStyleState::s_Class, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&GUIStyleState::m_Ptr));
    GUIStyleAddField(GUIStyleState::s_Class, "m_SourceStyle", GUIStyle::s_Class,
                     brannoc::FieldOffset(&GUIStyleState::m_SourceStyle));
    // Falls back to Object when no texture class was supplied, so the field is registered in
    // either case.
    GUIStyleAddField(GUIStyleState::s_Class, "m_Background", textureClass != nullptr ? textureClass : core.Object,
                     brannoc::FieldOffset(&GUIStyleState::m_Background));
    brannoc::AddMethod(GUIStyleState::s_Class,
                       {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                            // Same sequence as GUIStyleState::New on an already allocated object.
                            // The source style is not touched, so the finalizer treats a
                            // script-created state as the owner of its record.
                            static std::atomic<void*> slot{nullptr};
                            CallInternal<void (*)(BrannocObject*)>(slot, "KorvaEngine.GUIStyleState::Init()", self);
                            TrackOwnedRecord(self, &GUIStyleState::Finalize);
                            return nullptr;
                        }});
    brannoc::AddMethod(GUIStyleState::s_Class,
                       {.name = "get_textColor",
                        .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                            return brannoc::Box(Color::s_Class, static_cast<GUIStyleState*>(self)->textColor());
                        },
                        .returnType = brannoc_class_get_type(Color::s_Class)});
    brannoc::AddMethod(GUIStyleState::s_Class,
                       {.name = "set_textColor",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            static_cast<GUIStyleState*>(self)->set_textColor(*static_cast<Color*>(args[0]));
                            return nullptr;
                        },
                        .parameters = {brannoc_class_get_type(Color::s_Class)}});

    // GUIStyle
    GUIStyleAddField(GUIStyle::s_Class, "m_Ptr", core.IntPtr, brannoc::FieldOffset(&GUIStyle::m_Ptr));
    // Pairs each script field name with a pointer to the matching C++ member, and the loop turns
    // the member into an offset. A name next to the wrong member would compile but expose the
    // wrong wrapper. m_Normal is the one state with an accessor among the methods registered here.
    const struct
    {
        const char* name;
        GUIStyleState* GUIStyle::*member;
    } states[] = {{"m_Normal", &GUIStyle::m_Normal},     {"m_Hover", &GUIStyle::m_Hover},
                  {"m_Active", &GUIStyle::m_Active},     {"m_Focused", &GUIStyle::m_Focused},
                  {"m_OnNormal", &GUIStyle::m_OnNormal}, {"m_OnHover", &GUIStyle::m_OnHover},
                  {"m_OnActive", &GUIStyle::m_OnActive}, {"m_OnFocused", &GUIStyle::m_OnFocused}};
    for (const auto& state : states)
        GUIStyleAddField(GUIStyle::s_Class, state.name, GUIStyleState::s_Class, brannoc::FieldOffset(state.member));
    // The same pairing for the offset fields. m_Margin and m_Padding stand at positions 1 and 2,
    // counted from zero, which agrees with the indices their accessors pass to Offset.
    const struct
    {
        const char* name;
        RectOffset* GUIStyle::*member;
    } offsets[] = {{"m_Border", &GUIStyle::m_Border},
                   {"m_Margin", &GUIStyle::m_Margin},
                   {"m_Padding", &GUIStyle::m_Padding},
                   {"m_Overflow", &GUIStyle::m_Overflow}};
    for (const auto& offset : offsets)
        GUIStyleAddField(GUIStyle::s_Class, offset.name, RectOffset::s_Class, brannoc::FieldOffset(offset.member));
    // A static field is described by the address of the C++ variable and not by an offset, which
    // makes a script assignment take effect in C++ directly.
    brannoc::AddField(GUIStyle::s_Class, {.name = "showKeyboardFocus",
                                          .type = boolType,
                                          .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC,
                                          .staticAddress = &GUIStyle::showKeyboardFocus});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                               static std::atomic<void*> slot{nullptr};
                                               CallInternal<void (*)(BrannocObject*)>(
                                                   slot, "KorvaEngine.GUIStyle::Init()", self);
                                               TrackOwnedRecord(self, &GUIStyle::Finalize);
                                               return nullptr;
                                           }});
    brannoc::AddMethod(GUIStyle::s_Class,
                       {.name = ".ctor",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            static std::atomic<void*> slot{nullptr};
                            // The style to copy is a reference type, so args[0] is the object
                            // itself and is cast without a dereference, unlike the integer
                            // arguments of the RectOffset constructor.
                            CallInternal<void (*)(BrannocObject*, BrannocObject*)>(
                                slot, "KorvaEngine.GUIStyle::InitCopy(KorvaEngine.GUIStyle)", self,
                                static_cast<BrannocObject*>(args[0]));
                            TrackOwnedRecord(self, &GUIStyle::Finalize);
                            return nullptr;
                        },
                        .parameters = {styleType}});
    brannoc::AddMethod(GUIStyle::s_Class,
                       {.name = "get_none",
                        .thunk = [](BrannocObject*, void**) -> BrannocObject* { return GUIStyle::none(); },
                        .returnType = styleType,
                        .flags = kStatic});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "get_name",
                                           .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                               return static_cast<GUIStyle*>(self)->name();
                                           },
                                           .returnType = stringType});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "set_name",
                                           .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                               static_cast<GUIStyle*>(self)->set_name(
                                                   static_cast<BrannocString*>(args[0]));
                                               return nullptr;
                                           },
                                           .parameters = {stringType}});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "get_normal",
                                           .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                               return static_cast<GUIStyle*>(self)->normal();
                                           },
                                           .returnType = stateType});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "get_margin",
                                           .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                               return static_cast<GUIStyle*>(self)->margin();
                                           },
                                           .returnType = offsetType});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "get_padding",
                                           .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                               return static_cast<GUIStyle*>(self)->padding();
                                           },
                                           .returnType = offsetType});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "set_margin",
                                           .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                               static_cast<GUIStyle*>(self)->set_margin(
                                                   static_cast<RectOffset*>(args[0]));
                                               return nullptr;
                                           },
                                           .parameters = {offsetType}});
// Registers a read-only accessor. BOX must suit the C++ return type of the method and the script
// TYPE alike, for example brannoc::BoxBool with boolType for wordWrap.
#define KORVA_GUISTYLE_GETTER(NAME, TYPE, BOX) \
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "get_" #NAME, \
                                           .thunk = [](BrannocObject* self, void**) -> BrannocObject* { \
                                               return BOX(static_cast<GUIStyle*>(self)->NAME()); \
                                           }, \
                                           .returnType = TYPE});
// Registers a setter. CTYPE is the layout of the argument in memory and CONVERT turns it into what
// the C++ setter expects. Booleans are read as uint8_t and compared with zero, so a byte of 1
// reaches set_wordWrap as true.
#define KORVA_GUISTYLE_SETTER(NAME, TYPE, CTYPE, CONVERT) \
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "set_" #NAME, \
                                           .thunk = [](BrannocObject* self, void** args) -> BrannocObject* { \
                                               static_cast<GUIStyle*>(self)->set_##NAME( \
                                                   CONVERT(*static_cast<CTYPE*>(args[0]))); \
                                               return nullptr; \
                                           }, \
                                           .parameters = {TYPE}});
#define KORVA_GUISTYLE_BOOL(VALUE) ((VALUE) != 0)
#define KORVA_GUISTYLE_SAME(VALUE) (VALUE)
    // Alignment, font size and font style are registered for writing only, and lineHeight and
    // isHeightDependantOnWidth for reading only, because the class has those methods in just one
    // direction here.
    KORVA_GUISTYLE_GETTER(imagePosition, intType, brannoc::BoxInt32)
    KORVA_GUISTYLE_SETTER(alignment, intType, int32_t, KORVA_GUISTYLE_SAME)
    KORVA_GUISTYLE_GETTER(wordWrap, boolType, brannoc::BoxBool)
    KORVA_GUISTYLE_SETTER(wordWrap, boolType, uint8_t, KORVA_GUISTYLE_BOOL)
    KORVA_GUISTYLE_GETTER(fixedWidth, floatType, brannoc::BoxSingle)
    KORVA_GUISTYLE_SETTER(fixedWidth, floatType, float, KORVA_GUISTYLE_SAME)
    KORVA_GUISTYLE_GETTER(fixedHeight, floatType, brannoc::BoxSingle)
    KORVA_GUISTYLE_SETTER(fixedHeight, floatType, float, KORVA_GUISTYLE_SAME)
    KORVA_GUISTYLE_GETTER(stretchWidth, boolType, brannoc::BoxBool)
    KORVA_GUISTYLE_SETTER(stretchWidth, boolType, uint8_t, KORVA_GUISTYLE_BOOL)
    KORVA_GUISTYLE_GETTER(stretchHeight, boolType, brannoc::BoxBool)
    KORVA_GUISTYLE_SETTER(stretchHeight, boolType, uint8_t, KORVA_GUISTYLE_BOOL)
    KORVA_GUISTYLE_SETTER(fontSize, intType, int32_t, KORVA_GUISTYLE_SAME)
    KORVA_GUISTYLE_SETTER(fontStyle, intType, int32_t, KORVA_GUISTYLE_SAME)
    KORVA_GUISTYLE_GETTER(lineHeight, floatType, brannoc::BoxSingle)
    KORVA_GUISTYLE_GETTER(isHeightDependantOnWidth, boolType, brannoc::BoxBool)
#undef KORVA_GUISTYLE_GETTER
#undef KORVA_GUISTYLE_SETTER
#undef KORVA_GUISTYLE_BOOL
#undef KORVA_GUISTYLE_SAME
    brannoc::AddMethod(GUIStyle::s_Class,
                       {.name = "Draw",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            // The shorter overload passes three arguments and leaves the on state
                            // to the declaration of Draw. The two registrations share a name and
                            // are told apart by their parameter lists.
                            static_cast<GUIStyle*>(self)->Draw(*static_cast<Rect*>(args[0]),
                                                               static_cast<GUIContent*>(args[1]),
                                                               *static_cast<int32_t*>(args[2]));
                            return nullptr;
                        },
                        .parameters = {rectType, contentType, intType}});
    brannoc::AddMethod(GUIStyle::s_Class,
                       {.name = "Draw",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            // Content goes through as a reference and may be null; Draw handles
                            // that case by logging an error, so the thunk needs no test of its
                            // own.
                            static_cast<GUIStyle*>(self)->Draw(
                                *static_cast<Rect*>(args[0]), static_cast<GUIContent*>(args[1]),
                                *static_cast<int32_t*>(args[2]), *static_cast<uint8_t*>(args[3]) != 0);
                            return nullptr;
                        },
                        .parameters = {rectType, contentType, intType, boolType}});
    brannoc::AddMethod(GUIStyle::s_Class,
                       {.name = "GetCursorPixelPosition",
                        .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                            return brannoc::Box(Vector2::s_Class,
                                                static_cast<GUIStyle*>(self)->GetCursorPixelPosition(
                                                    *static_cast<Rect*>(args[0]), static_cast<GUIContent*>(args[1]),
                                                    *static_cast<int32_t*>(args[2])));
                        },
                        .returnType = vector2Type,
                        .parameters = {rectType, contentType, intType}});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "CalcSize",
                                           .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                               return brannoc::Box(Vector2::s_Class,
                                                                   static_cast<GUIStyle*>(self)->CalcSize(
                                                                       static_cast<GUIContent*>(args[0])));
                                           },
                                           .returnType = vector2Type,
                                           .parameters = {contentType}});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "CalcHeight",
                                           .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                               return brannoc::BoxSingle(static_cast<GUIStyle*>(self)->CalcHeight(
                                                   static_cast<GUIContent*>(args[0]), *static_cast<float*>(args[1])));
                                           },
                                           .returnType = floatType,
                                           .parameters = {contentType, floatType}});
    brannoc::AddMethod(GUIStyle::s_Class,
                       {.name = "SetDefaultFont",
                        .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                            // The method is static, so self is ignored. Its script parameter is
                            // declared as Object, in line with the plain object pointer that the
                            // C++ function takes.
                            GUIStyle::SetDefaultFont(static_cast<BrannocObject*>(args[0]));
                            return nullptr;
                        },
                        .parameters = {brannoc_class_get_type(core.Object)},
                        .flags = kStatic});
    brannoc::AddMethod(GUIStyle::s_Class, {.name = "ToString",
                                           .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                               return static_cast<GUIStyle*>(self)->ToString();
                                           },
                                           .returnType = stringType,
                                           .overrides = {GUIStyleToStringOverride()}});
}
}
