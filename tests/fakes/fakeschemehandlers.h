#pragma once

#include "app/schemehandlers.h"

#include <QSet>
#include <QStringList>
#include <QTimer>

// Answers from a set of schemes the test declares handled, from the event
// loop like the real query; records every query.
class FakeSchemeHandlers final : public SchemeHandlers
{
public:
    explicit FakeSchemeHandlers(QSet<QString> handled = {})
        : handled(std::move(handled))
    {
    }

    void queryHandler(const QString &scheme, QObject *context, Completion completion) override
    {
        queries.append(scheme);
        const bool answer = handled.contains(scheme);
        QTimer::singleShot(0, context, [this, completion, answer] {
            ++answered;
            completion(answer);
        });
    }

    QSet<QString> handled;
    QStringList queries;
    int answered = 0;
};
