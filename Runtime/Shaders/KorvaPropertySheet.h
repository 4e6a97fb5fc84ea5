#pragma once

// The stored form of a material's property values: textures with tiling and offset, floats and colours, by
// property name, always in authored (gamma) space. Merges connect it with the live sheets shaders read.
#include <map>
#include <vector>
#include <type_traits>
#include <utility>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"

namespace Vireshold
{
class PropertySheet;
}

class KorvaPropertySheet
{
public:
    struct KorvaTexEnv
    {
        Vector2f m_Scale = Vector2f(1.0f, 1.0f);
        Vector2f m_Offset = Vector2f(0.0f, 0.0f);
        PPtr<Texture> m_Texture;

        static const char* GetTypeString() { return "KorvaTexEnv"; }
        // Stored texture first, unlike the memory order.
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(m_Texture, "m_Texture");
            transfer.Transfer(m_Scale, "m_Scale", kCompactNodeFlag);
            transfer.Transfer(m_Offset, "m_Offset", kCompactNodeFlag);
        }
    };

    typedef Vireshold::FastPropertyName FastPropertyName;
    typedef std::map<FastPropertyName, KorvaTexEnv> TexEnvMap;
    typedef std::map<FastPropertyName, float> FloatMap;
    typedef std::map<FastPropertyName, ColorRGBAf> ColorMap;

    TexEnvMap m_TexEnvs;
    FloatMap m_Floats;
    ColorMap m_Colors;

    static const char* GetTypeString() { return "KorvaPropertySheet"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Adds what the shader's default sheet declares and this sheet lacks (texture companions are no colours);
    // true when anything was added.
    bool AddNewViresholdProps(const Vireshold::PropertySheet& shaderDefaults);
    // Writes the saved values of the properties `live` holds into it, linearised where gamma-tagged.
    void AssignDefinedPropertiesTo(Vireshold::PropertySheet& live) const;
    // Adds the entries of `other` this sheet lacks; existing entries stay.
    void AddNewSerializedProps(const KorvaPropertySheet& other);

    void Clear()
    {
        m_TexEnvs.clear();
        m_Floats.clear();
        m_Colors.clear();
    }

private:
    // The safe reader reuses one element for the whole map: a field missing from an element keeps the previous
    // element's value.
    template<class Map>
    static void SafeReadMap(SafeBinaryRead& transfer, Map& data, const char* name);
};

template<class Map>
void KorvaPropertySheet::SafeReadMap(SafeBinaryRead& transfer, Map& data, const char* name)
{
    ConversionFunction* converter = nullptr;
    const int found = transfer.BeginTransfer(name, "map", &converter, false);
    if (found == SafeBinaryRead::kNotFound)
        return;
    if (found > 0)
    {
        int32_t size = (int32_t)data.size();
        if (transfer.BeginArrayTransfer("Array", "Array", size))
        {
            data.clear();
            std::pair<FastPropertyName, typename Map::mapped_type> element{};
            for (int32_t i = 0; i < size; ++i)
            {
                ConversionFunction* elementConverter = nullptr;
                const int elementFound = transfer.BeginTransfer("data", "pair", &elementConverter, false);
                if (elementFound == SafeBinaryRead::kNotFound)
                    continue;
                if (elementFound > 0)
                {
                    transfer.Transfer(element.first, "first");
                    transfer.Transfer(element.second, "second");
                }
                transfer.EndTransfer();
                if (elementFound > 0)
                    data.insert(element);
            }
            transfer.EndArrayTransfer();
        }
    }
    transfer.EndTransfer();
}

template<class TransferFunction>
void KorvaPropertySheet::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        SafeReadMap(transfer, m_TexEnvs, "m_TexEnvs");
        SafeReadMap(transfer, m_Floats, "m_Floats");
        SafeReadMap(transfer, m_Colors, "m_Colors");
    }
    else
    {
        transfer.Transfer(m_TexEnvs, "m_TexEnvs");
        transfer.Transfer(m_Floats, "m_Floats");
        transfer.Transfer(m_Colors, "m_Colors");
    }
}
