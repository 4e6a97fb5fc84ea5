#pragma once

// An asset holding a text of any bytes, and the path it came from; the base of script assets and shaders.
#include <type_traits>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Utilities/KorvaStr.h"

class TextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(TextAsset, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~TextAsset() override;

    // Nothing to do after loading.
    void AwakeFromLoad(AwakeFromLoadMode) override {}

    // Replace the text; always true.
    virtual bool SetScript(const KorvaStr& text, bool markDirty);
    virtual bool SetScript(const KorvaStr& text);
    // Script assets name their class; a plain text asset has none.
    virtual const KorvaStr& GetScriptClassName() const;

    void SetScriptDontDirty(const KorvaStr& text) { m_Script = text; }
    const KorvaStr& GetScript() const { return m_Script; }
    const KorvaStr& GetPathName() const { return m_PathName; }
    void SetPathName(const KorvaStr& path) { m_PathName = path; }

protected:
    KorvaStr m_Script;
    KorvaStr m_PathName;
};

// Meta flags of the text and of the path.
const TransferMetaFlags kTextAssetScriptMetaFlags = (TransferMetaFlags)0x4000001;
const TransferMetaFlags kTextAssetPathNameMetaFlags = kHideInEditorMask;

template<class TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        transfer.Transfer(m_Script, "m_Script", kTextAssetScriptMetaFlags);
        transfer.Align();
        transfer.Transfer(m_PathName, "m_PathName", kTextAssetPathNameMetaFlags);
        transfer.Align();
    }
}

void RegisterClass_TextAsset();
