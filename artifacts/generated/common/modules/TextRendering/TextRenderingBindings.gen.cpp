// Internal-call bindings of KorvaEngine.TextMesh, KorvaEngine.GUIText, KorvaEngine.Font and
// KorvaEngine.TextGenerator.
#include <cstring>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Runtime/TextRendering/TextMesh.h"

using Korva::Material;
using TextRenderingPrivate::Font;
using TextRenderingPrivate::GUIText;
using TextRenderingPrivate::ScriptingTextGenerator;
using TextRenderingPrivate::TextMesh;

namespace
{
// Negative values become 0, values above 1 become 255, the rest round to the nearest step.
uint8_t ChannelToByte(float value)
{
    // The negated test catches NaN as well as zero and negative values, so NaN becomes 0 and never
    // reaches the cast, where its result would be undefined.
    if (!(value > 0.0f))
        return 0;
    // Exactly 1 passes on to the formula, where 255.5 is cut to 255, the same result.
    if (value > 1.0f)
        return 255;
    // Adding 0.5 before the cast, which cuts off the fraction, gives rounding: 0.25 becomes 64.25
    // and so 64, and 0.5 becomes 128.
    return (uint8_t)(value * 255.0f + 0.5f);
}
}

ScriptingString* TextMesh_Get_Custom_PropText(ReadOnlyScriptingObjectOfType<TextMesh> self)
{
    return scripting_string_new(self.GetReference().GetText());
}

void TextMesh_Set_Custom_PropText(ReadOnlyScriptingObjectOfType<TextMesh> self, ICallString value)
{
    TextMesh& textMesh = self.GetReference();
    // A null string shows the empty string.
    const std::string text = value.IsNull() ? std::string() : value.AsUTF8();
    // The length is passed along with the pointer, so a zero character inside the text does not
    // cut it short. The named local keeps the buffer alive during the call.
    textMesh.SetText(KorvaStr(text.c_str(), text.size()));
}

void TextMesh_CUSTOM_INTERNAL_set_color(ReadOnlyScriptingObjectOfType<TextMesh> self, const ColorRGBAf* value)
{
    TextMesh& textMesh = self.GetReference();
    // Script colours are floats and the mesh stores bytes, so (1, 0.5, 0, 1) arrives as (255, 128,
    // 0, 255). Precision finer than 1/255 is lost.
    textMesh.SetColor(
        ColorRGBA32(ChannelToByte(value->r), ChannelToByte(value->g), ChannelToByte(value->b), ChannelToByte(value->a)));
}

void GUIText_Set_Custom_PropText(ReadOnlyScriptingObjectOfType<GUIText> self, ICallString value)
{
    GUIText& guiText = self.GetReference();
    // A null string clears the text instead of raising, as for TextMesh.
    guiText.SetText(value.IsNull() ? std::string() : value.AsUTF8());
}

// The element's own instance of its material (of the built-in "Font.mat" when it has none), kept on the element
// by the first read.
ScriptingObject* GUIText_Get_Custom_PropMaterial(ReadOnlyScriptingObjectOfType<GUIText> self)
{
    GUIText& guiText = self.GetReference();
    // Reading this property can change the element: the steps below may create a material instance
    // and store it.
    Material* material = guiText.GetMaterial();
    if (material == nullptr)
        material = static_cast<Material*>(GetBuiltinResourceManager().GetResource(ClassID(Material), "Font.mat"));
    // Asks for an instance belonging to this element, so a script that edits the result does not
    // change the shared material for others.
    Material* instance = Material::GetInstantiatedMaterial(material, guiText, false);
    // A different pointer means a new instance was handed out, and it has to be stored, or the
    // next read would start from the shared material again. If the element already had its own,
    // nothing is written.
    if (instance != material)
        guiText.SetMaterial(instance);
    return instance != nullptr ? Scripting::ScriptingWrapperFor(instance) : nullptr;
}

ScriptingObject* Font_Get_Custom_PropMaterial(ReadOnlyScriptingObjectOfType<Font> self)
{
    Material* material = self.GetReference().GetMaterial();
    // Gives the font's material as it is, without making an instance as GUIText does, so script
    // edits to it show wherever that material is used.
    return material != nullptr ? Scripting::ScriptingWrapperFor(material) : nullptr;
}

uint8_t Font_CUSTOM_HasCharacter(ReadOnlyScriptingObjectOfType<Font> self, uint16_t character)
{
    // The script character is an unsigned 16-bit unit, so widening it to int gives 0 to 65535 and
    // never a negative code.
    return self.GetReference().HasCharacter((int)character) ? 1 : 0;
}

uint8_t Font_Get_Custom_PropDynamic(ReadOnlyScriptingObjectOfType<Font> self)
{
    // There is no separate flag for this: a font is dynamic when its convert case has that one
    // special value.
    return self.GetReference().GetConvertCase() == Font::kDynamicFont ? 1 : 0;
}

int Font_Get_Custom_PropFontSize(ReadOnlyScriptingObjectOfType<Font> self)
{
    return self.GetReference().GetFontSize();
}

namespace
{
// A text generator is not an engine object with an instance ID. The script object keeps the native
// address in a field, which Init sets, Dispose_cpp clears and the other calls read.
typedef ScriptingObjectWithIntPtrField<ScriptingTextGenerator> TextGeneratorSelf;

// The script list layout: backing array, count and version are its first three instance fields.
bool TextGeneratorListFields(ScriptingObject* list, int offsets[3])
{
    int found = 0;
    // The parent links run from the most derived class to the root, so the classes are gathered
    // first and then walked backwards. Base class fields are thus counted first, and a class
    // derived from the list cannot push the three wanted fields out of place.
    std::vector<ScriptingClass*> chain;
    for (ScriptingClass* klass = scripting_object_get_class(list); klass != nullptr;
         klass = scripting_class_get_parent(klass))
        chain.push_back(klass);
    for (auto it = chain.rbegin(); it != chain.rend() && found < 3; ++it)
    {
        std::vector<ScriptingField*> fields;
        scripting_class_get_fields(*it, fields);
        for (ScriptingField* field : fields)
        {
            // Static fields take up no room in the object, so counting one would shift the
            // remaining offsets.
            if ((scripting_field_get_flags(field) & BRANNOC_FIELD_STATIC) != 0)
                continue;
            // Relies on the runtime listing fields in declaration order: slot 0 is the backing
            // array, 1 the count and 2 the version. Offsets are measured from the start of the
            // object.
            offsets[found++] = scripting_field_get_offset(field);
            if (found == 3)
                break;
        }
    }
    // With fewer than three fields the offsets are partly unset, so the caller must not use them
    // after false.
    return found == 3;
}

// Replaces the list's contents by the records: the backing array is replaced only when too short.
template<class T>
void TextGeneratorFillList(ScriptingObject* list, const dynamic_array<T>& records, ScriptingClass* elementClass)
{
    if (list == nullptr)
        Scripting::RaiseArgumentException("The results list cannot be null");
    int offsets[3];
    // A list of unexpected shape is left untouched, and the call ends without an error.
    if (!TextGeneratorListFields(list, offsets))
        return;
    const size_t count = records.size();
    ScriptingArray* array;
    // The fields are reached by raw offset, so they are read and written with memcpy, which needs
    // neither a typed object nor a particular alignment.
    std::memcpy(&array, reinterpret_cast<char*>(list) + offsets[0], sizeof(array));
    // A backing array with 10 slots is kept for 4 records: slots 0 to 3 are overwritten, the count
    // becomes 4 and the slots beyond keep their old data outside the list's range.
    if (array == nullptr || GetScriptingArraySize(array) < count)
    {
        array = scripting_array_new(elementClass, (int)sizeof(T), count);
        // Nothing in the list has been changed yet, so a failed allocation leaves its old contents
        // and count intact.
        if (array == nullptr)
            return;
        std::memcpy(reinterpret_cast<char*>(list) + offsets[0], &array, sizeof(array));
    }
    // Records are copied as raw bytes, so T must have exactly the layout of the script structure
    // given as elementClass.
    for (size_t i = 0; i < count; ++i)
        std::memcpy(scripting_array_element_ptr(array, i, (int)sizeof(T)), &records[i], sizeof(T));
    const int32_t size = (int32_t)count;
    // The count is written after the records, so the list never claims elements that have not been
    // filled in.
    std::memcpy(reinterpret_cast<char*>(list) + offsets[1], &size, sizeof(size));
    int32_t version;
    std::memcpy(&version, reinterpret_cast<char*>(list) + offsets[2], sizeof(version));
    // The list's own methods raise this number on a change, and running enumerators compare it.
    // Since the contents are replaced behind those methods, it has to be raised by hand.
    ++version;
    std::memcpy(reinterpret_cast<char*>(list) + offsets[2], &version, sizeof(version));
}

// A new script array of the first count records.
template<class T>
ScriptingArray* TextGeneratorNewArray(const dynamic_array<T>& records, size_t count, ScriptingClass* elementClass)
{
    // The caller's count may come from a separate counter, so it is cut to what is stored: a count
    // of 8 with 4 records gives 4 and the copy stays inside the buffer.
    if (count > records.size())
        count = records.size();
    ScriptingArray* array = scripting_array_new(elementClass, (int)sizeof(T), count);
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        std::memcpy(scripting_array_element_ptr(array, i, (int)sizeof(T)), &records[i], sizeof(T));
    return array;
}

const CommonScriptingClasses& TextGeneratorClasses()
{
    return GetScriptingManager().GetCommonClasses();
}
}

void TextGenerator_CUSTOM_Init(TextGeneratorSelf self)
{
    // The script object now owns the generator. Nothing here frees it except Dispose_cpp, so each
    // Init needs a matching Dispose_cpp.
    self.SetPtr(new ScriptingTextGenerator());
}

void TextGenerator_CUSTOM_Dispose_cpp(TextGeneratorSelf self)
{
    ScriptingTextGenerator* generator = self.GetPtr();
    // A second call finds the null stored by the first and does nothing, so disposing twice does
    // not delete twice.
    if (generator == nullptr)
        return;
    // Lines, characters, vertices, then the record.
    generator->m_Lines.clear();
    generator->m_Characters.clear();
    generator->m_Vertices.clear();
    delete generator;
    // Must follow the delete, or the script object would go on holding the address of freed
    // memory.
    self.SetPtr(nullptr);
}

uint8_t TextGenerator_CUSTOM_INTERNAL_CALL_Populate_Internal_cpp(
    TextGeneratorSelf self, ICallString str, ScriptingObject* font, const ColorRGBAf* color, int fontSize,
    float lineSpacing, int style, uint8_t richText, uint8_t resizeTextForBestFit, int resizeTextMinSize,
    int resizeTextMaxSize, int verticalOverflow, int horizontalOverflow, uint8_t updateBounds, int anchor,
    float extentsX, float extentsY, float pivotX, float pivotY, uint8_t generateOutOfBounds)
{
    ScriptingTextGenerator& generator = self.GetReference();
    const std::string text = str.IsNull() ? std::string() : str.AsUTF8();
    ReadOnlyScriptingObjectOfType<Font> fontWrapper{font};
    // Text may be laid out without a font: a null script reference is passed on as a null engine
    // pointer, with no exception raised here.
    Font* engineFont = font != nullptr ? fontWrapper.GetPtr() : nullptr;
    const ColorRGBA32 color32(ChannelToByte(color->r), ChannelToByte(color->g), ChannelToByte(color->b),
                              ChannelToByte(color->a));
    // Fills the generator in place. Flags turn from bytes into bools and the four floats are
    // paired into extents and pivot. The text goes in as a plain C string, kept alive by the local
    // until the call returns.
    ScriptingTextGenerator::GetStringRenderInfo(generator, text.c_str(), engineFont, color32, fontSize, lineSpacing,
                                                style, richText != 0, resizeTextForBestFit != 0, resizeTextMinSize,
                                                resizeTextMaxSize, verticalOverflow, horizontalOverflow,
                                                updateBounds != 0, anchor, Vector2f(extentsX, extentsY),
                                                Vector2f(pivotX, pivotY), false, generateOutOfBounds != 0);
    // The same flag decides later what the count getters and the array getters report, so after a
    // 0 they answer with nothing.
    return generator.m_Valid ? 1 : 0;
}

void TextGenerator_Get_Custom_PropRectExtents(TextGeneratorSelf self, Rectf* value)
{
    // The stored extents hold just a width and a height, so the rectangle starts at the origin.
    const ScriptingTextGenerator& generator = self.GetReference();
    *value = Rectf(0.0f, 0.0f, generator.m_RectExtents.x, generator.m_RectExtents.y);
}

int TextGenerator_Get_Custom_PropVertexCount(TextGeneratorSelf self)
{
    const ScriptingTextGenerator& generator = self.GetReference();
    // Uses the generator's own counter, not the size of m_Vertices, and reads 0 until a population
    // has succeeded.
    return generator.m_Valid ? generator.m_VertexCount : 0;
}

int TextGenerator_Get_Custom_PropCharacterCount(TextGeneratorSelf self)
{
    const ScriptingTextGenerator& generator = self.GetReference();
    // Characters have no separate counter, so the size of the stored array is the answer, again 0
    // without a valid result.
    return generator.m_Valid ? (int)generator.m_Characters.size() : 0;
}

int TextGenerator_Get_Custom_PropLineCount(TextGeneratorSelf self)
{
    const ScriptingTextGenerator& generator = self.GetReference();
    return generator.m_Valid ? (int)generator.m_Lines.size() : 0;
}

int TextGenerator_Get_Custom_PropFontSizeUsedForBestFit(TextGeneratorSelf self)
{
    // Returned as stored, without the m_Valid test that the counts make.
    return self.GetReference().m_FontSizeUsedForBestFit;
}

void TextGenerator_CUSTOM_GetVerticesInternal(TextGeneratorSelf self, ScriptingObject* vertices)
{
    // Tested here as well as in TextGeneratorFillList, so that a null list is reported before self
    // is resolved.
    if (vertices == nullptr)
        Scripting::RaiseArgumentException("The results list cannot be null");
    const ScriptingTextGenerator& generator = self.GetReference();
    // Copies all of m_Vertices into the list, whereas GetVerticesArray goes by m_Valid and
    // m_VertexCount.
    TextGeneratorFillList(vertices, generator.m_Vertices, TextGeneratorClasses().uiVertex);
}

void TextGenerator_CUSTOM_GetCharactersInternal(TextGeneratorSelf self, ScriptingObject* characters)
{
    if (characters == nullptr)
        Scripting::RaiseArgumentException("The results list cannot be null");
    const ScriptingTextGenerator& generator = self.GetReference();
    // The class passed here must belong to the record type of the array, since it decides the
    // element type of a newly created backing array.
    TextGeneratorFillList(characters, generator.m_Characters, TextGeneratorClasses().uiCharInfo);
}

void TextGenerator_CUSTOM_GetLinesInternal(TextGeneratorSelf self, ScriptingObject* lines)
{
    if (lines == nullptr)
        Scripting::RaiseArgumentException("The results list cannot be null");
    const ScriptingTextGenerator& generator = self.GetReference();
    TextGeneratorFillList(lines, generator.m_Lines, TextGeneratorClasses().uiLineInfo);
}

ScriptingArray* TextGenerator_CUSTOM_GetVerticesArray(TextGeneratorSelf self)
{
    const ScriptingTextGenerator& generator = self.GetReference();
    // An invalid generator yields an empty array. TextGeneratorNewArray cuts the count to the
    // stored records, should the counter be larger.
    return TextGeneratorNewArray(generator.m_Vertices, generator.m_Valid ? (size_t)generator.m_VertexCount : 0,
                                 TextGeneratorClasses().uiVertex);
}

ScriptingArray* TextGenerator_CUSTOM_GetCharactersArray(TextGeneratorSelf self)
{
    const ScriptingTextGenerator& generator = self.GetReference();
    return TextGeneratorNewArray(generator.m_Characters, generator.m_Valid ? generator.m_Characters.size() : 0,
                                 TextGeneratorClasses().uiCharInfo);
}

ScriptingArray* TextGenerator_CUSTOM_GetLinesArray(TextGeneratorSelf self)
{
    const ScriptingTextGenerator& generator = self.GetReference();
    // The caller owns the new array, and later changes to the generator do not reach it because
    // the records were copied.
    return TextGeneratorNewArray(generator.m_Lines, generator.m_Valid ? generator.m_Lines.size() : 0,
                                 TextGeneratorClasses().uiLineInfo);
}

// The registered function is stored without its type, so the long parameter list of the populate
// call must match the script declaration in order and width; the compiler will not notice a
// difference.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(TextMesh, get_text, TextMesh_Get_Custom_PropText)
KORVA_REGISTER(TextMesh, INTERNAL_set_color, TextMesh_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(TextMesh, set_text, TextMesh_Set_Custom_PropText)
KORVA_REGISTER(GUIText, set_text, GUIText_Set_Custom_PropText)
KORVA_REGISTER(GUIText, get_material, GUIText_Get_Custom_PropMaterial)
KORVA_REGISTER(Font, get_material, Font_Get_Custom_PropMaterial)
KORVA_REGISTER(Font, HasCharacter, Font_CUSTOM_HasCharacter)
KORVA_REGISTER(Font, get_dynamic, Font_Get_Custom_PropDynamic)
KORVA_REGISTER(Font, get_fontSize, Font_Get_Custom_PropFontSize)
KORVA_REGISTER(TextGenerator, Init, TextGenerator_CUSTOM_Init)
KORVA_REGISTER(TextGenerator, Dispose_cpp, TextGenerator_CUSTOM_Dispose_cpp)
KORVA_REGISTER(TextGenerator, INTERNAL_CALL_Populate_Internal_cpp,
               TextGenerator_CUSTOM_INTERNAL_CALL_Populate_Internal_cpp)
KORVA_REGISTER(TextGenerator, get_rectExtents, TextGenerator_Get_Custom_PropRectExtents)
KORVA_REGISTER(TextGenerator, get_vertexCount, TextGenerator_Get_Custom_PropVertexCount)
KORVA_REGISTER(TextGenerator, get_characterCount, TextGenerator_Get_Custom_PropCharacterCount)
KORVA_REGISTER(TextGenerator, get_lineCount, TextGenerator_Get_Custom_PropLineCount)
KORVA_REGISTER(TextGenerator, get_fontSizeUsedForBestFit, TextGenerator_Get_Custom_PropFontSizeUsedForBestFit)
KORVA_REGISTER(TextGenerator, GetVerticesInternal, TextGenerator_CUSTOM_GetVerticesInternal)
KORVA_REGISTER(TextGenerator, GetCharactersInternal, TextGenerator_CUSTOM_GetCharactersInternal)
KORVA_REGISTER(TextGenerator, GetLinesInternal, TextGenerator_CUSTOM_GetLinesInternal)
KORVA_REGISTER(TextGenerator, GetVerticesArray, TextGenerator_CUSTOM_GetVerticesArray)
KORVA_REGISTER(TextGenerator, GetCharactersArray, TextGenerator_CUSTOM_GetCharactersArray)
KORVA_REGISTER(TextGenerator, GetLinesArray, TextGenerator_CUSTOM_GetLinesArray)
#undef KORVA_REGISTER
