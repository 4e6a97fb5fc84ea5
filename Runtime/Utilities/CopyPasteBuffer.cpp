/*
 * Keeps one process-wide text, created on first use and never destroyed, so it stays usable during
 * static destruction.
 */
#include "Runtime/Utilities/CopyPasteBuffer.h"

namespace
{
KorvaStr& CopyPasteText()
{
    static KorvaStr* text = new KorvaStr();
    return *text;
}
}

KorvaStr GetCopyBuffer()
{
    return CopyPasteText();
}

void SetCopyBuffer(const KorvaStr& text)
{
    CopyPasteText() = text;
}
