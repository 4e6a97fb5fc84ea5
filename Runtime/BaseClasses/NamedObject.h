#pragma once

#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/ConstantStringSerialization.h"

// Base of every asset that carries a name of its own.
class NamedObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(NamedObject, EditorExtension)
    DECLARE_OBJECT_SERIALIZE()
public:
    NamedObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    ~NamedObject() override;

    const char* GetName() const override { return m_Name.c_str(); }
    // The same text again keeps the stored name as it is.
    void SetName(const char* name) override;

private:
    ConstantString m_Name;
};

template<class TransferFunction>
void NamedObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferConstantString(m_Name, "m_Name", kHideInEditorMask, kMemString, transfer);
}

void RegisterClass_NamedObject();
