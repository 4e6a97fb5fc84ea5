#include "Runtime/Misc/AssetBundle.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(AssetBundle)
IMPLEMENT_OBJECT_SERIALIZE(AssetBundle)

AssetBundle::~AssetBundle() = default;

namespace
{
KorvaStr NormalizedPath(const KorvaStr& path)
{
    KorvaStr normalized = path;
    for (char& c : normalized)
    {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
    }
    return normalized;
}

KorvaStr LastComponent(const KorvaStr& path)
{
    const size_t slash = path.rfind('/');
    return slash == KorvaStr::npos ? path : path.substr(slash + 1);
}

KorvaStr WithoutExtension(const KorvaStr& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == KorvaStr::npos || (slash != KorvaStr::npos && dot < slash))
        return name;
    return name.substr(0, dot);
}

bool HasExtension(const KorvaStr& name)
{
    return WithoutExtension(name).size() != name.size();
}

// The asset's wrapper class is the type's class or derives from it.
bool MatchesType(Object* asset, ScriptingClass* wanted)
{
    if (asset == nullptr)
        return false;
    ScriptingObject* wrapper = Scripting::ScriptingWrapperFor(asset);
    if (wrapper == nullptr)
        return false;
    if (wanted == nullptr)
        return true;
    ScriptingClass* klass = scripting_object_get_class(wrapper);
    return klass == wanted || scripting_class_is_subclass_of(klass, wanted);
}

void ProcessAssetBundleEntries(AssetBundle::Range range, ScriptingObject* type, std::vector<Object*>& objects,
                               bool stopAtFirst)
{
    ScriptingClass* wanted = type != nullptr ? scripting_class_from_systemtypeinstance(type) : nullptr;
    for (AssetBundle::Container::const_iterator it = range.first; it != range.second; ++it)
    {
        Object* asset = it->second;
        if (!MatchesType(asset, wanted))
            continue;
        objects.push_back(asset);
        if (stopAtFirst)
            return;
    }
}
}

void AssetBundle::AddAsset(const KorvaStr& path, Object* asset)
{
    m_Container.insert(Container::value_type(NormalizedPath(path), PPtr<Object>(asset)));
}

AssetBundle::Range AssetBundle::GetPathRange(const KorvaStr& path) const
{
    KorvaStr name = NormalizedPath(path);
    if (name.find('/') == KorvaStr::npos)
    {
        const bool withExtension = HasExtension(name);
        for (Container::const_iterator it = m_Container.begin(); it != m_Container.end(); ++it)
        {
            const KorvaStr component = LastComponent(withExtension ? it->first : WithoutExtension(it->first));
            if (component == name)
            {
                name = it->first;
                break;
            }
        }
    }
    return m_Container.equal_range(name);
}

Object* LoadNamedObjectFromAssetBundle(AssetBundle& bundle, const KorvaStr& name, ScriptingObject* type)
{
    std::vector<Object*> objects;
    ProcessAssetBundleEntries(bundle.GetPathRange(name), type, objects, true);
    return objects.empty() ? nullptr : objects[0];
}

void LoadAssetWithSubAssetFromAssetBundle(AssetBundle& bundle, const KorvaStr& name, ScriptingObject* type,
                                          std::vector<Object*>& objects)
{
    ProcessAssetBundleEntries(name.empty() ? bundle.GetAll() : bundle.GetPathRange(name), type, objects, false);
}
