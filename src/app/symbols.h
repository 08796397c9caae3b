#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The app's symbols: every symbol name the screens use, mapped to a drawing
// of the icon set (the table symbols/symbols.txt, compiled in with only the
// files it names). Symbols are drawn at any size in any colour.
class SymbolTable
{
public:
    enum class Style { Outline, Filled, Disc, Ring };
    struct Entry
    {
        Style style = Style::Outline;
        QString file; // resource path of the drawing
    };

    // The table compiled into the app.
    static const SymbolTable &shared();
    // A table read from text in the table's format; lines it cannot read are
    // listed in `errors`.
    static SymbolTable parse(const QString &text, const QString &resourceRoot, QStringList *errors = nullptr);

    bool contains(const QString &name) const { return m_entries.contains(name); }
    QStringList names() const { return m_entries.keys(); }
    // The name drawn for `name`: "<name>.fill" when `fill` asks for it and the
    // table has it, else `name` itself.
    QString resolve(const QString &name, bool fill) const;

    // The symbol drawn into a transparent image of `size` pixels in `color`;
    // `weight` is the stroke width of outline drawings on their 24-unit grid.
    // A null image for a name the table lacks.
    QImage render(const QString &name, const QSize &size, const QColor &color, qreal weight = 2.0) const;

private:
    QHash<QString, Entry> m_entries;
};

// Serves "image://symbol/<name>?color=<aarrggbb>&fill=1&weight=<w>".
class SymbolImageProvider : public QQuickImageProvider
{
public:
    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// For QML: Symbols.source(name, color, fill, weight) gives the image source
// of a symbol; Symbols.contains(name) tells whether the table has it.
class Symbols : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Symbols *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE QString source(const QString &name, const QColor &color, bool fill = false,
                               qreal weight = 2.0) const;
    Q_INVOKABLE bool contains(const QString &name) const;

private:
    using QObject::QObject;
};
