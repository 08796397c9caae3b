/*
 * Lets a review request through to the platform's layer only when the window check agrees; the
 * default check wants an active GUI application with a visible top-level window.
 */
#include "app/storereview.h"

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>

StoreReview::StoreReview()
    : m_hasActiveWindow([] {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return false;
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            return false;
        const auto windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.begin(), windows.end(), [](QWindow *w) { return w->isVisible(); });
    })
{
}

void StoreReview::request()
{
    // An empty check counts as no window, since calling an empty std::function throws.
    if (m_hasActiveWindow && m_hasActiveWindow())
        requestReviewInActiveWindow();
}
