#pragma once

// Stand-in until the type-tree builder is built: every member does nothing.
class ProxyTransfer
{
public:
    int GetFlags() const { return 0; }
    bool IsReading() const { return false; }
    bool IsWriting() const { return false; }
    bool IsRemapPPtrTransfer() const { return false; }
    bool NeedsInstanceIDRemapping() const { return false; }
    bool DidReadLastProperty() const { return false; }

    void BeginTransfer(const char*, const char*, char*, int) {}
    void EndTransfer() {}
    void BeginArrayTransfer(const char*, const char*, int&, int) {}
    void EndArrayTransfer() {}
    template<class T> void Transfer(T&, const char*, int = 0) {}
    template<class T> void TransferBasicData(T&) {}
    template<class T> void TransferSTLStyleArray(T&, int = 0) {}
    void Align() {}
    void SetVersion(int) {}
    bool IsOldVersion(int) const { return false; }
    bool IsCurrentVersion() const { return true; }
    bool IsVersionSmallerOrEqual(int) const { return false; }
};
