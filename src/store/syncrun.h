#pragma once

// The parts of one sync run (setup, import, export). Private to the sync
// engine.

#include "store/conversation.h"
#include "store/storeerror.h"
#include "store/syncengine.h"
#include "store/syncrecord.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>

class SqliteStore;

namespace syncdetail {

// A revision "N-hash" as CouchDB orders them when it picks a winner.
inline std::pair<qint64, QString> revisionKey(const QString &revision)
{
    const qsizetype dash = revision.indexOf(QLatin1Char('-'));
    return {revision.left(dash).toLongLong(), revision.mid(dash + 1)};
}

// The sequence as text to send back in `since`; servers hand out numbers or
// opaque texts.
inline QString sequenceText(const QJsonValue &seq)
{
    if (seq.isString())
        return seq.toString();
    if (seq.isDouble())
        return QString::number(seq.toInteger());
    return QString();
}

inline bool isBookId(const QString &id)
{
    return !id.startsWith(QLatin1String("_design/")) && !id.startsWith(QLatin1String("_local/"));
}

inline SyncError decodingError()
{
    return {-2, QStringLiteral("The sync server’s answer couldn’t be read.")};
}

inline SyncError storeError(const StoreError &error)
{
    return {-5, error.description};
}

} // namespace syncdetail

class SyncEngine::Run : public QObject
{
public:
    // An export-only run sends this device's saves and nothing else (the
    // live feed brings what others changed).
    Run(SyncEngine *engine, const CouchConfig &config, bool exportOnly = false);
    qint64 bytesSent() const { return m_client->bytesSent(); }
    int requestsSent() const { return m_client->requestsSent(); }
    qint64 bytesReceived() const { return m_client->bytesReceived(); }
    const CouchConfig &config() const { return m_config; }
    // Where the import got to.
    const QString &since() const { return m_since; }
    // Books removed here (by this device or an earlier run) that came back
    // since they changed later elsewhere.
    int keptBooks() const { return m_kept; }

    void start();

private:
    // -- events -------------------------------------------------------------

    void beginPhase(SyncEvent::Type type);
    void endPhase(bool succeeded, const std::optional<SyncError> &error = std::nullopt);
    void fail(const SyncError &error);
    QString meta(const QString &name);
    QString metaKey(const QString &name) const { return m_key + QLatin1Char('.') + name; }

    // -- setup --------------------------------------------------------------

    void startSetup();
    void createDatabase();
    QString checkpointPath();

    // The checkpoint lives twice: locally (authoritative for where to go on)
    // and on the server (its session proves that the server still holds what
    // this device sent). A server without our session was replaced or reset:
    // read it from the start and send it whatever it lacks.
    void checkCheckpoint();
    void verifyRevisions(qsizetype from);
    void writeCheckpoint(const QString &since, std::function<void()> next);
    void setupDone();

    // -- import -------------------------------------------------------------

    struct Change
    {
        QString id;
        QStringList revisions; // every leaf
        bool deleted = false;
    };
    void startImport();
    void readChanges();
    // One batch of the changes feed, as the server answered it.
    void takeChanges(const QJsonObject &answer);
    void fetchDocuments(const QList<Change> &changes, const QString &lastSeq, bool more);

    // What each fetched document means for the library; conflicting leaves
    // are merged and settled on the server first.
    void decide(const QString &lastSeq, bool more);

    // Reads the records that deletions which lose to an edit made here ended.
    void fetchParents(const QString &lastSeq, bool more);

    // Saves one batch and its checkpoint in one transaction.
    void applyImport(const QString &lastSeq, bool more);

    // -- export -------------------------------------------------------------

    void startExport();
    void startPass();
    void pushBatch();
    void takePushResults(const QJsonArray &results);

    // The server holds a newer revision than the one a change was based on:
    // merge with it, or learn that the book was deleted there.
    void resolvePushConflicts(const QList<QUuid> &ids);
    void mergeConflicts(const QList<QUuid> &ids, const QHash<QString, QJsonObject> &current);
    void finishExport();

    // -- turns (syncturns.cpp) ------------------------------------------------
    // A turn is one document that never changes, so there is nothing to
    // merge: a live turn arrives or is already here, a deletion always wins.

    // Stores the turn changes of one batch, then goes on with `next`.
    void importTurns(const QList<Change> &changes, std::function<void()> next);
    void takeTurnDocuments(const QList<Change> &changes, const QJsonArray &results,
                           std::function<void()> next);
    // Sends pending turns and turn deletions, then ends the export.
    void startTurnExport();
    void pushTurns();
    void takeTurnResults(const QList<QPair<qint64, SyncTurn>> &batch, const QJsonArray &results);
    void settleTurnConflicts(const QList<SyncTurn> &conflicts);
    SyncEngine *m_engine;
    CouchConfig m_config;
    ObjectContext *m_context;
    SqliteStore *m_store;
    CouchClient *m_client;
    QString m_key;
    QString m_database;
    SyncEvent::Type m_phase = SyncEvent::Type::Setup;
    int m_kept = 0;
    bool m_exportOnly = false;
    QDateTime m_phaseStart;

    // setup
    QString m_newSession;
    QList<QPair<QUuid, QString>> m_revisions;
    QList<QUuid> m_missing;

    // import
    QString m_startSince;
    QString m_since;
    int m_imported = 0;
    int m_ownEchoes = 0;       // changes that were our own exports coming back
    bool m_readOthers = false; // any other change (or none while the sequence moved)
    QList<Change> m_changes;
    QHash<QUuid, SyncRow> m_local;
    QSet<QUuid> m_removedHere; // of the changes without a local row
    QHash<QString, QList<QJsonObject>> m_leaves;
    QHash<QString, SyncRow> m_remote;
    bool m_withHistory = false;
    QHash<QString, QString> m_parents;    // id: the revision a deletion ended
    QHash<QString, SyncRow> m_parentRows; // id: that revision's record

    // export
    int m_pass = 0;
    qint64 m_cursor = 0;
    bool m_resolvedInPass = false;
    int m_exported = 0;
    QList<SyncRow> m_batch;
    std::optional<SyncError> m_exportError;
    bool m_deletedMeanwhile = false; // a pending change met a deletion the import has not seen
    qint64 m_turnCursor = 0;
    int m_turnPass = 0;
    bool m_turnsRebased = false;
    int m_turnsExported = 0;
};
