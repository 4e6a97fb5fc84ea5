#pragma once

// Which mesh channel feeds which vertex input of the current program.
#include <cstdint>

#include "Runtime/Graphics/Mesh/VertexData.h"

// The inputs a program reads; the numbering of the shader text's binding words.
enum VertexComponent
{
    kVertexCompNone = -1,
    kVertexCompVertex = 0,
    kVertexCompColor = 1,
    kVertexCompNormal = 2,
    kVertexCompTexCoord = 3, // every unit
    kVertexCompTexCoord0 = 4,
    kVertexCompTexCoord1,
    kVertexCompTexCoord2,
    kVertexCompTexCoord3,
    kVertexCompTexCoord4,
    kVertexCompTexCoord5,
    kVertexCompTexCoord6,
    kVertexCompTexCoord7,
    kVertexCompAttrib0 = 12,
    kVertexCompAttrib15 = 27,
    kVertexCompCount = 28
};

class ChannelAssigns
{
public:
    ChannelAssigns();

    // Binds the channel to the component (none for kVertexCompNone) and marks the channel used. A channel outside
    // 0..7 or a component outside -1..27 changes nothing and logs an error.
    void Bind(int channel, int component);
    // Unbinds the component; the channel stays marked used.
    void Unbind(int component);

    uint32_t GetTargetMap() const { return m_TargetMap; }
    uint32_t GetSourceMap() const { return m_SourceMap; }
    bool IsEmpty() const { return m_TargetMap == 0; }
    // The channel bound to the component, or kShaderChannelNone.
    int GetSourceForTarget(int component) const { return m_Channels[component]; }

    bool operator==(const ChannelAssigns& o) const;
    bool operator!=(const ChannelAssigns& o) const { return !(*this == o); }

private:
    uint32_t m_TargetMap; // bit c: component c bound
    uint32_t m_SourceMap; // bit s: shader channel s used
    int8_t m_Channels[kVertexCompCount];
};

// Shader channel index of a channel name ("VERTEX" .. "TANGENT", any case), or kShaderChannelNone.
int GetShaderChannelFromName(const char* name);
