#pragma once

// Opening an asset bundle from a web stream whose files were decoded into memory.
class AssetBundle;
class KorvaWebStream;

// Registers the stream's files (serialized files with the persistent manager, the others under "archive:/") and
// returns the bundle object of its first serialized file, registered with the bundle manager and holding a
// reference to the stream. Null, with a logged error, for a stream that failed, is not decoded yet, went to the
// bundle cache, or holds no bundle; and for a bundle whose name or files are already loaded.
AssetBundle* OpenAssetBundleFromWebStream(KorvaWebStream& stream);
