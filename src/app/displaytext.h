#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Text from outside (titles, authors) as the screens show it: cut at a
// length no title or byline needs. A title of a hundred thousand letters
// without a space otherwise keeps the window busy for seconds while it is
// laid out; what remains wraps anywhere when a word is wider than its line.
class DisplayText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // Characters kept of a title or a byline.
    static constexpr int Limit = 300;

    static DisplayText *create(QQmlEngine *, QJSEngine *);

    // `text` itself when it is short enough, else its first characters up to
    // `limit` (never half a character or a letter without its accent)
    // followed by "…".
    static QString bounded(const QString &text, int limit = Limit);

    // For QML: the shown form of a string; "" for anything else (a missing
    // title is null).
    Q_INVOKABLE QString shown(const QVariant &text, int limit = Limit) const;

private:
    using QObject::QObject;
};
