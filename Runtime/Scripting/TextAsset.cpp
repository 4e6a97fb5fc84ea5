#include "Runtime/Scripting/TextAsset.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(TextAsset)
IMPLEMENT_OBJECT_SERIALIZE(TextAsset)

TextAsset::~TextAsset() = default;

void TextAsset::SetScript(const KorvaStr& text, bool)
{
    m_Script = text;
}

void TextAsset::SetScript(const KorvaStr& text)
{
    SetScript(text, true);
}
