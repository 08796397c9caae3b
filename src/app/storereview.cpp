/*
 * Passes a review request to a replaceable layer, but only after a replaceable check has found an
 * active window. Both live in function-local statics, so they are ready at first use whatever the
 * order of static initialisation.
 */
#include "app/storereview.h"

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>

namespace {
class DesktopStoreReview final : public StoreReview
{
public:
    void requestReviewInActiveWindow() override {}
};

StoreReview *&currentLayer()
{
    static DesktopStoreReview desktop;
    static StoreReview *layer = &desktop;
    return layer;
}

std::function<bool()> &activeWindowCheck()
{
    static std::function<bool()> check = [] {
        // Without a QGuiApplication, as in a console program, there are no windows to look at and
        // the answer is no.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return false;
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            return false;
        const auto windows = QGuiApplication::topLevelWindows();
        // One visible top-level window is enough; with none at all any_of() gives false.
        return std::any_of(windows.begin(), windows.end(), [](QWindow *w) { return w->isVisible(); });
    };
    return check;
}
} // namespace

StoreReview *StoreReview::current()
{
    return currentLayer();
}

StoreReview *StoreReview::install(StoreReview *layer)
{
    StoreReview *previous = currentLayer();
    currentLayer() = layer;
    return previous;
}

void setActiveWindowCheck(std::function<bool()> check)
{
    activeWindowCheck() = std::move(check);
}

void requestReview()
{
    if (activeWindowCheck()())
        StoreReview::current()->requestReviewInActiveWindow();
}
