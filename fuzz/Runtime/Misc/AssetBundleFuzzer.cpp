// Fuzz target: the input is a web stream's bytes, stored or LZMA, decoded into memory as a download is; when the
// stream holds a bundle, the bundle is opened in a started player, every asset is loaded by its name, then all
// of them at once, one player frame runs with them live, and the loaded assets, the bundle and the stream go.
// Bad bytes must end in a logged error and no bundle, never a crash, hang or leak.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleUtility.h"
#include "fuzz/PlayerFuzzSupport.h"

namespace
{
// Bounds the loads of a bundle that lists many names.
const size_t kMaxLoadsByName = 64;

// Everything loaded from the bundle's files goes, as unloading a bundle with its assets does: game objects with
// their components, then what is left; the next input starts from the same objects.
void DestroyObjectsSince(const std::vector<int>& before, AssetBundle* bundle)
{
    std::vector<int> now;
    Object::FindAllDerivedObjects(0, &now, true);
    std::vector<int> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    for (int id : added)
        if (Object* object = Object::IDToPointer(id))
            if (object->IsPersistent() && object->GetClassID() == ClassID(GameObject))
                DestroyObjectHighLevel(object);
    for (int id : added)
        if (Object* object = Object::IDToPointer(id))
            if (object->IsPersistent() && object != bundle)
                DestroySingleObject(object);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::StartQuietPlayer("asset_bundle");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzzsupport::ResetCounts();
    KorvaWebStream* stream = KORVA_NEW(KorvaWebStream, kMemFile)(nullptr, Hash128(), 0);
    stream->Retain();
    stream->FeedDownloadData(data, size, true);
    stream->WaitForThreadDecompression();
    AssetBundle* bundle = stream->HasError() ? nullptr : OpenAssetBundleFromWebStream(*stream);
    if (bundle != nullptr)
    {
        std::vector<int> before;
        Object::FindAllDerivedObjects(0, &before, true);
        std::vector<KorvaStr> names;
        for (AssetBundle::Container::const_iterator it = bundle->GetAll().first;
             it != bundle->GetAll().second && names.size() < kMaxLoadsByName; ++it)
            names.push_back(it->first);
        for (const KorvaStr& name : names)
            LoadNamedObjectFromAssetBundle(*bundle, name, nullptr);
        std::vector<Object*> all;
        LoadAssetWithSubAssetFromAssetBundle(*bundle, "", nullptr, all);
        fuzzsupport::RunPlayerFrame();
        DestroyObjectsSince(before, bundle);
        DestroySingleObject(bundle);
    }
    stream->Release();
    return 0;
}
