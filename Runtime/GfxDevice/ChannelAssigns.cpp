/*
 * Keeps the table of which mesh channel feeds which vertex input, and turns channel names into
 * indices. Bind and Unbind keep m_Channels and the target mask in step, while the source mask only
 * grows and can name a channel that no input reads any more. Equality compares all three, so
 * tables with the same bindings but a different past can differ.
 */
#include "Runtime/GfxDevice/ChannelAssigns.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Runtime/Utilities/LogAssert.h"

ChannelAssigns::ChannelAssigns()
    : m_TargetMap(0)
    , m_SourceMap(0)
{
    std::memset(m_Channels, kShaderChannelNone, sizeof(m_Channels));
}

void ChannelAssigns::Bind(int channel, int component)
{
    if (channel < 0 || channel >= kShaderChannelCount || component < kVertexCompNone || component >= kVertexCompCount)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Cannot bind shader channel %d to vertex input %d", channel,
                      component);
        ErrorString(message);
        return;
    }
    if (component != kVertexCompNone)
    {
        m_Channels[component] = (int8_t)channel;
        m_TargetMap |= 1u << component;
    }
    m_SourceMap |= 1u << channel;
}

void ChannelAssigns::Unbind(int component)
{
    if (component < 0 || component >= kVertexCompCount)
        return;
    m_TargetMap &= ~(1u << component);
    m_Channels[component] = kShaderChannelNone;
}

bool ChannelAssigns::operator==(const ChannelAssigns& o) const
{
    return m_TargetMap == o.m_TargetMap && m_SourceMap == o.m_SourceMap &&
           std::memcmp(m_Channels, o.m_Channels, sizeof(m_Channels)) == 0;
}

int GetShaderChannelFromName(const char* name)
{
    if (name == nullptr)
        return kShaderChannelNone;
    char upper[16];
    size_t length = std::strlen(name);
    if (length >= sizeof(upper))
        return kShaderChannelNone;
    // Running to i <= length copies the terminator too; 15 characters is the longest name that
    // fits the buffer.
    for (size_t i = 0; i <= length; ++i)
        upper[i] = (char)std::toupper((unsigned char)name[i]);
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (std::strcmp(upper, kShaderChannelName[c]) == 0)
            return c;
    return kShaderChannelNone;
}
