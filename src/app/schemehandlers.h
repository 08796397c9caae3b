#pragma once

#include <QObject>
#include <QString>
#include <functional>

// Whether the system has a program registered for a URL scheme (mailto,
// itms-apps...). Opening a URL the system cannot handle does nothing visible,
// so callers ask first and offer an alternative or disable the action.
class SchemeHandlers
{
public:
    using Completion = std::function<void(bool hasHandler)>;
    virtual ~SchemeHandlers() = default;

    // Calls `completion` later, on the GUI thread, exactly once, unless
    // `context` is destroyed first.
    virtual void queryHandler(const QString &scheme, QObject *context, Completion completion) = 0;
};

// The desktop's answer: `xdg-mime query default x-scheme-handler/<scheme>`
// prints the handler's desktop file, or nothing when there is none. Run
// without blocking; a query that fails or takes too long means no handler.
class XdgSchemeHandlers final : public SchemeHandlers
{
public:
    void queryHandler(const QString &scheme, QObject *context, Completion completion) override;

    static constexpr int TimeoutMs = 5000;
};
