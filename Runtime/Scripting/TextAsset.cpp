/*
 * Registers TextAsset for creation and serialization and defines its text setters. The short
 * SetScript forwards to the virtual two-argument one, so an override of that serves both.
 */
#include "Runtime/Scripting/TextAsset.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(TextAsset)
IMPLEMENT_OBJECT_SERIALIZE(TextAsset)

TextAsset::~TextAsset() = default;

bool TextAsset::SetScript(const KorvaStr& text, bool)
{
    m_Script = text;
    return true;
}

bool TextAsset::SetScript(const KorvaStr& text)
{
    return SetScript(text, false);
}

const KorvaStr& TextAsset::GetScriptClassName() const
{
    static const KorvaStr empty;
    return empty;
}
