#pragma once

#include <type_traits>

#include "Runtime/BaseClasses/BaseObject.h"

// In the class body: the class's identity and registration, its base as Super. Leaves the access at public.
#define REGISTER_DERIVED_CLASS(TYPE, PARENT) REGISTER_DERIVED_CLASS_WITH_ID(TYPE, PARENT, ClassID(TYPE))

#define REGISTER_DERIVED_CLASS_WITH_ID(TYPE, PARENT, CLASS_ID) \
public: \
    typedef PARENT Super; \
    static int GetClassIDStatic() { return CLASS_ID; } \
    static const char* GetClassStringStatic() { return #TYPE; } \
    static void RegisterClass(); \
    int GetClassIDVirtualInternal() const override { return CLASS_ID; }

// In the class body: the class's templated Transfer and its six transfer entries (the swapping writer's stays
// Object's).
#define DECLARE_OBJECT_SERIALIZE() \
public: \
    using Object::VirtualRedirectTransfer; \
    template<class TransferFunction> void Transfer(TransferFunction& transfer); \
    void VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) override; \
    void VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) override; \
    void VirtualRedirectTransfer(RemapPPtrTransfer& transfer) override; \
    void VirtualRedirectTransfer(ProxyTransfer& transfer) override; \
    void VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) override; \
    void VirtualRedirectTransfer(SafeBinaryRead& transfer) override;

// Factories: a concrete class is made under the label; an abstract class makes nothing.
template<class T>
Object* ProduceObject(MemLabelId label, ObjectCreationMode mode)
{
    return KORVA_NEW(T, label)(label, mode);
}

inline Object* ProduceAbstractObject(MemLabelId, ObjectCreationMode)
{
    return nullptr;
}

template<class T, bool kAbstract>
constexpr Object::FactoryFunction* ObjectFactoryFor()
{
    if constexpr (kAbstract)
        return &ProduceAbstractObject;
    else
        return &ProduceObject<T>;
}

// In one source file: TYPE::RegisterClass (registering the base first when missing) and the global
// RegisterClass_TYPE that records it with the class's initialise, post-initialise and clean-up functions (or null).
#define IMPLEMENT_CLASS_FULL(TYPE, QUALIFIED, IS_ABSTRACT, INIT, POST_INIT, CLEANUP) \
    void QUALIFIED::RegisterClass() \
    { \
        if (Object::ClassIDToRTTI(QUALIFIED::Super::GetClassIDStatic()) == nullptr) \
            QUALIFIED::Super::RegisterClass(); \
        Object::RegisterClass(QUALIFIED::GetClassIDStatic(), QUALIFIED::Super::GetClassIDStatic(), #TYPE, \
                              (int)sizeof(QUALIFIED), ObjectFactoryFor<QUALIFIED, IS_ABSTRACT>(), IS_ABSTRACT); \
    } \
    void RegisterClass_##TYPE() \
    { \
        RegisterInitializeClassCallback(QUALIFIED::GetClassIDStatic(), &QUALIFIED::RegisterClass, INIT, POST_INIT, \
                                        CLEANUP); \
    }

// The engine classes take their abstract flag from the class list.
#define IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, INIT, POST_INIT, CLEANUP) \
    IMPLEMENT_CLASS_FULL(TYPE, TYPE, ClassListIsAbstract(ClassID(TYPE)), INIT, POST_INIT, CLEANUP)
#define IMPLEMENT_CLASS(TYPE) IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, nullptr, nullptr, nullptr)

// In one source file, after the class's Transfer: the six transfer entries. The type-tree builder and the safe
// reader see the class under a root field "Base" typed with the class name.
#define IMPLEMENT_OBJECT_SERIALIZE(QUALIFIED) \
    void QUALIFIED::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) { Transfer(transfer); } \
    void QUALIFIED::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) { Transfer(transfer); } \
    void QUALIFIED::VirtualRedirectTransfer(RemapPPtrTransfer& transfer) { Transfer(transfer); } \
    void QUALIFIED::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) { Transfer(transfer); } \
    void QUALIFIED::VirtualRedirectTransfer(ProxyTransfer& transfer) \
    { \
        transfer.BeginTransfer("Base", QUALIFIED::GetClassStringStatic(), (char*)this, kNoTransferFlags); \
        Transfer(transfer); \
        transfer.EndTransfer(); \
    } \
    void QUALIFIED::VirtualRedirectTransfer(SafeBinaryRead& transfer) \
    { \
        ConversionFunction* converter = nullptr; \
        int found = transfer.BeginTransfer("Base", QUALIFIED::GetClassStringStatic(), &converter, false); \
        if (found == 0) \
            return; \
        if (found > 0) \
            Transfer(transfer); \
        else if (converter != nullptr) \
            converter(this, transfer); \
        transfer.EndTransfer(); \
    }

// An object made by engine code: constructed under the label, given an instance ID, reset, then woken with the mode.
template<class T>
T* CreateObjectFromCode(AwakeFromLoadMode awakeMode = kInstantiateOrCreateFromCodeAwakeFromLoad,
                        MemLabelId label = kMemBaseObject)
{
    T* object = KORVA_NEW(T, label)(label, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(object);
    object->Reset();
    object->AwakeFromLoad(awakeMode);
    return object;
}
