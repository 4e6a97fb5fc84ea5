/*
 * Resolves a property name to a pointer at its value, trying sources in a fixed order and
 * reporting which one answered. Float, vector and matrix lookups settle invalid and built-in names
 * first and share FindInSheets for the rest. Compute buffers skip the built-in step, and textures
 * follow a longer path in which a candidate must also be bound and of the right dimension. The
 * pointers lead straight into the sheets, the device's tables or constants here, so they hold only
 * as long as that storage does. The value lookups do not return null: a miss yields a default and
 * a location that says so.
 */
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace Vireshold
{
namespace shaderprops
{
const float kDefaultFloat = 0.0f;

namespace
{
// These defaults are returned by address, so they need to live as long as the program and not on a
// caller's stack.
const Vector4f kDefaultVector(0.0f, 0.0f, 0.0f, 0.0f);
const ComputeBufferID kDefaultComputeBuffer = 0;

const BuiltinShaderParamValues& BuiltinValues()
{
    return GetGfxDevice().GetBuiltinParamValues();
}

// Null means the name is absent; a stored zero still gives a pointer. The pointer leads to the
// element inside the map, so later writes to that entry show through it.
template<class Map>
const typename Map::mapped_type* Find(const Map& map, FastPropertyName name)
{
    typename Map::const_iterator found = map.find(name);
    return found != map.end() ? &found->second : nullptr;
}

// Steps 3 to 5 of the value lookups: the given sheet, the global sheet, the default.
template<class Map>
const typename Map::mapped_type* FindInSheets(const Map* local, const Map& global, FastPropertyName name,
                                              const typename Map::mapped_type& fallback, PropertyLocation& location)
{
    if (local != nullptr)
    {
        // Presence alone decides: a local float of 0 still hides a global value of the same name.
        if (const typename Map::mapped_type* value = Find(*local, name))
        {
            location = kLocalProperty;
            return value;
        }
    }
    if (const typename Map::mapped_type* value = Find(global, name))
    {
        location = kGlobalProperty;
        return value;
    }
    location = kNotFoundProperty;
    // The address of the argument itself is handed out, so callers must pass an object that
    // outlives the call and not a temporary.
    return &fallback;
}

// Gives null alike for no sheet, no entry and an entry without an environment, so callers need a
// single test.
const TexEnv* FindTexEnv(const PropertySheet* sheet, FastPropertyName name)
{
    if (sheet == nullptr)
        return nullptr;
    const PropertySheet::TextureProperty* property = Find(sheet->GetTexEnvsMap(), name);
    return property != nullptr ? property->texEnv : nullptr;
}

// Texture id 0 counts as nothing bound, so such an environment fails even when any dimension is
// accepted.
bool Matches(const TexEnv* env, int dimension)
{
    return env != nullptr && env->GetTextureID() != 0 && (dimension == kTexDimAny || env->GetTexDim() == dimension);
}

// Null for a made-up id past the built-in texture table.
TexEnv* BuiltinTexEnv(FastPropertyName name)
{
    if (name.BuiltinIndex() >= kShaderTexEnvCount)
        return nullptr;
    // The writable accessor is used because GetTexEnv hands out non-const environments.
    return &GetGfxDevice().GetBuiltinParamValues().GetWritableTexEnvParam(name.BuiltinIndex());
}
}

const float* GetFloat(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                      PropertyLocation& location)
{
    // Tested before the built-in check, so that an uninitialised name gets its own location and is
    // not reported as merely not found.
    if (!name.IsValid())
    {
        location = kUninitialisedProperty;
        return &kDefaultFloat;
    }
    if (name.IsBuiltin())
    {
        // Matrix and texture ids read the vector of their index; a made-up index past the table finds nothing.
        if (name.IsBuiltinOutOfRange() || name.BuiltinIndex() >= kShaderVecCount)
        {
            location = kNotFoundProperty;
            return &kDefaultFloat;
        }
        location = kBuiltinProperty;
        // Built-in scalars live in the vector table, so a float lookup reads the x component of
        // the vector.
        return &BuiltinValues().GetVectorParam(name.BuiltinIndex()).x;
    }
    return FindInSheets(sheet != nullptr ? &sheet->GetFloatsMap() : nullptr, context.m_Properties.GetFloatsMap(),
                        name, kDefaultFloat, location);
}

const Vector4f* GetVector(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                          PropertyLocation& location)
{
    if (!name.IsValid())
    {
        location = kUninitialisedProperty;
        return &kDefaultVector;
    }
    if (name.IsBuiltin())
    {
        // Matrix and texture ids read the vector of their index; a made-up index past the table finds nothing.
        if (name.IsBuiltinOutOfRange() || name.BuiltinIndex() >= kShaderVecCount)
        {
            location = kNotFoundProperty;
            return &kDefaultVector;
        }
        location = kBuiltinProperty;
        return &BuiltinValues().GetVectorParam(name.BuiltinIndex());
    }
    return FindInSheets(sheet != nullptr ? &sheet->GetVectorsMap() : nullptr, context.m_Properties.GetVectorsMap(),
                        name, kDefaultVector, location);
}

// The default is the identity matrix, so a transform with a missing matrix leaves its input
// unchanged.
const Matrix4x4f* GetMatrix(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                            PropertyLocation& location)
{
    if (!name.IsValid())
    {
        location = kUninitialisedProperty;
        return &Matrix4x4f::identity;
    }
    if (name.IsBuiltin())
    {
        // Vector names index past the matrix table.
        if (name.BuiltinIndex() >= kShaderMatCount)
        {
            location = kNotFoundProperty;
            return &Matrix4x4f::identity;
        }
        location = kBuiltinProperty;
        return &BuiltinValues().GetMatrixParam(name.BuiltinIndex());
    }
    return FindInSheets(sheet != nullptr ? &sheet->GetMatricesMap() : nullptr,
                        context.m_Properties.GetMatricesMap(), name, Matrix4x4f::identity, location);
}

// An id of 0 is treated as absent, unlike in the value lookups. A sheet holding 0 for a name
// therefore does not hide the global buffer: local 0 and global 7 give 7 with kGlobalProperty.
const ComputeBufferID* GetComputeBuffer(const PropertySheet* sheet, const ShaderPassContext& context,
                                        FastPropertyName name, PropertyLocation& location)
{
    if (!name.IsValid())
    {
        location = kUninitialisedProperty;
        return &kDefaultComputeBuffer;
    }
    if (sheet != nullptr)
    {
        const ComputeBufferID* buffer = Find(sheet->GetComputeBuffersMap(), name);
        if (buffer != nullptr && *buffer != 0)
        {
            location = kLocalProperty;
            return buffer;
        }
    }
    const ComputeBufferID* buffer = Find(context.m_Properties.GetComputeBuffersMap(), name);
    if (buffer != nullptr && *buffer != 0)
    {
        location = kGlobalProperty;
        return buffer;
    }
    location = kNotFoundProperty;
    return &kDefaultComputeBuffer;
}

// Tries the built-in texture, the sheet's environment, the default texture that environment names,
// the global environment of the same name, and last a default for the dimension. location is
// written before each test, so it is final only at the return that is taken; later steps overwrite
// it.
TexEnv* GetTexEnv(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                  int dimension, PropertyLocation& location)
{
    // A built-in name that is unbound or of another dimension does not end the search; it goes on
    // to the sheets.
    if (name.IsBuiltinTexEnv())
    {
        location = kBuiltinProperty;
        TexEnv* env = BuiltinTexEnv(name);
        if (Matches(env, dimension))
            return env;
    }

    if (const TexEnv* local = FindTexEnv(sheet, name))
    {
        location = kLocalProperty;
        if (Matches(local, dimension))
            return const_cast<TexEnv*>(local);
        // Reached when the sheet has the property but nothing suitable bound. A 2D property with
        // no texture whose default name is a built-in 2D texture ends here with kBuiltinProperty.
        const FastPropertyName fallback = local->GetDefaultTextureName();
        if (fallback.IsBuiltinTexEnv())
        {
            location = kBuiltinProperty;
            TexEnv* env = BuiltinTexEnv(fallback);
            if (Matches(env, dimension))
                return env;
        }
        else
        {
            location = kGlobalProperty;
            // A default name that is not built-in is looked up in the global sheet only, not in
            // the local one.
            const TexEnv* global = FindTexEnv(&context.m_Properties, fallback);
            if (Matches(global, dimension))
                return const_cast<TexEnv*>(global);
        }
    }

    const TexEnv* global = FindTexEnv(&context.m_Properties, name);
    if (global != nullptr)
    {
        location = kGlobalProperty;
        if (Matches(global, dimension))
            return const_cast<TexEnv*>(global);
    }

    location = kNotFoundProperty;
    TexEnv* fallback = GetDefaultTexEnv(dimension);
    // A dimension without a default of its own gets the one for any dimension, so the result may
    // differ in dimension from the one asked for.
    return fallback != nullptr ? fallback : GetDefaultTexEnv(kTexDimAny);
}

// Asks only for the dimension and does not test whether a texture is bound. An environment in the
// sheet hides the global one here even when it is unbound, whereas GetTexEnv would move on.
void GetTexEnvInfo(const PropertySheet* sheet, const ShaderPassContext& context, FastPropertyName name,
                   int& dimension)
{
    if (name.IsBuiltinTexEnv())
    {
        const TexEnv* env = BuiltinTexEnv(name);
        dimension = env != nullptr ? env->GetTexDim() : kTexDimUnknown;
        return;
    }
    const TexEnv* env = FindTexEnv(sheet, name);
    if (env == nullptr)
        env = FindTexEnv(&context.m_Properties, name);
    dimension = env != nullptr ? env->GetTexDim() : kTexDimUnknown;
}
}
}
