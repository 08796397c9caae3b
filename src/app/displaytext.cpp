/*
 * Cuts long text between graphemes for QML, through one object shared by the whole process.
 */
#include "app/displaytext.h"

#include <QQmlEngine>
#include <QTextBoundaryFinder>

DisplayText *DisplayText::create(QQmlEngine *, QJSEngine *)
{
    static DisplayText *instance = new DisplayText();
    // Otherwise an engine could delete the static object on its way out.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QString DisplayText::bounded(const QString &text, int limit)
{
    if (limit <= 0 || text.size() <= limit)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(limit);
    qsizetype end = limit;
    if (!graphemes.isAtBoundary())
        end = graphemes.toPreviousBoundary();
    // A first grapheme longer than the limit has its previous boundary at 0: it is split, rather
    // than showing only the ellipsis.
    if (end <= 0)
        end = limit;
    return text.left(end) + QChar(0x2026);
}

QString DisplayText::shown(const QVariant &text, int limit) const
{
    if (text.typeId() != QMetaType::QString)
        return {};
    return bounded(text.toString(), limit);
}
