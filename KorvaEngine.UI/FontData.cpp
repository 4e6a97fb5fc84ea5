/*
 * Holds the font settings of a text and exposes them to the script runtime as a serializable
 * class. RegisterFontData walks one table of rows, and each row yields a private field plus a get_
 * and a set_ method made from the two accessor templates. The accessors read and write the native
 * members directly, while OnAfterDeserialize is the one place here that limits the sizes.
 * defaultFontData builds a filled-in instance and needs s_Class, so registration has to come
 * first.
 */
#include "KorvaEngine.UI/FontData.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"

namespace KorvaEngine
{
namespace UI
{
BrannocClass* FontData::s_Class = nullptr;

BrannocClass* FontDataEnumClass(const char* name)
{
    // The enumerations are looked up in the image that holds TextGenerator, so
    // TextGenerator::s_Class has to be set before this is called.
    return brannoc_class_from_name(brannoc_class_get_image(TextGenerator::s_Class), "KorvaEngine", name);
}

// Fills in the members one by one except m_Font, which is not assigned here; a caller that wants a
// particular font sets it afterwards. Since each call allocates, changing the returned object does
// not alter the defaults handed to the next caller.
FontData* FontData::defaultFontData()
{
    FontData* data = brannoc::New<FontData>(s_Class);
    data->m_FontSize = 14;
    data->m_FontStyle = FontStyle::Normal;
    data->m_BestFit = false;
    data->m_MinSize = 10;
    data->m_MaxSize = 40;
    data->m_Alignment = TextAnchor::UpperLeft;
    data->m_RichText = true;
    data->m_HorizontalOverflow = HorizontalWrapMode::Wrap;
    data->m_VerticalOverflow = VerticalWrapMode::Truncate;
    data->m_LineSpacing = 1.0f;
    return data;
}

// Limits each size on its own: a stored 500 becomes 300, -5 becomes 0 and 14 stays 14. The sizes
// are not compared with each other. Values written through the property setters do not pass
// through here, only those present when the runtime calls this hook.
void FontData::OnAfterDeserialize()
{
    m_FontSize = std::clamp(m_FontSize, 0, kMaxStoredSize);
    m_MinSize = std::clamp(m_MinSize, 0, kMaxStoredSize);
    m_MaxSize = std::clamp(m_MaxSize, 0, kMaxStoredSize);
}

namespace
{
// An unchecked cast: the runtime must pass a FontData instance, which holds for methods registered
// on this class.
FontData* FontDataSelf(BrannocObject* self)
{
    return static_cast<FontData*>(self);
}

// Registered as a static method, so the instance argument is ignored.
BrannocObject* FontDataDefaultThunk(BrannocObject*, void**)
{
    return FontData::defaultFontData();
}

// There is nothing to prepare before saving, but the receiver interface has two methods and this
// one fills the slot of OnBeforeSerialize.
BrannocObject* FontDataBeforeSerializeThunk(BrannocObject*, void**)
{
    return nullptr;
}

BrannocObject* FontDataAfterDeserializeThunk(BrannocObject* self, void**)
{
    FontDataSelf(self)->OnAfterDeserialize();
    return nullptr;
}


// Property accessors of a field.
template<class T, T FontData::*Field>
BrannocObject* FontDataValueGet(BrannocObject* self, void**)
{
    T value = FontDataSelf(self)->*Field;
    // The type picks the form of the result at compile time: a pointer is itself an object and
    // goes back as it is, while values have to be boxed. Integers and enumerations share the last
    // branch, so a font size of 14 and a TextAnchor both leave as a boxed Int32.
    if constexpr (std::is_pointer_v<T>)
        return value;
    else if constexpr (std::is_same_v<T, bool>)
        return brannoc::BoxBool(value);
    else if constexpr (std::is_same_v<T, float>)
        return brannoc::BoxSingle(value);
    else
        return brannoc::BoxInt32(static_cast<int32_t>(value));
}

// For a reference type args[0] is the object itself; for a value type it is the address of the
// value. A bool is read as one byte and compared with 0, so any nonzero byte is stored as true.
// The last branch reads sizeof(T) bytes, so T must have the size of the value the caller passes.
// Nothing is clamped or marked as changed.
template<class T, T FontData::*Field>
BrannocObject* FontDataValueSet(BrannocObject* self, void** args)
{
    if constexpr (std::is_pointer_v<T>)
        FontDataSelf(self)->*Field = static_cast<T>(args[0]);
    else if constexpr (std::is_same_v<T, bool>)
        FontDataSelf(self)->*Field = *static_cast<uint8_t*>(args[0]) != 0;
    else
        FontDataSelf(self)->*Field = *static_cast<T*>(args[0]);
    return nullptr;
}
}

// Reads the classes of Object, TextGenerator and Font and the FontStyle class, so those have to be
// registered earlier.
void RegisterFontData(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* receiver = brannoc_class_from_name(brannoc_class_get_image(Object::s_Class), "KorvaEngine",
                                                     "ISerializationCallbackReceiver");
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = "FontData",
                                                       .interfaces = {receiver},
                                                       .flags = brannoc::kClassSerializable,
                                                       .size = sizeof(FontData)});
    // Set right after the definition because defaultFontData allocates from it.
    FontData::s_Class = klass;
    BrannocClass* anchor = FontDataEnumClass("TextAnchor");
    BrannocClass* horizontal = FontDataEnumClass("HorizontalWrapMode");
    BrannocClass* vertical = FontDataEnumClass("VerticalWrapMode");
    struct Row
    {
        const char* field;
        const char* property;
        BrannocClass* type;
        size_t offset;
        // Null when the field has no earlier serialized name; otherwise data stored under that
        // name is still matched to the field.
        const char* formerName;
        brannoc::MethodThunk get;
        brannoc::MethodThunk set;
    };
    using F = FontData;
    // The type, offset and both accessors of a row must all describe the same member. A mismatch
    // still compiles, as the thunks have one common type, and would make the field and its
    // property disagree.
    const Row rows[] = {
        {"m_Font", "font", Font::s_Class, brannoc::FieldOffset(&F::m_Font), "font",
         &FontDataValueGet<Font*, &F::m_Font>, &FontDataValueSet<Font*, &F::m_Font>},
        {"m_FontSize", "fontSize", core.Int32, brannoc::FieldOffset(&F::m_FontSize), "fontSize",
         &FontDataValueGet<int32_t, &F::m_FontSize>, &FontDataValueSet<int32_t, &F::m_FontSize>},
        {"m_FontStyle", "fontStyle", Font::s_FontStyleClass, brannoc::FieldOffset(&F::m_FontStyle), "fontStyle",
         &FontDataValueGet<FontStyle, &F::m_FontStyle>, &FontDataValueSet<FontStyle, &F::m_FontStyle>},
        {"m_BestFit", "bestFit", core.Boolean, brannoc::FieldOffset(&F::m_BestFit), nullptr,
         &FontDataValueGet<bool, &F::m_BestFit>, &FontDataValueSet<bool, &F::m_BestFit>},
        {"m_MinSize", "minSize", core.Int32, brannoc::FieldOffset(&F::m_MinSize), nullptr,
         &FontDataValueGet<int32_t, &F::m_MinSize>, &FontDataValueSet<int32_t, &F::m_MinSize>},
        {"m_MaxSize", "maxSize", core.Int32, brannoc::FieldOffset(&F::m_MaxSize), nullptr,
         &FontDataValueGet<int32_t, &F::m_MaxSize>, &FontDataValueSet<int32_t, &F::m_MaxSize>},
        {"m_Alignment", "alignment", anchor, brannoc::FieldOffset(&F::m_Alignment), "alignment",
         &FontDataValueGet<TextAnchor, &F::m_Alignment>, &FontDataValueSet<TextAnchor, &F::m_Alignment>},
        {"m_RichText", "richText", core.Boolean, brannoc::FieldOffset(&F::m_RichText), "richText",
         &FontDataValueGet<bool, &F::m_RichText>, &FontDataValueSet<bool, &F::m_RichText>},
        {"m_HorizontalOverflow", "horizontalOverflow", horizontal, brannoc::FieldOffset(&F::m_HorizontalOverflow),
         nullptr, &FontDataValueGet<HorizontalWrapMode, &F::m_HorizontalOverflow>,
         &FontDataValueSet<HorizontalWrapMode, &F::m_HorizontalOverflow>},
        {"m_VerticalOverflow", "verticalOverflow", vertical, brannoc::FieldOffset(&F::m_VerticalOverflow), nullptr,
         &FontDataValueGet<VerticalWrapMode, &F::m_VerticalOverflow>,
         &FontDataValueSet<VerticalWrapMode, &F::m_VerticalOverflow>},
        {"m_LineSpacing", "lineSpacing", core.Single, brannoc::FieldOffset(&F::m_LineSpacing), nullptr,
         &FontDataValueGet<float, &F::m_LineSpacing>, &FontDataValueSet<float, &F::m_LineSpacing>},
    };
    for (const Row& row : rows)
    {
        BrannocClassField* field = UIField(klass, row.field, row.type, row.offset, BRANNOC_FIELD_PRIVATE, true);
        if (row.formerName != nullptr)
            FormerlySerializedAsAttribute::AddTo(field, row.formerName);
        // The method names come from the property column, not the field column: the row of
        // m_FontSize gives get_fontSize and set_fontSize.
        const std::string getName = std::string("get_") + row.property;
        const std::string setName = std::string("set_") + row.property;
        brannoc::AddMethod(klass, {.name = getName.c_str(), .thunk = row.get, .returnType = UITypeOf(row.type)});
        brannoc::AddMethod(klass, {.name = setName.c_str(), .thunk = row.set, .parameters = {UITypeOf(row.type)}});
    }
    brannoc::AddMethod(klass, {.name = "get_defaultFontData",
                               .thunk = &FontDataDefaultThunk,
                               .returnType = UITypeOf(klass),
                               .flags = brannoc::kMethodStatic});
    // The two callbacks are bound to the interface's methods, found by name with no parameters, so
    // a caller that only knows the interface reaches the thunks above.
    brannoc::AddMethod(klass, {.name = "OnBeforeSerialize",
                               .thunk = &FontDataBeforeSerializeThunk,
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {brannoc_class_get_method_from_name(receiver, "OnBeforeSerialize", 0)}});
    brannoc::AddMethod(klass, {.name = "OnAfterDeserialize",
                               .thunk = &FontDataAfterDeserializeThunk,
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {brannoc_class_get_method_from_name(receiver, "OnAfterDeserialize", 0)}});
}
}
}
