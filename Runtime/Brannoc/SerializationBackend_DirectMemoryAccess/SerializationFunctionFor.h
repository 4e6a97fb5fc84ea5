/*
 * Picks the command that will move one field between an object's memory and a transfer, and
 * returns its address without moving anything itself. The type kind is tried first, then the exact
 * class against the table of common classes; enum, native class and engine-object checks follow,
 * and the first match wins. A choice may also add flags to the field's static info, and it reports
 * whether the command deals with object references. A null result means that the field gets no
 * leaf command.
 */
#pragma once

// The choice of a leaf command for a field from its type, the same for every transfer kind. The array form makes
// the same choice on an array's element class and kind.
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferBuiltins.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferKorvaEngineObject.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferLinearCollection.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferSimpleNativeClass.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

// The class and type kind the selection looks at.
inline ScriptingClass* SelectionClassOf(const TransferField_Info& info)
{
    return info.fieldClass;
}
inline int SelectionKindOf(const TransferField_Info& info)
{
    return info.typeKind;
}

// Logs the unsupported-enum error for the field's enum type.
void LogUnsupportedEnumField(ScriptingField* field);

// A field description type used here needs commonClasses and field members and its own
// SelectionClassOf and SelectionKindOf overloads. isArray has no part in the choice; it only picks
// which form of the chosen command is returned.
template<class TransferFunction, class FieldInfo, bool isArray>
struct Helper
{
    static SerializationCommandFunc* SerializationFunctionFor(const FieldInfo& fieldInfo,
                                                            StaticTransferFieldInfo& staticInfo,
                                                            bool& touchesReferences)
    {
        // Reset first so that each early return leaves it defined. metaFlags, in contrast, is only
        // added to, so flags set earlier survive.
        touchesReferences = false;
        switch (SelectionKindOf(fieldInfo))
        {
            case BRANNOC_TYPE_BOOLEAN:
                // Stored exactly like a plain byte; only the flag tells the two apart.
                staticInfo.metaFlags |= kTreatIntegerValueAsBoolean;
                return Align<uint8_t>();
            case BRANNOC_TYPE_U1: return Align<uint8_t>();
            case BRANNOC_TYPE_CHAR:
                staticInfo.metaFlags |= kTreatIntegerValueAsCharacter;
                return Align<uint16_t>();
            case BRANNOC_TYPE_U2: return Align<uint16_t>();
            case BRANNOC_TYPE_I1: return Align<int8_t>();
            case BRANNOC_TYPE_I2: return Align<int16_t>();
            // Sizes of 4 and 8 bytes keep a 4-byte aligned stream aligned, so these need no
            // padding step.
            case BRANNOC_TYPE_I4: return Builtin<int32_t>();
            case BRANNOC_TYPE_U4: return Builtin<uint32_t>();
            case BRANNOC_TYPE_I8: return Builtin<int64_t>();
            case BRANNOC_TYPE_U8: return Builtin<uint64_t>();
            case BRANNOC_TYPE_R4: return Builtin<float>();
            case BRANNOC_TYPE_R8: return Builtin<double>();
            case BRANNOC_TYPE_STRING: return &Transfer_String<TransferFunction, isArray>::Invoke;
            default: break;
        }

        ScriptingClass* klass = SelectionClassOf(fieldInfo);
        // Must come before the comparisons: a null class would equal a table entry that is itself
        // null.
        if (klass == nullptr)
            return nullptr;
        const CommonScriptingClasses& common = *fieldInfo.commonClasses;
        if (klass == common.vector3) return Builtin<Vector3f>();
        if (klass == common.vector2) return Builtin<Vector2f>();
        if (klass == common.vector4) return Builtin<Vector4f>();
        if (klass == common.rect) return Builtin<Rectf>();
        if (klass == common.quaternion) return Builtin<Quaternionf>();
        if (klass == common.matrix4x4) return Builtin<Matrix4x4f>();
        if (klass == common.bounds) return Builtin<AABB>();
        if (klass == common.color) return Builtin<ColorRGBAf>();
        if (klass == common.color32) return Builtin<ColorRGBA32>();
        if (klass == common.layerMask) return Builtin<BitField>();

        if (scripting_class_is_enum(klass))
        {
            // An enum moves as its underlying integer: an int-based one as 4 bytes, a byte-based
            // one as 1 byte followed by alignment. Any other base, such as a 16-bit one, is logged
            // and gets no command.
            switch (scripting_type_get_type(scripting_class_enum_basetype(klass)))
            {
                case BRANNOC_TYPE_I4: return Builtin<int32_t>();
                case BRANNOC_TYPE_U1: return Align<uint8_t>();
                default:
                    LogUnsupportedEnumField(fieldInfo.field);
                    return nullptr;
            }
        }

        if (klass == common.animationCurve) return NativeClass<AnimationCurveTpl<float> >();
        if (klass == common.gradient) return NativeClass<GradientNEW>();
        if (klass == common.rectOffset) return NativeClass<RectOffset>();
        if (klass == common.guiStyle)
        {
            touchesReferences = true;
            return NativeClass<GUIStyle>();
        }
        // Only a field of class kind passes, and the null test covers a table without the engine
        // base class.
        if (SelectionKindOf(fieldInfo) == BRANNOC_TYPE_CLASS && common.korvaEngineObject != nullptr &&
            (klass == common.korvaEngineObject || scripting_class_is_subclass_of(klass, common.korvaEngineObject)))
        {
            touchesReferences = true;
            return &Transfer_KorvaEngineObject<TransferFunction, isArray>::Invoke;
        }
        // Unlike the enum case this is silent, so the caller has to handle the null.
        return nullptr;
    }

private:
    template<class T>
    static SerializationCommandFunc* Builtin()
    {
        return &Transfer_Builtin<TransferFunction, T, isArray>::Invoke;
    }
    template<class T>
    static SerializationCommandFunc* NativeClass()
    {
        return &Transfer_SimpleNativeClass<TransferFunction, T, isArray>::Invoke;
    }
    template<class T>
    static SerializationCommandFunc* Align()
    {
        return &Transfer_Builtin_Align<TransferFunction, T, isArray>::Invoke;
    }
};
