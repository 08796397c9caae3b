#pragma once

#include <QDateTime>
#include <QObject>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <bitset>
#include <optional>

class ObjectContext;

// One book of the library. Every object stands for one stored record (the
// context keeps one object per record); attribute changes live in memory
// until the context saves them.
class TMBook : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Books are created through the library store")

    // Optional texts read as null in QML when absent.
    Q_PROPERTY(QString id READ idText NOTIFY changed)
    Q_PROPERTY(qint64 bookID READ bookID NOTIFY changed)
    Q_PROPERTY(QVariant title READ titleValue NOTIFY changed)
    Q_PROPERTY(QVariant author READ authorValue NOTIFY changed)
    Q_PROPERTY(QVariant coverURL READ coverURLValue NOTIFY changed)
    Q_PROPERTY(QVariant releaseDate READ releaseDateValue NOTIFY changed)
    Q_PROPERTY(QVariant storeURL READ storeURLValue NOTIFY changed)
    Q_PROPERTY(QVariant timestamp READ timestampValue NOTIFY changed)
    Q_PROPERTY(QVariant about READ aboutValue NOTIFY changed)

public:
    enum Attribute {
        Id,
        BookID,
        Title,
        Author,
        CoverURL,
        ReleaseDate,
        StoreURL,
        Timestamp,
        About,
        Synopsis,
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
        AttributeCount
    };
    Q_ENUM(Attribute)

    // The attribute's name as the record declares it ("title", "adaptions").
    static QString attributeName(Attribute attribute);
    static std::optional<Attribute> attributeNamed(const QString &name);
    static bool isTextAttribute(Attribute attribute);
    // Long texts (the description and the stored answers) are read from the
    // store on first use rather than when the library loads.
    static bool isDeferredAttribute(Attribute attribute)
    {
        return attribute >= About && attribute < AttributeCount;
    }

    QUuid id() const { return m_values[Id].value<QUuid>(); }
    void setId(const QUuid &id);
    // Reads 0 when never set.
    qint64 bookID() const { return m_values[BookID].toLongLong(); }
    void setBookID(qint64 bookID);
    QDateTime timestamp() const { return m_values[Timestamp].toDateTime(); }
    void setTimestamp(const QDateTime &timestamp);

    std::optional<QString> text(Attribute attribute) const;
    void setText(Attribute attribute, const std::optional<QString> &value);

    std::optional<QString> title() const { return text(Title); }
    std::optional<QString> author() const { return text(Author); }
    std::optional<QString> coverURL() const { return text(CoverURL); }
    std::optional<QString> releaseDate() const { return text(ReleaseDate); }
    std::optional<QString> storeURL() const { return text(StoreURL); }
    std::optional<QString> about() const { return text(About); }

    // The raw value of an attribute: QUuid, qint64, QDateTime or QString; an
    // invalid QVariant when absent.
    QVariant value(Attribute attribute) const;
    void setValue(Attribute attribute, const QVariant &value);

    // When each attribute last changed (milliseconds since the epoch, 0 when
    // unknown); the sync engine merges by these.
    qint64 changeTime(Attribute attribute) const;
    // When it was deleted (0 while it is not), for sync to weigh against edits.
    qint64 deletedAt() const { return m_deletedAt; }

    ObjectContext *context() const { return m_context; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const { return m_inserted || m_dirty.any(); }

    // A readable description of the record for the debug log.
    QString description() const;

Q_SIGNALS:
    void changed();

private:
    friend class ObjectContext;
    friend class SqliteStore;
    explicit TMBook(ObjectContext *context);

    QString idText() const;
    QVariant optionalText(Attribute a) const;
    QVariant titleValue() const { return optionalText(Title); }
    QVariant authorValue() const { return optionalText(Author); }
    QVariant coverURLValue() const { return optionalText(CoverURL); }
    QVariant releaseDateValue() const { return optionalText(ReleaseDate); }
    QVariant storeURLValue() const { return optionalText(StoreURL); }
    QVariant aboutValue() const { return optionalText(About); }
    QVariant timestampValue() const;
    void fireFault() const;
    void parseChangeTimes() const;

    ObjectContext *m_context = nullptr;
    qint64 m_rowId = 0; // 0 until stored
    bool m_inserted = false;
    bool m_deleted = false;
    // Deferred attributes stay unread until first use (see fireFault).
    mutable bool m_faulted = false;
    mutable std::array<QVariant, AttributeCount> m_values;
    // Change times arrive as JSON text and are parsed on first use.
    mutable QByteArray m_changeTimesJson;
    mutable std::array<qint64, AttributeCount> m_changeTimes{};
    std::bitset<AttributeCount> m_dirty;
    QString m_revision;
    qint64 m_deletedAt = 0; // when it was deleted, on the context's clock
};
