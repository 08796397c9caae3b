#pragma once

#include "store/tmbook.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The kinds of AI tool the detail screen offers, in declaration order. Each
// kind has a raw value equal to its case name ("summary" ... "chat").
namespace BookToolTypes {
Q_NAMESPACE
QML_NAMED_ELEMENT(BookToolType)

enum class BookToolType {
    Summary,
    Characters,
    Notes,
    Themes,
    Symbolism,
    Quotes,
    Trivia,
    Analysis,
    Insights,
    Context,
    Questions,
    Adaptions,
    Chat,
};
Q_ENUM_NS(BookToolType)
} // namespace BookToolTypes

using BookToolType = BookToolTypes::BookToolType;

// All thirteen kinds in declaration order.
QList<BookToolType> allBookToolTypes();
QString rawValue(BookToolType type);
std::optional<BookToolType> bookToolTypeFromRawValue(const QString &raw);
size_t qHash(BookToolType type, size_t seed = 0);

// One tool as lists and selections hold it. There is one shared value per
// kind, made once per run with a fresh UUID; everything else holds copies of
// those values, so comparing with a shared value identifies the kind.
class BookTool
{
    Q_GADGET
    QML_VALUE_TYPE(bookTool)

    Q_PROPERTY(QString id READ idText CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString image MEMBER image CONSTANT)
    Q_PROPERTY(BookToolTypes::BookToolType type MEMBER type CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString rawType READ rawType CONSTANT)

public:
    QUuid id;
    QString title;
    QString image;
    BookToolType type = BookToolType::Summary;

    // The shared value of a kind.
    static const BookTool &shared(BookToolType type);
    // The tools in the order of the tool menu: Ask AI first, then the studies.
    static const QList<BookTool> &offerList();

    // The one-line description of the tool's kind.
    QString description() const;
    QString idText() const { return id.toString(QUuid::WithoutBraces); }
    QString rawType() const { return rawValue(type); }

    // Equality covers all four fields.
    friend bool operator==(const BookTool &a, const BookTool &b)
    {
        return a.id == b.id && a.title == b.title && a.image == b.image && a.type == b.type;
    }
    friend bool operator!=(const BookTool &a, const BookTool &b) { return !(a == b); }
};

size_t qHash(const BookTool &tool, size_t seed = 0);

// The book attribute that keeps a tool's answer; none for Ask AI, whose
// answers live in memory only.
std::optional<TMBook::Attribute> storedAttribute(BookToolType type);
QString toolDescription(BookToolType type);

// The prompt for a tool and a book. Empty when the book has no title. For
// Ask AI, `question` is appended after ": ".
QString makePrompt(BookToolType type, const TMBook *book, const QString &question = QString());
