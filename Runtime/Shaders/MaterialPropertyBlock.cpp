/*
 * Fills, edits, searches and hashes a list of shader property overrides. Each record holds a name,
 * a shape and an offset into one shared float buffer, so adding appends to both arrays while
 * replacing overwrites floats in place and leaves the offsets of other records valid. Colours are
 * converted to linear space on the way in and back to gamma on the way out when the active colour
 * space is linear. The stored hash changes only when ComputeHash runs, so it must be called again
 * after edits.
 */
#include "Runtime/Shaders/MaterialPropertyBlock.h"

#include <cstring>

#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash2.h"

namespace
{
const char kShapeMismatch[] = "The material property is different from already stored property.";
const uint32_t kNoBytes = 0;
}

// Same seed and zero length as ComputeHash uses on an empty buffer, so an empty block hashes to
// this value.
const uint32_t MaterialPropertyBlock::s_ZeroHash = MurmurHash2A(&kNoBytes, 0, MaterialPropertyBlock::kHashSeed);

MaterialPropertyBlock::MaterialPropertyBlock() : m_Properties(kMemDynamicArray), m_Buffer(kMemDynamicArray), m_Hash(0)
{
}

// A null storage pointer leaves that array empty and its count unused.
MaterialPropertyBlock::MaterialPropertyBlock(Property* propertyStorage, size_t propertyCount, float* floatStorage,
                                             size_t floatCount)
    : m_Properties(kMemDynamicArray), m_Buffer(kMemDynamicArray), m_Hash(0)
{
    if (propertyStorage != nullptr)
        m_Properties.assign_external(propertyStorage, propertyStorage + propertyCount);
    if (floatStorage != nullptr)
        m_Buffer.assign_external(floatStorage, floatStorage + floatCount);
}

void MaterialPropertyBlock::AddProperty(Vireshold::FastPropertyName name, const float* values, int rows, int columns,
                                        int arraySize)
{
    Property prop;
    prop.nameIndex = name;
    prop.rows = (uint8_t)rows;
    prop.cols = (uint8_t)columns;
    prop.texDim = 0;
    prop.arraySize = (uint32_t)arraySize;
    // Taken before the floats are appended, so it points at the first of them. After a lone 4x4
    // matrix, a vector gets offset 16 and the buffer ends at 20 floats.
    prop.offset = (uint32_t)m_Buffer.size();
    m_Properties.push_back(prop);
    const size_t count = (size_t)rows * (size_t)columns * (size_t)arraySize;
    m_Buffer.insert(m_Buffer.end(), values, values + count);
}

void MaterialPropertyBlock::AddPropertyColor(Vireshold::FastPropertyName name, const ColorRGBAf& color)
{
    float values[4] = { color.r, color.g, color.b, color.a };
    // Stops at index 2, so alpha is stored unconverted.
    if (IsActiveColorSpaceLinear())
        for (int i = 0; i < 3; ++i)
            values[i] = GammaToLinearSpace(values[i]);
    AddProperty(name, values, 1, 4, 1);
}

void MaterialPropertyBlock::AddPropertyTexture(Vireshold::FastPropertyName name, TextureDimension dimension,
                                               TextureID texture)
{
    static_assert(sizeof(TextureID) == sizeof(float), "a texture id fills one float slot");
    float slot;
    // The bits are copied, not converted to a number, so the id comes back exactly with a memcpy
    // the other way.
    std::memcpy(&slot, &texture, sizeof(slot));
    AddProperty(name, &slot, 1, 1, 1);
    // AddProperty has just written 0 here; a nonzero dimension is what makes ForEachProperty read
    // the slot as an id.
    m_Properties.back().texDim = (uint8_t)dimension;
}

// Looks at the name only, so a later record of the same name is not reached even if its shape
// would fit. The pointer leads into m_Properties and must not be kept across an append.
MaterialPropertyBlock::Property* MaterialPropertyBlock::FindFirstNamed(Vireshold::FastPropertyName name)
{
    for (Property& prop : m_Properties)
        if (prop.nameIndex == name)
            return &prop;
    return nullptr;
}

void MaterialPropertyBlock::ReplacePropertyTexture(Vireshold::FastPropertyName name, TextureDimension dimension,
                                                   TextureID texture)
{
    Property* prop = FindFirstNamed(name);
    if (prop == nullptr)
    {
        AddPropertyTexture(name, dimension, texture);
        return;
    }
    if (prop->rows != 1 || prop->cols != 1 || prop->arraySize != 1)
    {
        ErrorString(kShapeMismatch);
        return;
    }
    std::memcpy(&m_Buffer[prop->offset], &texture, sizeof(float));
    // A plain 1x1 float record also passes the shape test, and this turns it into a texture
    // record.
    prop->texDim = (uint8_t)dimension;
}

void MaterialPropertyBlock::ReplacePropertyVector(Vireshold::FastPropertyName name, const float vector[4])
{
    Property* prop = FindFirstNamed(name);
    if (prop == nullptr)
    {
        AddPropertyVector(name, vector);
        return;
    }
    if (prop->rows != 1 || prop->cols != 4 || prop->arraySize != 1)
    {
        ErrorString(kShapeMismatch);
        return;
    }
    std::memcpy(&m_Buffer[prop->offset], vector, 4 * sizeof(float));
}

// Changes one component of a row vector and keeps the others. With no record yet, the others start
// at zero: columns 4, component 2 and value 0.5 append {0, 0, 0.5, 0}.
void MaterialPropertyBlock::ReplacePartialFloatProperty(Vireshold::FastPropertyName name, float value, int columns,
                                                        int component)
{
    Property* prop = FindFirstNamed(name);
    if (prop == nullptr)
    {
        float values[16] = {};
        // Checked before the write, since the local array has 16 slots.
        if (columns < 1 || columns > 16 || component < 0 || component >= columns)
        {
            ErrorString(kShapeMismatch);
            return;
        }
        values[component] = value;
        AddProperty(name, values, 1, columns, 1);
        return;
    }
    if (prop->rows != 1 || prop->cols != columns || prop->arraySize != 1 || component < 0 || component >= columns)
    {
        ErrorString(kShapeMismatch);
        return;
    }
    m_Buffer[prop->offset + (uint32_t)component] = value;
}

void MaterialPropertyBlock::ReplacePartialFloatColorProperty(Vireshold::FastPropertyName name, float value,
                                                             int columns, int component)
{
    if (IsActiveColorSpaceLinear())
        value = GammaToLinearSpace(value);
    ReplacePartialFloatProperty(name, value, columns, component);
}

// Unlike FindFirstNamed, passes over records of the right name but another shape. The pointer
// leads into the buffer and can dangle once the buffer grows.
const float* MaterialPropertyBlock::Find(Vireshold::FastPropertyName name, int rows, int columns, int) const
{
    for (const Property& prop : m_Properties)
        if (prop.nameIndex == name && prop.rows == rows && prop.cols == columns)
            return m_Buffer.data() + prop.offset;
    return nullptr;
}

// On false, `out` is left untouched.
bool MaterialPropertyBlock::GetColor(Vireshold::FastPropertyName name, ColorRGBAf& out) const
{
    const float* values = FindVector(name);
    if (values == nullptr)
        return false;
    out = ColorRGBAf(values[0], values[1], values[2], values[3]);
    if (IsActiveColorSpaceLinear())
    {
        out.r = LinearToGammaSpace(out.r);
        out.g = LinearToGammaSpace(out.g);
        out.b = LinearToGammaSpace(out.b);
    }
    return true;
}

uint32_t MaterialPropertyBlock::ComputeHash()
{
    // Names, shapes and texture dimensions do not enter the hash; two blocks with equal floats in
    // equal order hash alike.
    m_Hash = MurmurHash2A(m_Buffer.size() != 0 ? (const void*)m_Buffer.data() : (const void*)&kNoBytes,
                          m_Buffer.size() * sizeof(float), kHashSeed);
    return m_Hash;
}
