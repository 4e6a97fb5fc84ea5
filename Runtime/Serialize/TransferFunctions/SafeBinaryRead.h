#pragma once

// Stand-in until the safe reader is built: every field is reported absent and nothing is read.
class SafeBinaryRead;
typedef bool ConversionFunction(void* data, SafeBinaryRead& transfer);

class SafeBinaryRead
{
public:
    int GetFlags() const { return 0; }
    bool IsReading() const { return true; }
    bool IsWriting() const { return false; }
    bool IsRemapPPtrTransfer() const { return false; }
    bool NeedsInstanceIDRemapping() const { return false; }
    bool DidReadLastProperty() const { return false; }

    // 0: the field is absent.
    int BeginTransfer(const char*, const char*, ConversionFunction** converter, bool)
    {
        if (converter != nullptr)
            *converter = nullptr;
        return 0;
    }
    void EndTransfer() {}
    template<class T> void Transfer(T&, const char*, int = 0) {}
    template<class T> void TransferBasicData(T&) {}
    template<class T> void TransferSTLStyleArray(T&, int = 0) {}
    void Align() {}
    void SetVersion(int) {}
    bool IsOldVersion(int) const { return false; }
    bool IsCurrentVersion() const { return true; }
    bool IsVersionSmallerOrEqual(int) const { return false; }
};
