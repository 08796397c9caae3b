#pragma once

#include <functional>

// Asking the platform's store for a review. The desktop has no store review
// sheet, so its layer (DesktopStoreReview) shows nothing.
class StoreReview
{
public:
    StoreReview();
    virtual ~StoreReview() = default;

    // Asks for a review when the app has a window in the foreground and
    // active; does nothing when there is none.
    void request();
    // Decides whether there is such a window (by default the application's
    // state and its visible windows).
    void setActiveWindowCheck(std::function<bool()> check) { m_hasActiveWindow = std::move(check); }

protected:
    // Asks for a review in the app's active window.
    virtual void requestReviewInActiveWindow() = 0;

private:
    std::function<bool()> m_hasActiveWindow;
};

class DesktopStoreReview final : public StoreReview
{
protected:
    void requestReviewInActiveWindow() override {}
};
