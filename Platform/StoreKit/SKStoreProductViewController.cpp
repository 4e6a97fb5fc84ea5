/*
 * Simulates the store's product sheet with process-wide switches and a journal shared by all
 * controllers. A load is journalled first, then answered through its completion, at once or by way
 * of the main queue. Appearing and disappearing only count in the journal, and Finish passes the
 * closing on to the delegate. The switches are atomic; the journal has its own mutex.
 */
#include "Platform/StoreKit/SKStoreProductViewController.h"

#include <atomic>
#include <mutex>

#include "Platform/Foundation/NSRunLoop.h"

const char* const SKStoreProductParameterITunesItemIdentifier = "id";

namespace
{
std::atomic<bool> gStoreSheetAvailable{true};
std::atomic<bool> gStoreLoadSucceeds{false};
std::atomic<bool> gStoreAnswersLater{false};
std::mutex gStoreJournalMutex;
SKStoreProductViewController::Journal gStoreJournal;
}

bool SKStoreProductViewController::IsClassAvailable()
{
    return gStoreSheetAvailable.load();
}

void SKStoreProductViewController::SetClassAvailable(bool available)
{
    gStoreSheetAvailable = available;
}

void SKStoreProductViewController::SetLoadResult(bool succeeds)
{
    gStoreLoadSucceeds = succeeds;
}

void SKStoreProductViewController::SetAnswersLater(bool later)
{
    gStoreAnswersLater = later;
}

// Copy and reset happen under one lock, so an event from another thread lands in this journal or
// the next, never in neither.
SKStoreProductViewController::Journal SKStoreProductViewController::TakeJournal()
{
    std::lock_guard<std::mutex> lock(gStoreJournalMutex);
    Journal taken = gStoreJournal;
    gStoreJournal = Journal();
    return taken;
}

void SKStoreProductViewController::loadProductWithParameters(const std::map<std::string, long long>& parameters,
                                                             const std::function<void(bool loaded)>& completion)
{
    const auto item = parameters.find(SKStoreProductParameterITunesItemIdentifier);
    {
        std::lock_guard<std::mutex> lock(gStoreJournalMutex);
        // A missing identifier is journalled as 0, so loadedItems gains one entry per call.
        gStoreJournal.loadedItems.push_back(item != parameters.end() ? item->second : 0);
    }
    // The success switch is not enough: the identifier must be present and positive, so an item of
    // 0 or -5 answers false.
    const bool loaded = gStoreLoadSucceeds.load() && item != parameters.end() && item->second > 0;
    if (!completion)
        return;
    // The lambda copies the completion and the answer, because the caller's function object may be
    // gone when the main queue runs it. The journal lock is already released, so a completion may
    // call TakeJournal.
    if (gStoreAnswersLater.load())
        dispatch_async(dispatch_get_main_queue(), [completion, loaded] { completion(loaded); });
    else
        completion(loaded);
}

// Only tells the delegate; it does not dismiss the sheet or count a dismissal itself.
void SKStoreProductViewController::Finish()
{
    UIKitCheckMainThread("productViewControllerDidFinish");
    if (m_Delegate != nullptr)
        m_Delegate->productViewControllerDidFinish(this);
}

void SKStoreProductViewController::viewDidAppear(bool)
{
    UIKitCheckMainThread("present store sheet");
    std::lock_guard<std::mutex> lock(gStoreJournalMutex);
    ++gStoreJournal.presentations;
}

void SKStoreProductViewController::viewDidDisappear(bool)
{
    UIKitCheckMainThread("dismiss store sheet");
    std::lock_guard<std::mutex> lock(gStoreJournalMutex);
    ++gStoreJournal.dismissals;
}
