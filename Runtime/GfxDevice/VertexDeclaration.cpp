/*
 * Finds a layout's declaration in an ordered map and has the device create it on a miss.
 */
#include "Runtime/GfxDevice/VertexDeclaration.h"

VertexDeclaration* VertexDeclarationCache::GetVertexDecl(const VertexChannelsInfo& layout)
{
    DeclarationMap::iterator it = m_Declarations.lower_bound(layout);
    if (it != m_Declarations.end() && !(layout < it->first))
        return it->second;
    VertexDeclaration* declaration = CreateVertexDeclaration(layout);
    // A null result is not stored, so the next request tries again. The lower_bound position
    // doubles as the insertion hint.
    if (declaration != nullptr)
        m_Declarations.insert(it, Entry(layout, declaration));
    return declaration;
}

void VertexDeclarationCache::Clear()
{
    for (DeclarationMap::iterator it = m_Declarations.begin(); it != m_Declarations.end(); ++it)
        DestroyVertexDeclaration(it->second);
    m_Declarations.clear();
}
