// The input field's script class: nested types, fields with their former names, methods and virtual slots.
#include "KorvaEngine.UI/BaseEventData.h"
#include "KorvaEngine.UI/EventInterfaces.h"
#include "KorvaEngine.UI/Graphic.h"
#include "KorvaEngine.UI/InputField.h"
#include "KorvaEngine.UI/PointerEventData.h"
#include "KorvaEngine.UI/Text.h"
#include "KorvaEngine.UI/UIRegistration.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Canvas.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/Event.h"
#include "KorvaEngine/RectTransform.h"
#include "KorvaEngine/TextGenerator.h"
#include "KorvaEngine/YieldInstructions.h"

namespace KorvaEngine
{
namespace UI
{
using EventSystems::BaseEventData;
using EventSystems::PointerEventData;

namespace
{
using IF = InputField;

// Downcasts without a runtime check, so the caller must pass an object that really is an
// InputField. The thunks below for instance methods reach the field through here, while the two
// clipboard thunks are static and never touch a receiver.
IF* FieldSelf(BrannocObject* self)
{
    return static_cast<IF*>(self);
}

// The member function is a template argument rather than stored data, so every instantiation is an
// ordinary function with the thunk signature and needs no captured state. The argument array is
// left unnamed because the wrapped methods take no parameters.
template<void (IF::*Call)()>
BrannocObject* FieldVoidThunk(BrannocObject* self, void**)
{
    (FieldSelf(self)->*Call)();
    // A thunk must return an object pointer even when the wrapped method is void; these thunks
    // return null for that case.
    return nullptr;
}

// For a method with one reference-type argument. args[0] is the object pointer itself, not a
// pointer to a slot that holds it, so it is cast and not dereferenced. The cast from void* checks
// nothing: Data has to agree with the parameter type declared in the same registration row, or the
// method would treat one kind of object as another.
template<class Data, void (IF::*Call)(Data*)>
BrannocObject* FieldDataThunk(BrannocObject* self, void** args)
{
    (FieldSelf(self)->*Call)(static_cast<Data*>(args[0]));
    return nullptr;
}

// For a method with one bool argument. Value-type arguments arrive as pointers to their storage,
// so args[0] is dereferenced here, unlike in FieldDataThunk. The byte is read as uint8_t and
// compared with zero, so a stored 2 becomes true; reading it directly as a C++ bool would be
// undefined for any value but 0 or 1.
template<void (IF::*Call)(bool)>
BrannocObject* FieldBoolArgThunk(BrannocObject* self, void** args)
{
    (FieldSelf(self)->*Call)(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}

// Two-flag counterpart of FieldBoolArgThunk, with args[0] and args[1] passed in declared order.
// MoveUp and MoveDown are registered through both thunks, once per overload, and the static_cast
// in their table rows names which overload each thunk wraps.
template<void (IF::*Call)(bool, bool)>
BrannocObject* FieldTwoBoolThunk(BrannocObject* self, void** args)
{
    (FieldSelf(self)->*Call)(*static_cast<uint8_t*>(args[0]) != 0, *static_cast<uint8_t*>(args[1]) != 0);
    return nullptr;
}

// An int32 enumeration property set through the field's typed setter.
template<class E, void (IF::*Set)(E)>
BrannocObject* FieldSetEnumThunk(BrannocObject* self, void** args)
{
    (FieldSelf(self)->*Set)(E(*static_cast<int32_t*>(args[0])));
    // The script enumerations are defined over Int32, so the argument is four bytes wide and is
    // converted by number alone, with no range check: an undeclared value reaches the setter
    // unchanged.
    return nullptr;
}

// Registers one private instance field at its byte offset in the C++ object and tags it with its
// earlier names. An empty formerNames list adds no attribute. The type must already exist when
// this is called, which is why the nested enumerations, events and delegate are defined before the
// first field.
BrannocClassField* InputFieldField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
                                   std::initializer_list<const char*> formerNames, bool serialized = true)
{
    BrannocClassField* field = UIField(klass, name, type, offset, BRANNOC_FIELD_PRIVATE, serialized);
    // One attribute is added per former name, so a field that was renamed twice carries two of
    // them.
    for (const char* former : formerNames)
        FormerlySerializedAsAttribute::AddTo(field, former);
    return field;
}

// Reads the signature of an already registered method and converts its parameter classes into the
// type handles that a method description takes. Parameter order is kept. It lets an override copy
// its base signature instead of restating it.
std::vector<BrannocType*> InputFieldParameterTypes(BrannocMethod* method)
{
    std::vector<BrannocType*> types;
    for (BrannocClass* klass : brannoc::MethodParameterClasses(method))
        types.push_back(UITypeOf(klass));
    return types;
}

// Defines a nested enumeration stored as Int32. The slash in the name, as in
// "InputField/LineType", separates the outer class from the nested one. Member values are passed
// explicitly because the thunks exchange them with the C++ enumerations as bare integers; a number
// that differs between the two sides would silently select another member.
BrannocClass* InputFieldEnum(BrannocImage* image, const char* name,
                             std::initializer_list<std::pair<const char*, int>> members)
{
    // Both flags are given: the type is an enumeration and also a value type, which is what lets
    // its values be boxed by the getters further down.
    BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                       .name = name,
                                                       .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                                       .enumBase = brannoc::Core().Int32});
    for (const auto& [member, value] : members)
        brannoc::AddEnumMember(klass, member, value);
    return klass;
}
}

// Builds the script class in dependency order: the class itself, its nested types, the fields that
// use those types, then the methods whose signatures mention them. Selectable, ICanvasElement,
// Text, Graphic, TouchScreenKeyboard and the event data classes must be registered first, because
// their class handles and method slots are read here directly and are not checked.
void RegisterInputField(BrannocImage* image)
{
    using EventSystems::EventHandlerKind;
    using EventSystems::UIBehaviour;
    // This reference is usable in the function body only. The thunks are lambdas without captures,
    // so those that need a core class call brannoc::Core() again when they run.
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The instance size is that of the C++ InputField, since the script object and the C++ object
    // are the same memory and the fields below are registered at C++ member offsets. Pointer-down,
    // select and deselect handling are not in the interface list; those methods are overridden
    // through Selectable's slots instead.
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine.UI",
                .name = "InputField",
                .parent = Selectable::s_Class,
                .interfaces = {UIHandler(EventHandlerKind::PointerClick), UIHandler(EventHandlerKind::BeginDrag),
                               UIHandler(EventHandlerKind::Drag), UIHandler(EventHandlerKind::EndDrag),
                               UIHandler(EventHandlerKind::UpdateSelected), UIHandler(EventHandlerKind::Submit),
                               ICanvasElement::s_Class},
                .size = sizeof(InputField)});
    IF::s_Class = klass;
    brannoc::AddAttribute(klass, AddComponentMenu::s_Class);

    // The numbers must equal those of IF::ContentType. A script that assigns Pin passes the
    // integer 8; FieldSetEnumThunk turns it into ContentType(8), and get_contentType boxes the
    // same 8 on the way back.
    IF::s_ContentTypeClass = InputFieldEnum(image, "InputField/ContentType",
                                            {{"Standard", 0}, {"Autocorrected", 1}, {"IntegerNumber", 2},
                                             {"DecimalNumber", 3}, {"Alphanumeric", 4}, {"Name", 5},
                                             {"EmailAddress", 6}, {"Password", 7}, {"Pin", 8}, {"Custom", 9}});
    // Same-named members do not share numbers across these enumerations: Password is 2 here but 7
    // in ContentType, so a value of one must not be cast to the other.
    IF::s_InputTypeClass =
        InputFieldEnum(image, "InputField/InputType", {{"Standard", 0}, {"AutoCorrect", 1}, {"Password", 2}});
    IF::s_CharacterValidationClass =
        InputFieldEnum(image, "InputField/CharacterValidation",
                       {{"None", 0}, {"Integer", 1}, {"Decimal", 2}, {"Alphanumeric", 3}, {"Name", 4},
                        {"EmailAddress", 5}});
    IF::s_LineTypeClass = InputFieldEnum(image, "InputField/LineType",
                                         {{"SingleLine", 0}, {"MultiLineSubmit", 1}, {"MultiLineNewline", 2}});
    // The result type of KeyPressed, which is boxed with this class; no field of the script class
    // uses it.
    IF::s_EditStateClass = InputFieldEnum(image, "InputField/EditState", {{"Continue", 0}, {"Finish", 1}});
    // Event class taking one string argument. It is the common parent of the two nested event
    // classes, which add no members of their own but give the end-edit and value-change fields
    // distinct types.
    BrannocClass* stringEvent = Events::KorvaEventClass({core.String});
    // Marked serializable because it is the declared type of the serialized field m_EndEdit; the
    // change event below is marked likewise for m_OnValueChange.
    IF::s_SubmitEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                          .name = "InputField/SubmitEvent",
                                                          .parent = stringEvent,
                                                          .flags = brannoc::kClassSerializable});
    IF::s_OnChangeEventClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine.UI",
                                                            .name = "InputField/OnChangeEvent",
                                                            .parent = stringEvent,
                                                            .flags = brannoc::kClassSerializable});
    // Static because the get_keyboardType thunk reads it after this function has returned, and a
    // lambda that converts to a plain function pointer cannot capture a local. It is assigned in a
    // separate statement because an initializer on a static local would run on the first call
    // only.
    static BrannocClass* keyboardTypeClass = nullptr;
    // The enumeration is looked up by name in the image that holds TouchScreenKeyboard, which need
    // not be the image being filled here. The result is used unchecked as a field type and a
    // method type, so the enumeration has to be registered by now.
    keyboardTypeClass = brannoc_class_from_name(brannoc_class_get_image(TouchScreenKeyboard::s_Class),
                                                              "KorvaEngine", "TouchScreenKeyboardType");
    BrannocType* stringType = UITypeOf(core.String);
    BrannocType* intType = UITypeOf(core.Int32);
    BrannocType* charType = UITypeOf(core.Char);
    BrannocType* boolType = UITypeOf(core.Boolean);
    BrannocType* floatType = UITypeOf(core.Single);
    // The delegate returns a char and takes a string, an int and a char, in that order. The
    // Validate method registered at the end of the table has the same signature.
    IF::s_OnValidateInputClass = brannoc::DefineDelegateClass(image, "KorvaEngine.UI", "InputField/OnValidateInput",
                                                              charType, {stringType, intType, charType});

    // Serialized fields, in order.
    InputFieldField(klass, "m_TextComponent", Text::s_Class, brannoc::FieldOffset(&IF::m_TextComponent), {"text"});
    // The empty list means that this field has no former name to record.
    InputFieldField(klass, "m_Placeholder", Graphic::s_Class, brannoc::FieldOffset(&IF::m_Placeholder), {});
    InputFieldField(klass, "m_ContentType", IF::s_ContentTypeClass, brannoc::FieldOffset(&IF::m_ContentType), {});
    InputFieldField(klass, "m_InputType", IF::s_InputTypeClass, brannoc::FieldOffset(&IF::m_InputType),
                    {"inputType"});
    InputFieldField(klass, "m_AsteriskChar", core.Char, brannoc::FieldOffset(&IF::m_AsteriskChar), {"asteriskChar"});
    // The declared type is the enumeration, although the C++ side handles the value as a plain
    // int32_t, as its setter thunk shows.
    InputFieldField(klass, "m_KeyboardType", keyboardTypeClass,
                    brannoc::FieldOffset(&IF::m_KeyboardType), {"keyboardType"});
    InputFieldField(klass, "m_LineType", IF::s_LineTypeClass, brannoc::FieldOffset(&IF::m_LineType), {});
    InputFieldField(klass, "m_HideMobileInput", core.Boolean, brannoc::FieldOffset(&IF::m_HideMobileInput),
                    {"hideMobileInput"});
    // The former name here is "validation", so it cannot be derived by stripping the prefix from
    // the current name. Former names have to be kept as literal strings.
    InputFieldField(klass, "m_CharacterValidation", IF::s_CharacterValidationClass,
                    brannoc::FieldOffset(&IF::m_CharacterValidation), {"validation"});
    InputFieldField(klass, "m_CharacterLimit", core.Int32, brannoc::FieldOffset(&IF::m_CharacterLimit),
                    {"characterLimit"});
    // This field has two former names, so the loop in InputFieldField attaches two attributes, one
    // for "m_OnSubmit" and one for "onSubmit".
    InputFieldField(klass, "m_EndEdit", IF::s_SubmitEventClass, brannoc::FieldOffset(&IF::m_EndEdit),
                    {"m_OnSubmit", "onSubmit"});
    InputFieldField(klass, "m_OnValueChange", IF::s_OnChangeEventClass, brannoc::FieldOffset(&IF::m_OnValueChange),
                    {"onValueChange"});
    InputFieldField(klass, "m_OnValidateInput", IF::s_OnValidateInputClass,
                    brannoc::FieldOffset(&IF::m_OnValidateInput), {"onValidateInput"});
    InputFieldField(klass, "m_SelectionColor", Color::s_Class, brannoc::FieldOffset(&IF::m_SelectionColor),
                    {"selectionColor"});
    // The former name of the string is "mValue". The name "text" belongs to m_TextComponent above,
    // so adding it here as well would make two fields claim the same old name.
    InputFieldField(klass, "m_Text", core.String, brannoc::FieldOffset(&IF::m_Text), {"mValue"});
    InputFieldField(klass, "m_CaretBlinkRate", core.Single, brannoc::FieldOffset(&IF::m_CaretBlinkRate), {});

    // Run-time state, in order.
    struct StateRow
    {
        const char* name;
        BrannocClass* type;
        // Byte offset of the member inside the C++ object, taken from the member pointer so that
        // it follows any change in the layout of InputField.
        size_t offset;
    };
    // Unlike the fields above, these have no former names and go straight to UIField, which
    // applies its own default access and serialization settings. The array is rebuilt on each call
    // because the class handles in it are known only at run time. A new member that scripts should
    // see by name needs a row here, with a type matching its C++ storage.
    const StateRow state[] = {
        {"m_CaretPosition", core.Int32, brannoc::FieldOffset(&IF::m_CaretPosition)},
        {"m_CaretSelectPosition", core.Int32, brannoc::FieldOffset(&IF::m_CaretSelectPosition)},
        {"caretRectTrans", RectTransform::s_Class, brannoc::FieldOffset(&IF::caretRectTrans)},
        {"m_CursorVerts", brannoc_array_class_get(UIVertex::s_Class, 1), brannoc::FieldOffset(&IF::m_CursorVerts)},
        {"m_InputTextCache", TextGenerator::s_Class, brannoc::FieldOffset(&IF::m_InputTextCache)},
        {"m_CachedInputRenderer", CanvasRenderer::s_Class, brannoc::FieldOffset(&IF::m_CachedInputRenderer)},
        {"m_Vbo", brannoc::GenericListClass(UIVertex::s_Class), brannoc::FieldOffset(&IF::m_Vbo)},
        {"m_AllowInput", core.Boolean, brannoc::FieldOffset(&IF::m_AllowInput)},
        {"m_ShouldActivateNextUpdate", core.Boolean, brannoc::FieldOffset(&IF::m_ShouldActivateNextUpdate)},
        {"m_UpdateDrag", core.Boolean, brannoc::FieldOffset(&IF::m_UpdateDrag)},
        {"m_DragPositionOutOfBounds", core.Boolean, brannoc::FieldOffset(&IF::m_DragPositionOutOfBounds)},
        {"m_CaretVisible", core.Boolean, brannoc::FieldOffset(&IF::m_CaretVisible)},
        {"m_BlickCoroutine", Coroutine::s_Class, brannoc::FieldOffset(&IF::m_BlickCoroutine)},
        {"m_BlinkStartTime", core.Single, brannoc::FieldOffset(&IF::m_BlinkStartTime)},
        {"m_DrawStart", core.Int32, brannoc::FieldOffset(&IF::m_DrawStart)},
        {"m_DrawEnd", core.Int32, brannoc::FieldOffset(&IF::m_DrawEnd)},
        {"m_DragCoroutine", Coroutine::s_Class, brannoc::FieldOffset(&IF::m_DragCoroutine)},
        {"m_OriginalText", core.String, brannoc::FieldOffset(&IF::m_OriginalText)},
        {"m_WasCanceled", core.Boolean, brannoc::FieldOffset(&IF::m_WasCanceled)},
        {"m_HasDoneFocusTransition", core.Boolean, brannoc::FieldOffset(&IF::m_HasDoneFocusTransition)},
        {"m_ProcessingEvent", Event::s_Class, brannoc::FieldOffset(&IF::m_ProcessingEvent)},
    };
    for (const StateRow& row : state)
        UIField(klass, row.name, row.type, row.offset);
    // The field is static, so one on-screen keyboard reference is shared by all input fields. It
    // is registered with family access, whereas kSeparators keeps the helper's default.
    UIStaticField(klass, "m_Keyboard", TouchScreenKeyboard::s_Class, &IF::m_Keyboard, BRANNOC_FIELD_FAMILY);
    UIStaticField(klass, "kSeparators", brannoc_array_class_get(core.Char, 1), &IF::kSeparators);
    IF::m_Keyboard = nullptr;
    static const uint16_t separators[] = {u' ', u'.', u','};
    // The static was registered above by address, before it held an array. The length 3 is
    // repeated in the loop bound and must match the separators list: a longer list would be cut
    // off, and a shorter one would be read past its end.
    IF::kSeparators = brannoc_array_new(brannoc_domain_get(), core.Char, 3);
    // Script chars are 16-bit units, so the element size passed is two bytes and element i lies 2
    // * i bytes into the data. For i = 2 the comma is written at byte 4.
    for (int i = 0; i < 3; ++i)
        *reinterpret_cast<uint16_t*>(brannoc_array_addr_with_size(IF::kSeparators, sizeof(uint16_t), uintptr_t(i))) =
            separators[i];

    // The constructor thunk runs Construct on an object that already exists; it allocates nothing.
    // The unary plus turns the lambda into a plain function pointer, which works only while it
    // captures nothing.
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
                                   FieldSelf(self)->Construct();
                                   return nullptr;
                               }});
    // These two lifecycle methods override slots of UIBehaviour, and the slot constants identify
    // the base methods, so no names or signatures are listed here.
    UIBehaviour::AddSlotOverrides(klass, {
        {UIBehaviour::kOnEnable, &FieldVoidThunk<&IF::OnEnable>},
        {UIBehaviour::kOnDisable, &FieldVoidThunk<&IF::OnDisable>}});
    BrannocType* pointerType = UITypeOf(PointerEventData::s_Class);
    BrannocType* dataType = UITypeOf(BaseEventData::s_Class);
    // Methods that replace Selectable's virtual ones. A row holds just the slot and the thunk,
    // because the name and the parameters are copied from the base method in the loop below.
    const std::pair<Selectable::Slot, brannoc::MethodThunk> selectableOverrides[] = {
        {Selectable::kOnPointerDown, &FieldDataThunk<PointerEventData, &IF::OnPointerDown>},
        {Selectable::kOnSelect, &FieldDataThunk<BaseEventData, &IF::OnSelect>},
        {Selectable::kOnDeselect, &FieldDataThunk<BaseEventData, &IF::OnDeselect>},
        {Selectable::kDoStateTransition, +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The state arrives as an int32 and the flag as a byte, both through pointers. The
             // C++ method has a different name from the script method, which takes its name from
             // the base slot.
             FieldSelf(self)->DoStateTransitionField(Selectable::SelectionState(*static_cast<int32_t*>(args[0])),
                                                     *static_cast<uint8_t*>(args[1]) != 0);
             return nullptr;
         }}};
    for (const auto& [slot, thunk] : selectableOverrides)
    {
        // Selectable fills this slot table when it is registered, so it must have been registered
        // before this loop runs.
        BrannocMethod* base = Selectable::s_Slots[slot];
        // Taking the name and parameters from the base method keeps the override's signature equal
        // to the one it replaces. No return type is given, in keeping with these thunks, which
        // return null.
        brannoc::AddMethod(klass, {.name = brannoc_method_get_name(base),
                                   .thunk = thunk,
                                   .parameters = InputFieldParameterTypes(base),
                                   .flags = brannoc::kMethodVirtual,
                                   .overrides = {base}});
    }

    struct SlotRow
    {
        const char* name;
        brannoc::MethodThunk thunk;
        std::vector<BrannocType*> parameters;
        // The base or interface method that this one implements, or null when the row introduces a
        // virtual method of its own.
        BrannocMethod* overridden;
    };
    // The position of a row is its slot number, so the order must match the slot constants
    // declared in InputField: LateUpdate is slot 0, the string Append is 5, the char Append is 6
    // and OnSubmit is 9. Inserting or moving a row without changing those constants would make a
    // slot number find the wrong method. The names alone cannot identify a slot, because Append
    // appears twice.
    const SlotRow rows[IF::kSlotCount] = {
        {"LateUpdate", &FieldVoidThunk<&IF::LateUpdate>, {}, nullptr},
        {"OnBeginDrag", &FieldDataThunk<PointerEventData, &IF::OnBeginDrag>, {pointerType},
         UIHandlerMethod(EventHandlerKind::BeginDrag)},
        {"OnDrag", &FieldDataThunk<PointerEventData, &IF::OnDrag>, {pointerType},
         UIHandlerMethod(EventHandlerKind::Drag)},
        {"OnEndDrag", &FieldDataThunk<PointerEventData, &IF::OnEndDrag>, {pointerType},
         UIHandlerMethod(EventHandlerKind::EndDrag)},
        {"OnUpdateSelected", &FieldDataThunk<BaseEventData, &IF::OnUpdateSelected>, {dataType},
         UIHandlerMethod(EventHandlerKind::UpdateSelected)},
        {"Append", &FieldDataThunk<BrannocString, &IF::AppendString>, {stringType}, nullptr},
        {"Append",
         +[](BrannocObject* self, void** args) -> BrannocObject* {
             // A char is a value type, so args[0] points to its 16-bit storage. The string
             // overload in the row above receives the object pointer directly, hence the separate
             // thunk.
             FieldSelf(self)->AppendChar(*static_cast<uint16_t*>(args[0]));
             return nullptr;
         },
         {charType},
         nullptr},
        {"Rebuild",
         +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The update stage is passed as the Int32 value of the script enumeration and
             // converted by number, so both sides have to agree on the values.
             FieldSelf(self)->Rebuild(CanvasUpdate(*static_cast<int32_t*>(args[0])));
             return nullptr;
         },
         {UITypeOf(ICanvasElement::s_CanvasUpdateClass)},
         ICanvasElement::s_Rebuild},
        {"OnPointerClick", &FieldDataThunk<PointerEventData, &IF::OnPointerClick>, {pointerType},
         UIHandlerMethod(EventHandlerKind::PointerClick)},
        {"OnSubmit", &FieldDataThunk<BaseEventData, &IF::OnSubmit>, {dataType},
         UIHandlerMethod(EventHandlerKind::Submit)},
    };
    for (int slot = 0; slot < IF::kSlotCount; ++slot)
    {
        const SlotRow& row = rows[slot];
        // No return type is set, so a method that returns a value does not fit this table;
        // IsDestroyed and get_transform are registered separately for that reason.
        brannoc::MethodDesc desc{
            .name = row.name, .thunk = row.thunk, .parameters = row.parameters, .flags = brannoc::kMethodVirtual};
        // The override list is filled only for a real target. For LateUpdate and the two Append
        // rows it stays empty, instead of holding a null entry.
        if (row.overridden != nullptr)
            desc.overrides = {row.overridden};
        // The handle is kept under its slot number so that the virtual method can be found later
        // without a search by name.
        IF::s_Slots[slot] = brannoc::AddMethod(klass, desc);
    }
    // Implements ICanvasElement's method, as get_transform does below. Together with Rebuild in
    // the slot table these complete the interface methods that this function supplies for
    // ICanvasElement.
    brannoc::AddMethod(klass, {.name = "IsDestroyed",
                               .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
                                   return brannoc::BoxBool(FieldSelf(self)->IsDestroyed());
                               },
                               .returnType = boolType,
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {ICanvasElement::s_IsDestroyed}});
    brannoc::AddMethod(klass, {.name = "get_transform",
                               .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
                                   // transform() yields a wrapper, and Get() extracts the raw
                                   // object pointer that a thunk has to return. The text component
                                   // and placeholder getters do the same.
                                   return FieldSelf(self)->transform().Get();
                               },
                               .returnType = UITypeOf(Transform::s_Class),
                               .flags = brannoc::kMethodVirtual,
                               .overrides = {ICanvasElement::s_get_transform}});
    // The handles of this method and of UpdateLabel are kept in statics, unlike those of the table
    // below, whose AddMethod results are dropped. Neither method is virtual, so they have no slot
    // number.
    IF::s_MarkGeometryAsDirty = brannoc::AddMethod(
        klass, {.name = "MarkGeometryAsDirty", .thunk = &FieldVoidThunk<&IF::MarkGeometryAsDirty>});
    IF::s_UpdateLabel = brannoc::AddMethod(klass, {.name = "UpdateLabel", .thunk = &FieldVoidThunk<&IF::UpdateLabel>});

    BrannocType* textType = UITypeOf(Text::s_Class);
    BrannocType* graphicType = UITypeOf(Graphic::s_Class);
    BrannocType* colorType = UITypeOf(Color::s_Class);
    // Properties appear as plain get_ and set_ methods. Nothing indexes this table, so rows can be
    // added anywhere, but each row's thunk, parameters and return type must agree, since the
    // compiler cannot check the casts inside the thunks against them. Reference results are
    // returned as they are, and value results are boxed.
    const brannoc::MethodDesc methods[] = {
        {.name = "get_text",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* { return FieldSelf(self)->text(); },
         .returnType = stringType},
        {.name = "set_text", .thunk = &FieldDataThunk<BrannocString, &IF::set_text>, .parameters = {stringType}},
        {.name = "get_isFocused",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // The thunk returns an object pointer, so a bool has to be wrapped in a box to be
             // returned at all. A null would mean no result, not false.
             return brannoc::BoxBool(FieldSelf(self)->isFocused());
         },
         .returnType = boolType},
        {.name = "get_shouldHideMobileInput",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxBool(FieldSelf(self)->shouldHideMobileInput());
         },
         .returnType = boolType},
        {.name = "set_shouldHideMobileInput",
         .thunk = &FieldBoolArgThunk<&IF::set_shouldHideMobileInput>,
         .parameters = {boolType}},
        {.name = "get_caretBlinkRate",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxSingle(FieldSelf(self)->caretBlinkRate());
         },
         .returnType = floatType},
        {.name = "set_caretBlinkRate",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The argument is the address of a four-byte float, matching the Single type declared
             // for the parameter.
             FieldSelf(self)->set_caretBlinkRate(*static_cast<float*>(args[0]));
             return nullptr;
         },
         .parameters = {floatType}},
        {.name = "get_textComponent",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return FieldSelf(self)->textComponent().Get();
         },
         .returnType = textType},
        {.name = "set_textComponent", .thunk = &FieldDataThunk<Text, &IF::set_textComponent>, .parameters = {textType}},
        {.name = "get_placeholder",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* { return FieldSelf(self)->placeholder().Get(); },
         .returnType = graphicType},
        {.name = "set_placeholder",
         .thunk = &FieldDataThunk<Graphic, &IF::set_placeholder>,
         .parameters = {graphicType}},
        {.name = "get_selectionColor",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // The caller receives a boxed copy of the colour, so changing that copy does not
             // affect the field; the new value has to go through set_selectionColor.
             return brannoc::Box(Color::s_Class, FieldSelf(self)->selectionColor());
         },
         .returnType = colorType},
        {.name = "set_selectionColor",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The whole structure lies behind args[0], so this cast is to Color* followed by a
             // copy, not to an object pointer.
             FieldSelf(self)->set_selectionColor(*static_cast<Color*>(args[0]));
             return nullptr;
         },
         .parameters = {colorType}},
        {.name = "get_onEndEdit",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* { return FieldSelf(self)->onEndEdit(); },
         .returnType = UITypeOf(IF::s_SubmitEventClass)},
        {.name = "set_onEndEdit",
         .thunk = &FieldDataThunk<Events::KorvaEvent, &IF::set_onEndEdit>,
         .parameters = {UITypeOf(IF::s_SubmitEventClass)}},
        {.name = "get_onValueChange",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* { return FieldSelf(self)->onValueChange(); },
         .returnType = UITypeOf(IF::s_OnChangeEventClass)},
        {.name = "set_onValueChange",
         .thunk = &FieldDataThunk<Events::KorvaEvent, &IF::set_onValueChange>,
         .parameters = {UITypeOf(IF::s_OnChangeEventClass)}},
        {.name = "get_onValidateInput",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* { return FieldSelf(self)->onValidateInput(); },
         .returnType = UITypeOf(IF::s_OnValidateInputClass)},
        {.name = "set_onValidateInput",
         .thunk = &FieldDataThunk<BrannocDelegate, &IF::set_onValidateInput>,
         .parameters = {UITypeOf(IF::s_OnValidateInputClass)}},
        {.name = "get_characterLimit",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxInt32(FieldSelf(self)->characterLimit());
         },
         .returnType = intType},
        {.name = "set_characterLimit",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             FieldSelf(self)->set_characterLimit(*static_cast<int32_t*>(args[0]));
             return nullptr;
         },
         .parameters = {intType}},
        {.name = "get_contentType",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // The cast to int32_t makes the boxed value the same width as the Int32 base of the
             // script enumeration, whatever type the C++ enumeration uses underneath.
             return brannoc::Box(IF::s_ContentTypeClass, int32_t(FieldSelf(self)->contentType()));
         },
         .returnType = UITypeOf(IF::s_ContentTypeClass)},
        {.name = "set_contentType",
         .thunk = &FieldSetEnumThunk<IF::ContentType, &IF::set_contentType>,
         .parameters = {UITypeOf(IF::s_ContentTypeClass)}},
        {.name = "get_lineType",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::Box(IF::s_LineTypeClass, int32_t(FieldSelf(self)->lineType()));
         },
         .returnType = UITypeOf(IF::s_LineTypeClass)},
        {.name = "set_lineType",
         .thunk = &FieldSetEnumThunk<IF::LineType, &IF::set_lineType>,
         .parameters = {UITypeOf(IF::s_LineTypeClass)}},
        {.name = "get_inputType",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::Box(IF::s_InputTypeClass, int32_t(FieldSelf(self)->inputType()));
         },
         .returnType = UITypeOf(IF::s_InputTypeClass)},
        {.name = "set_inputType",
         .thunk = &FieldSetEnumThunk<IF::InputType, &IF::set_inputType>,
         .parameters = {UITypeOf(IF::s_InputTypeClass)}},
        {.name = "get_keyboardType",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // Reads the static set during registration. No cast is needed because the C++
             // property already uses an integer, which is also why the setter below instantiates
             // FieldSetEnumThunk with int32_t.
             return brannoc::Box(keyboardTypeClass, FieldSelf(self)->keyboardType());
         },
         .returnType = UITypeOf(keyboardTypeClass)},
        {.name = "set_keyboardType",
         .thunk = &FieldSetEnumThunk<int32_t, &IF::set_keyboardType>,
         .parameters = {UITypeOf(keyboardTypeClass)}},
        {.name = "get_characterValidation",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::Box(IF::s_CharacterValidationClass, int32_t(FieldSelf(self)->characterValidation()));
         },
         .returnType = UITypeOf(IF::s_CharacterValidationClass)},
        {.name = "set_characterValidation",
         .thunk = &FieldSetEnumThunk<IF::CharacterValidation, &IF::set_characterValidation>,
         .parameters = {UITypeOf(IF::s_CharacterValidationClass)}},
        {.name = "get_multiLine",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // The table has no set_multiLine; scripts can change the line type through
             // set_lineType instead.
             return brannoc::BoxBool(FieldSelf(self)->multiLine());
         },
         .returnType = boolType},
        {.name = "get_asteriskChar",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // Fetches the core library again, because the reference held by the registering
             // function cannot be captured here.
             return brannoc::Box(brannoc::Core().Char, FieldSelf(self)->asteriskChar());
         },
         .returnType = charType},
        {.name = "set_asteriskChar",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // Reads exactly one 16-bit unit. A character outside the basic plane takes two such
             // units and therefore cannot be set as the mask character.
             FieldSelf(self)->set_asteriskChar(*static_cast<uint16_t*>(args[0]));
             return nullptr;
         },
         .parameters = {charType}},
        {.name = "get_wasCanceled",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxBool(FieldSelf(self)->wasCanceled());
         },
         .returnType = boolType},
        {.name = "get_caretPosition",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // The caret position and the selection position are separate properties with their
             // own setters, so a script that moves both makes two calls.
             return brannoc::BoxInt32(FieldSelf(self)->caretPosition());
         },
         .returnType = intType},
        {.name = "set_caretPosition",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             FieldSelf(self)->set_caretPosition(*static_cast<int32_t*>(args[0]));
             return nullptr;
         },
         .parameters = {intType}},
        {.name = "get_caretSelectPos",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxInt32(FieldSelf(self)->caretSelectPos());
         },
         .returnType = intType},
        {.name = "set_caretSelectPos",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             FieldSelf(self)->set_caretSelectPos(*static_cast<int32_t*>(args[0]));
             return nullptr;
         },
         .parameters = {intType}},
        {.name = "get_hasSelection",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxBool(FieldSelf(self)->hasSelection());
         },
         .returnType = boolType},
        {.name = "get_cachedInputTextGenerator",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             // The generator is already a script object, so it is returned without boxing, and
             // without the Get() that the wrapped references need.
             return FieldSelf(self)->cachedInputTextGenerator();
         },
         .returnType = UITypeOf(TextGenerator::s_Class)},
        {.name = "ActivateInputField", .thunk = &FieldVoidThunk<&IF::ActivateInputField>},
        {.name = "ActivateInputFieldInternal", .thunk = &FieldVoidThunk<&IF::ActivateInputFieldInternal>},
        {.name = "DeactivateInputField", .thunk = &FieldVoidThunk<&IF::DeactivateInputField>},
        {.name = "SelectAll", .thunk = &FieldVoidThunk<&IF::SelectAll>},
        {.name = "MoveTextStart", .thunk = &FieldBoolArgThunk<&IF::MoveTextStart>, .parameters = {boolType}},
        {.name = "MoveTextEnd", .thunk = &FieldBoolArgThunk<&IF::MoveTextEnd>, .parameters = {boolType}},
        {.name = "SendOnValueChanged", .thunk = &FieldVoidThunk<&IF::SendOnValueChanged>},
        {.name = "SendOnSubmit", .thunk = &FieldVoidThunk<&IF::SendOnSubmit>},
        {.name = "SetCaretVisible", .thunk = &FieldVoidThunk<&IF::SetCaretVisible>},
        {.name = "SetCaretActive", .thunk = &FieldVoidThunk<&IF::SetCaretActive>},
        {.name = "EnforceContentType", .thunk = &FieldVoidThunk<&IF::EnforceContentType>},
        {.name = "SetToCustom", .thunk = &FieldVoidThunk<&IF::SetToCustom>},
        {.name = "get_clipboard",
         .thunk = +[](BrannocObject*, void**) -> BrannocObject* { return IF::clipboard(); },
         .returnType = stringType,
         .flags = brannoc::kMethodStatic},
        {.name = "set_clipboard",
         .thunk = +[](BrannocObject*, void** args) -> BrannocObject* {
             // Static methods are called without a receiver, so the first thunk parameter is
             // unnamed and only args is read. The kMethodStatic flag on the row has to stay in
             // step with that.
             IF::set_clipboard(static_cast<BrannocString*>(args[0]));
             return nullptr;
         },
         .parameters = {stringType},
         .flags = brannoc::kMethodStatic},
        {.name = "ProcessEvent",
         .thunk = &FieldDataThunk<Event, &IF::ProcessEvent>,
         .parameters = {UITypeOf(Event::s_Class)}},
        {.name = "KeyPressed",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The event is a reference and is passed directly, while the outcome is a C++
             // enumeration that is boxed by number: Continue becomes 0 and Finish becomes 1.
             return brannoc::Box(IF::s_EditStateClass,
                                 int32_t(FieldSelf(self)->KeyPressed(static_cast<Event*>(args[0]))));
         },
         .returnType = UITypeOf(IF::s_EditStateClass),
         .parameters = {UITypeOf(Event::s_Class)}},
        {.name = "GetSelectedString",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* { return FieldSelf(self)->GetSelectedString(); },
         .returnType = stringType},
        {.name = "MoveLeft", .thunk = &FieldTwoBoolThunk<&IF::MoveLeft>, .parameters = {boolType, boolType}},
        {.name = "MoveRight", .thunk = &FieldTwoBoolThunk<&IF::MoveRight>, .parameters = {boolType, boolType}},
        {.name = "MoveUp",
         .thunk = &FieldBoolArgThunk<static_cast<void (IF::*)(bool)>(&IF::MoveUp)>,
         .parameters = {boolType}},
        {.name = "MoveDown",
         .thunk = &FieldBoolArgThunk<static_cast<void (IF::*)(bool)>(&IF::MoveDown)>,
         .parameters = {boolType}},
        {.name = "MoveUp",
         .thunk = &FieldTwoBoolThunk<static_cast<void (IF::*)(bool, bool)>(&IF::MoveUp)>,
         .parameters = {boolType, boolType}},
        {.name = "MoveDown",
         .thunk = &FieldTwoBoolThunk<static_cast<void (IF::*)(bool, bool)>(&IF::MoveDown)>,
         .parameters = {boolType, boolType}},
        {.name = "UpdateGeometry", .thunk = &FieldVoidThunk<&IF::UpdateGeometry>},
        {.name = "IsSelectionVisible",
         .thunk = +[](BrannocObject* self, void**) -> BrannocObject* {
             return brannoc::BoxBool(FieldSelf(self)->IsSelectionVisible());
         },
         .returnType = boolType},
        {.name = "MayDrag",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // Combines both conventions: the event data comes in as an object pointer, and the
             // bool answer goes out boxed.
             return brannoc::BoxBool(FieldSelf(self)->MayDrag(static_cast<PointerEventData*>(args[0])));
         },
         .returnType = boolType,
         .parameters = {pointerType}},
        {.name = "ScreenToLocal",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // Vector2 is a structure in both directions: the argument is copied from the storage
             // behind args[0], and the result is boxed under the Vector2 class.
             return brannoc::Box(Vector2::s_Class, FieldSelf(self)->ScreenToLocal(*static_cast<Vector2*>(args[0])));
         },
         .returnType = UITypeOf(Vector2::s_Class),
         .parameters = {UITypeOf(Vector2::s_Class)}},
        {.name = "GetCharacterIndexFromPosition",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             return brannoc::BoxInt32(
                 FieldSelf(self)->GetCharacterIndexFromPosition(*static_cast<Vector2*>(args[0])));
         },
         .returnType = intType,
         .parameters = {UITypeOf(Vector2::s_Class)}},
        {.name = "IsValidChar",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The declared char parameter and the 16-bit read must match. A wider read would take
             // in bytes beyond the argument.
             return brannoc::BoxBool(FieldSelf(self)->IsValidChar(*static_cast<uint16_t*>(args[0])));
         },
         .returnType = boolType,
         .parameters = {charType}},
        {.name = "Validate",
         .thunk = +[](BrannocObject* self, void** args) -> BrannocObject* {
             // The three arguments mix both conventions. For a call with the string "12", the
             // index 2 and the char '3', args[0] is the string object itself, args[1] points to an
             // int32 holding 2 and args[2] points to the 16-bit unit for '3'. The resulting
             // character is boxed as a Char, not as a number.
             return brannoc::Box(brannoc::Core().Char,
                                 FieldSelf(self)->Validate(static_cast<BrannocString*>(args[0]),
                                                           *static_cast<int32_t*>(args[1]),
                                                           *static_cast<uint16_t*>(args[2])));
         },
         .returnType = charType,
         .parameters = {stringType, intType, charType}},
    };
    // MoveUp and MoveDown are each added twice under one name; the overloads differ only in their
    // parameter lists, one bool against two, so a lookup has to take the parameters into account.
    for (const brannoc::MethodDesc& desc : methods)
        brannoc::AddMethod(klass, desc);
}
}
}
