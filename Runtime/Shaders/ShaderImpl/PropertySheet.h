#pragma once

// The values shader passes read by property name: floats, vectors (colours too), matrices, textures and compute
// buffers. Each texture property owns its texture environment and reaches its "_ST", "_TexelSize" and "_HDR"
// companion vectors through stored pointers, into this sheet's vectors or the device's built-in vectors.
#include <functional>
#include <map>
#include <set>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/ThreadSharedObject.h"

class Texture;
namespace Korva
{
class Material;
}

namespace Vireshold
{
enum { kPropertySheetLabelNumber = 14 }; // kMemShader

class PropertySheet : public ThreadSharedObject
{
public:
    struct TextureProperty
    {
        TexEnv* texEnv = nullptr;
        Vector4f* scaleOffsetValue = nullptr;
        Vector4f* texelSizeValue = nullptr;
        Vector4f* hdrValue = nullptr;
    };

    template<class T>
    using PropertyMap = std::map<FastPropertyName, T, std::less<FastPropertyName>,
                                 stl_allocator<std::pair<const FastPropertyName, T>, kPropertySheetLabelNumber> >;
    typedef PropertyMap<float> Floats;
    typedef PropertyMap<Vector4f> Vectors;
    typedef PropertyMap<Matrix4x4f> Matrices;
    typedef PropertyMap<TextureProperty> TexEnvs;
    typedef PropertyMap<ComputeBufferID> ComputeBuffers;
    typedef std::set<FastPropertyName, std::less<FastPropertyName>,
                     stl_allocator<FastPropertyName, kPropertySheetLabelNumber> > GammaTags;

    PropertySheet();
    // The owner material becomes null; every texture property gets its own environment and companions.
    PropertySheet(const PropertySheet& other);
    PropertySheet& operator=(const PropertySheet&) = delete;
    ~PropertySheet() override;

    // The texture environments unregister from their textures.
    void MainThreadCleanup();

    void SetFloat(FastPropertyName name, float value) { m_Floats[name] = value; }
    void SetVector(FastPropertyName name, const Vector4f& value) { m_Vectors[name] = value; }
    void SetMatrix(FastPropertyName name, const Matrix4x4f& value) { m_Matrices[name] = value; }
    void SetComputeBuffer(FastPropertyName name, ComputeBufferID buffer) { m_ComputeBuffers[name] = buffer; }
    // Component `index` of the vector; a missing vector is created as (0, 0, 0, 0) first.
    void SetVectorIndexed(FastPropertyName name, int index, float value);

    TextureProperty& GetOrCreateTextureProperty(FastPropertyName name);
    // Points the companions that are still null at their vectors, creating sheet vectors as needed.
    void SetupTextureProperties(FastPropertyName name, TextureProperty& property);
    // SetupTextureProperties, then the companion values of `source` copied over when it is given.
    void InitTextureProperty(FastPropertyName name, TextureProperty& property, const TextureProperty* source);

    TexEnv* SetTexture(FastPropertyName name, Texture* texture);
    void SetTextureWithPlacement(FastPropertyName name, Texture* texture, const Vector2f& scale,
                                 const Vector2f& offset);
    // A device texture without a texture object (a render target, for instance); id 0 unbinds.
    void SetRectTextureID(FastPropertyName name, TextureID id, int width, int height, float texelSizeX,
                          float texelSizeY, float uvScaleX, float uvScaleY);
    void SetTextureOffset(FastPropertyName name, float x, float y);
    void SetTextureScale(FastPropertyName name, float x, float y);
    void SetTextureScaleAndOffsetIndexed(FastPropertyName name, int index, float value);

    void SetGammaTag(FastPropertyName name) { m_GammaTags.insert(name); }
    bool GetGammaTag(FastPropertyName name) const { return m_GammaTags.count(name) != 0; }

    // Gamma tags do not count.
    bool HasProperty(FastPropertyName name) const;
    int GetMemoryUsage() const;

    Korva::Material* GetOwnerMaterial() const { return m_OwnerMaterial; }
    void SetOwnerMaterial(Korva::Material* material) { m_OwnerMaterial = material; }

    const Floats& GetFloatsMap() const { return m_Floats; }
    const Vectors& GetVectorsMap() const { return m_Vectors; }
    const Matrices& GetMatricesMap() const { return m_Matrices; }
    const TexEnvs& GetTexEnvsMap() const { return m_TexEnvs; }
    TexEnvs& GetTexEnvsMap() { return m_TexEnvs; }
    const GammaTags& GetGammaTags() const { return m_GammaTags; }
    const ComputeBuffers& GetComputeBuffersMap() const { return m_ComputeBuffers; }

private:
    void WriteTextureValues(TextureProperty& property, const Texture* texture);
    void CheckDeclaredDimension(FastPropertyName name, const TexEnv& env, const Texture& texture);

    Floats m_Floats;
    Vectors m_Vectors;
    Matrices m_Matrices;
    TexEnvs m_TexEnvs;
    GammaTags m_GammaTags;
    ComputeBuffers m_ComputeBuffers;
    Korva::Material* m_OwnerMaterial;
};

class ShaderPassContext;

// Property lookups for programs and render states: the device's built-in values, then the given sheet (which may
// be null), then the context's global sheet; each reports where the value came from.
namespace shaderprops
{
enum PropertyLocation
{
    kLocalProperty = 0,
    kGlobalProperty = 1,
    kBuiltinProperty = 2,
    kUninitialisedProperty = 3,
    kNotFoundProperty = 4
};

extern const float kDefaultFloat;

const float* GetFloat(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                      PropertyLocation& location);
const Vector4f* GetVector(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                          PropertyLocation& location);
const Matrix4x4f* GetMatrix(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                            PropertyLocation& location);
const ComputeBufferID* GetComputeBuffer(const PropertySheet* sheet, const ShaderPassContext& context,
                                        FastPropertyName name, PropertyLocation& location);
// An environment "matches" when something is bound to it and its dimension is `dimension` (5: any).
TexEnv* GetTexEnv(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                  int dimension, PropertyLocation& location);
// The dimension of the environment the name reaches; -1 when there is none.
void GetTexEnvInfo(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                   int& dimension);
}
}
