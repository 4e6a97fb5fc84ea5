#pragma once

// Stand-in until text assets are built: the class, its text and the SetScript virtuals script assets override.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Utilities/KorvaStr.h"

class TextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(TextAsset, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~TextAsset() override;

    virtual void SetScript(const KorvaStr& text, bool markDirty);
    virtual void SetScript(const KorvaStr& text);
    const KorvaStr& GetScript() const { return m_Script; }

protected:
    KorvaStr m_Script;
};

template<class TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Script, "m_Script");
}

void RegisterClass_TextAsset();
