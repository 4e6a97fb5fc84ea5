#pragma once

// Colour gradient of up to 8 colour and 8 alpha keys; the colours carry the alpha values.
#include <cstdint>

#include "Runtime/Math/Color.h"

class GradientNEW
{
public:
    static const int kMaxNumKeys = 8;

    ColorRGBA32 m_Keys[kMaxNumKeys];
    uint16_t m_ColorTimes[kMaxNumKeys];
    uint16_t m_AlphaTimes[kMaxNumKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;

    // White, opaque, from time 0 to time 1.
    GradientNEW() : m_NumColorKeys(2), m_NumAlphaKeys(2)
    {
        for (int i = 0; i < kMaxNumKeys; ++i)
        {
            m_Keys[i] = ColorRGBA32(255, 255, 255, 255);
            m_ColorTimes[i] = i == 0 ? 0 : 65535;
            m_AlphaTimes[i] = i == 0 ? 0 : 65535;
        }
    }

    static const char* GetTypeString() { return "GradientNEW"; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kKeyNames[kMaxNumKeys] = {"key0", "key1", "key2", "key3",
                                                           "key4", "key5", "key6", "key7"};
        static const char* const kColorTimeNames[kMaxNumKeys] = {"ctime0", "ctime1", "ctime2", "ctime3",
                                                                 "ctime4", "ctime5", "ctime6", "ctime7"};
        static const char* const kAlphaTimeNames[kMaxNumKeys] = {"atime0", "atime1", "atime2", "atime3",
                                                                 "atime4", "atime5", "atime6", "atime7"};
        for (int i = 0; i < kMaxNumKeys; ++i)
            transfer.Transfer(m_Keys[i], kKeyNames[i]);
        for (int i = 0; i < kMaxNumKeys; ++i)
            transfer.Transfer(m_ColorTimes[i], kColorTimeNames[i]);
        for (int i = 0; i < kMaxNumKeys; ++i)
            transfer.Transfer(m_AlphaTimes[i], kAlphaTimeNames[i]);
        transfer.Transfer(m_NumColorKeys, "m_NumColorKeys");
        transfer.Transfer(m_NumAlphaKeys, "m_NumAlphaKeys");
        transfer.Align();
    }
};
