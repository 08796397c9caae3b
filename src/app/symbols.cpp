/*
 * Turns a symbol name into a tinted image. An address built by Symbols::source() comes back to
 * SymbolImageProvider::requestImage(), which takes the name, colour, weight and fill apart,
 * resolves the name in the shared table and has it rendered. That table is parsed from a text
 * resource on first use and only read afterwards. Rendering paints a white mask first and tints it
 * last, so one drawing serves every colour.
 */
#include "app/symbols.h"

#include "app/log.h"

#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QUrlQuery>
#include <QtMath>

namespace {
constexpr qreal GridUnits = 24.0;
// The share of a circle's diameter that the drawing inside a disc or ring takes.
constexpr qreal InnerScale = 0.56;

// An unreadable file gives an empty array, which render() turns into a null image.
QByteArray readDrawing(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Draws an SVG of the icon set in white with the given stroke width into `rect`.
void drawSvg(QPainter &painter, QByteArray svg, const QRectF &rect, qreal weight)
{
    // White serves only as opaque coverage here: render() later replaces the colour and keeps the
    // alpha.
    svg.replace("currentColor", "#ffffff");
    // The replacement looks for exactly this attribute text, so a drawing follows the weight only
    // if it spells its stroke width that way. A weight of 1.5 is written as 1.50.
    if (!qFuzzyCompare(weight, 2.0))
        svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(weight, 'f', 2) + "\"");
    QSvgRenderer renderer(svg);
    if (renderer.isValid())
        renderer.render(&painter, rect);
}
} // namespace

const SymbolTable &SymbolTable::shared()
{
    // If the resource cannot be opened the table is empty, and requestImage() then serves
    // transparent images.
    static const SymbolTable table = [] {
        QFile file(QStringLiteral(":/symbols/symbols.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return SymbolTable();
        QStringList errors;
        SymbolTable t = parse(QString::fromUtf8(file.readAll()), QStringLiteral(":/symbols"), &errors);
        for (const QString &e : errors)
            qCWarning(lcUi, "%s", qUtf8Printable(QStringLiteral("Symbol table: ") + e));
        return t;
    }();
    return table;
}

SymbolTable SymbolTable::parse(const QString &text, const QString &resourceRoot, QStringList *errors)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    SymbolTable table;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming first keeps split() from giving empty fields at the ends, which would spoil the
        // count of three.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(spaces);
        static const QHash<QString, Style> styles = {{QStringLiteral("outline"), Style::Outline},
                                                     {QStringLiteral("filled"), Style::Filled},
                                                     {QStringLiteral("disc"), Style::Disc},
                                                     {QStringLiteral("ring"), Style::Ring}};
        // A bad line is reported by its number, counted from 1, and skipped; the rest of the table
        // still loads.
        if (fields.size() != 3 || !styles.contains(fields.at(1))) {
            if (errors)
                errors->append(QStringLiteral("line %1 is not \"name style file\"").arg(i + 1));
            continue;
        }
        Entry entry;
        entry.style = styles.value(fields.at(1));
        // Disc and ring entries use the outline drawing, and render() paints the circle. With the
        // root ":/symbols", the line "a.circle disc a" gives ":/symbols/outline/a.svg".
        const QString folder =
            entry.style == Style::Filled ? QStringLiteral("filled") : QStringLiteral("outline");
        entry.file = resourceRoot + QLatin1Char('/') + folder + QLatin1Char('/') + fields.at(2) +
                     QStringLiteral(".svg");
        // A name that appears twice keeps its last entry.
        table.m_entries.insert(fields.at(0), entry);
    }
    return table;
}

QString SymbolTable::resolve(const QString &name, bool fill) const
{
    if (fill) {
        const QString filled = name + QStringLiteral(".fill");
        if (m_entries.contains(filled))
            return filled;
    }
    // The name comes back even when the table lacks it; render() then answers with a null image.
    return name;
}

QImage SymbolTable::render(const QString &name, const QSize &size, const QColor &color, qreal weight) const
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.cend() || size.isEmpty())
        return {};
    const QByteArray svg = readDrawing(it->file);
    if (svg.isEmpty())
        return {};

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tint at the end relies on alpha 0 wherever
    // nothing was drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(0, 0), QSizeF(size));
    const qreal side = qMin(bounds.width(), bounds.height());
    // The drawing stays square and centred: an image of 40 x 24 gives a side of 24 starting at x =
    // 8, and an inner square of 24 * 0.56 = 13.44.
    const QRectF square(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    const QRectF inner(square.center() - QPointF(side * InnerScale / 2, side * InnerScale / 2),
                       QSizeF(side * InnerScale, side * InnerScale));

    switch (it->style) {
    case Style::Outline:
    case Style::Filled:
        drawSvg(painter, svg, square, weight);
        break;
    case Style::Disc:
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
        // From here on drawing erases: the symbol is cut out of the disc wherever it has coverage.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        drawSvg(painter, svg, inner, weight * 1.1);
        break;
    case Style::Ring: {
        // The weight is in grid units and is scaled to pixels: a side of 48 and a weight of 2 give
        // 48 * 2 / 24 * 0.8 = 3.2.
        const qreal stroke = side * weight / GridUnits * 0.8;
        painter.setPen(QPen(Qt::white, stroke));
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the ellipse moves in by half the stroke to keep the ring
        // inside the square.
        painter.drawEllipse(square.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
        drawSvg(painter, svg, inner, weight * 1.1);
        break;
    }
    }

    // Tint: keep the drawing's coverage, take the colour (and its alpha).
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(bounds, color);
    painter.end();
    return image;
}

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

// Missing parameters fall back to black, weight 2 and no fill; a weight that does not parse, or is
// zero or negative, also becomes 2.
QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype q = id.indexOf(QLatin1Char('?'));
    const QString name = q < 0 ? id : id.left(q);
    const QUrlQuery query(q < 0 ? QString() : id.mid(q + 1));

    QColor color(Qt::black);
    const QString colorText = query.queryItemValue(QStringLiteral("color"));
    if (!colorText.isEmpty())
        color = QColor(QLatin1Char('#') + colorText);
    bool weightOk = false;
    qreal weight = query.queryItemValue(QStringLiteral("weight")).toDouble(&weightOk);
    if (!weightOk || weight <= 0)
        weight = 2.0;
    const bool fill = query.queryItemValue(QStringLiteral("fill")) == QLatin1String("1");

    // A single given dimension is used for both, so 32 x 0 becomes 32 x 32.
    QSize target = requestedSize;
    if (target.width() <= 0 && target.height() <= 0)
        target = QSize(24, 24);
    else if (target.width() <= 0)
        target.setWidth(target.height());
    else if (target.height() <= 0)
        target.setHeight(target.width());

    const SymbolTable &table = SymbolTable::shared();
    QImage image = table.render(table.resolve(name, fill), target, color, weight);
    // An unknown name yields a transparent image of the wanted size, because QML reports a null
    // image as a failed load.
    if (image.isNull()) {
        image = QImage(target, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size)
        *size = image.size();
    return image;
}

Symbols *Symbols::create(QQmlEngine *, QJSEngine *)
{
    // One instance serves the whole process. C++ ownership keeps an engine from deleting it when
    // that engine goes away.
    static Symbols *instance = new Symbols();
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QString Symbols::source(const QString &name, const QColor &color, bool fill, qreal weight) const
{
    if (name.isEmpty())
        return {};
    // The colour goes as hex without "#", which would start a fragment.
    QString source = QStringLiteral("image://symbol/") + name + QStringLiteral("?color=") +
                     color.name(QColor::HexArgb).mid(1);
    if (fill)
        source += QStringLiteral("&fill=1");
    if (!qFuzzyCompare(weight, 2.0))
        source += QStringLiteral("&weight=") + QString::number(weight, 'f', 2);
    return source;
}

bool Symbols::contains(const QString &name) const
{
    return SymbolTable::shared().contains(name);
}
