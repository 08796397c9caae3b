#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "store/tmbook.h"

// A list of books for the library grid. Setting a new list reports the
// smallest change it can (rows removed and inserted, or a re-ordering), so a
// view keeps its delegates and scroll position across sorting and typing.
class BookListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the library model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        BookRole = Qt::UserRole + 1,
        IdRole,
        TitleRole,        // the title, null when the book has none
        ThumbnailURLRole, // the cover address at 600 by 600, "" without one
        ReleaseYearRole,  // the release year in the user's locale, "" without a release date
    };

    explicit BookListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<TMBook *> &books() const { return m_rows; }
    Q_INVOKABLE TMBook *bookAt(int row) const;

    void setBooks(const QList<TMBook *> &books);
    // The same books in another order (a new sort choice).
    void setOrder(const QList<TMBook *> &books);
    // The same for a list that, like the current one, is a part of `all` in
    // the order of `all` (a filter over one sorted list): found in one walk
    // over `all`, without lookups.
    void setSubsequence(const QList<TMBook *> &books, const QList<TMBook *> &all);
    // A listed book's shown attributes changed.
    void bookChanged(TMBook *book);

    // The release year shown under a tile, "" for no release date.
    static QString releaseYear(const QVariant &releaseDate);

Q_SIGNALS:
    void countChanged();

private:
    void reset(const QList<TMBook *> &books);

    QList<TMBook *> m_rows;
};
