#pragma once

#include <functional>

// Asking the platform's store for a review. The desktop has no store review
// sheet, so its layer records the request and shows nothing.
class StoreReview
{
public:
    virtual ~StoreReview() = default;
    // Asks for a review in the app's active window.
    virtual void requestReviewInActiveWindow() = 0;

    static StoreReview *current();
    // Installs another layer (tests); returns the previous one. Ownership stays
    // with the caller.
    static StoreReview *install(StoreReview *layer);
};

// Asks for a store review when the app has a window in the foreground and
// active; does nothing when there is none. `hasActiveWindow` decides that
// (by default the application's state and its visible windows).
void requestReview();
void setActiveWindowCheck(std::function<bool()> check);
