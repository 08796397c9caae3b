#pragma once

#include "store/tmbook.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ObjectContext;

// A live fetch of every book of a context, newest `timestamp` first (books
// without one last, then in the order they came). It follows every insert,
// delete and change of the context, including changes merged in by sync.
class BookFetchModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the view models")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        BookRole = Qt::UserRole + 1,
        IdRole,
        TitleRole,
        CoverURLRole,
        ReleaseDateRole,
        TimestampRole
    };

    explicit BookFetchModel(ObjectContext *context, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<TMBook *> &books() const { return m_rows; }
    Q_INVOKABLE TMBook *bookAt(int row) const;

Q_SIGNALS:
    void countChanged();
    // Emitted after any change of the list or of a listed book.
    void contentsChanged();

private:
    static bool comesBefore(const TMBook *a, const TMBook *b);
    int insertionRow(const TMBook *book) const;
    void insert(TMBook *book);
    void remove(TMBook *book);
    void update(TMBook *book, int attribute);

    QPointer<ObjectContext> m_context;
    QList<TMBook *> m_rows;
};
