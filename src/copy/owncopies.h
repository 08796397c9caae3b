#pragma once

#include "copy/copyindex.h"
#include "copy/copyjob.h"
#include "copy/grounding.h"
#include "copy/quotecheck.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// The reader's own copies of their books on this device: the index file
// (Copies.sqlite beside the library, never synced) and the copies area
// (Copies/ in the data folder). Used on the GUI thread; attaching runs in a
// job of its own.
class OwnCopies : public QObject
{
    Q_OBJECT

public:
    OwnCopies(QString indexPath, QString copiesArea, QObject *parent = nullptr);
    ~OwnCopies() override;

    // The places in a data folder.
    static QString indexPathIn(const QString &dataFolder);
    static QString copiesAreaIn(const QString &dataFolder);

    // A job that attaches `file` to the book once started; the caller keeps
    // it. `changed` follows its success.
    std::unique_ptr<CopyJob> attach(const QString &book, const QString &file, bool reference = false);
    // Removes the book's passages and the copy this app made (never a file
    // it only referenced). False when nothing was attached.
    bool detach(const QString &book);

    std::optional<CopyInfo> info(const QString &book);
    bool setGrounding(const QString &book, bool on);
    bool setReadUpTo(const QString &book, int chapter);
    QList<CheckedQuote> check(const QString &book, const QString &answer);
    QString addition(const QString &book, GroundingKind kind, const QString &question);
    QList<FoundPassage> around(const QString &book, int position, int before, int after);

    // Why the index can't be used, once it failed to open.
    QString error() const { return m_index.error(); }

Q_SIGNALS:
    void changed(const QString &book);

private:
    CopyIndex &index();

    CopyIndex m_index;
    QString m_copiesArea;
};
