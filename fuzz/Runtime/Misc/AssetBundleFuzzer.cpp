// Fuzz target: the input is a web stream's bytes, stored or LZMA, decoded into memory as a download is; when the
// stream holds a bundle, the bundle is opened in a started player, every asset is loaded by its name, then all
// of them at once, one player frame runs with them live, and the loaded assets, the bundle and the stream go.
// Bad bytes must end in a logged error and no bundle, never a crash, hang or leak.
#include <cstdint>
#include <vector>

#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleUtility.h"
#include "fuzz/PlayerFuzzSupport.h"

namespace
{
// Bounds the loads of a bundle that lists many names.
const size_t kMaxLoadsByName = 64;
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
        std::vector<KorvaStr> names;
        for (AssetBundle::Container::const_iterator it = bundle->GetAll().first;
             it != bundle->GetAll().second && names.size() < kMaxLoadsByName; ++it)
            names.push_back(it->first);
        std::vector<int> loaded;
        for (const KorvaStr& name : names)
            if (Object* asset = LoadNamedObjectFromAssetBundle(*bundle, name, nullptr))
                loaded.push_back(asset->GetInstanceID());
        std::vector<Object*> all;
        LoadAssetWithSubAssetFromAssetBundle(*bundle, "", nullptr, all);
        for (Object* asset : all)
            loaded.push_back(asset->GetInstanceID());
        fuzzsupport::RunPlayerFrame();
        for (int id : loaded)
            if (Object* asset = Object::IDToPointer(id))
                DestroySingleObject(asset);
        DestroySingleObject(bundle);
    }
    stream->Release();
    return 0;
}
