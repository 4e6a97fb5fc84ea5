#pragma once

// The store's product sheet. No store exists here: the class is present unless switched off, a product load answers
// as a test set it (failure by default), and loads, presentations and dismissals are journalled.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/UIKit/UIView.h"

class SKStoreProductViewController;

class SKStoreProductViewControllerDelegate
{
public:
    virtual ~SKStoreProductViewControllerDelegate() = default;
    // The person closed the sheet (main thread).
    virtual void productViewControllerDidFinish(SKStoreProductViewController* controller) = 0;
};

// The parameter key of the store item identifier.
extern const char* const SKStoreProductParameterITunesItemIdentifier;

class SKStoreProductViewController : public UIViewController
{
public:
    // Whether the class "SKStoreProductViewController" exists: true unless switched off.
    static bool IsClassAvailable();
    static void SetClassAvailable(bool available);
    // What the next loads answer: false (failure) unless set.
    static void SetLoadResult(bool succeeds);
    // Whether the answer comes later on the main queue, as the platform's may, instead of before the load returns
    // (the default).
    static void SetAnswersLater(bool later);

    struct Journal
    {
        std::vector<long long> loadedItems;
        unsigned presentations = 0;
        unsigned dismissals = 0;
    };
    // What happened since the last call, then cleared.
    static Journal TakeJournal();

    SKStoreProductViewControllerDelegate* delegate() const { return m_Delegate; }
    void setDelegate(SKStoreProductViewControllerDelegate* delegate) { m_Delegate = delegate; }

    // Asks the store for the item; the completion gets the answer on the calling thread before this returns (the
    // caller waits as for the platform's reply), or later on the main queue (SetAnswersLater). Safe off the main
    // thread.
    void loadProductWithParameters(const std::map<std::string, long long>& parameters,
                                   const std::function<void(bool loaded)>& completion);

    // Test side: the person closes the sheet, and the delegate hears it.
    void Finish();

    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    SKStoreProductViewControllerDelegate* m_Delegate = nullptr;
};
