/*
 * Decides where the store, the preferences and the covers live, and moves them from an older
 * single folder to their standard places. settle() plans the renames, records them in a journal,
 * carries them out, and then either drops the journal or moves the entries back. A start that
 * finds a journal follows its list instead of planning anew, so an interrupted move can be taken
 * up again. The path functions all go through current(), which settles the folders once per
 * process unless TOMELY_DATA_DIR names a single folder.
 */
#include "app/appfolders.h"

#include "app/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace AppFolders {

namespace {

const char *const AppName = "Tomely";
const char *const StoreFile = "Tomely.sqlite";
const char *const PreferencesFile = "preferences.ini";
const char *const CoversFolder = "covers";

// One rename of a whole entry, file or folder, given by full paths on both sides.
struct Move
{
    QString from;
    QString to;
};

// An XDG base directory: the variable when it holds an absolute path, else
// the default under the home folder.
QString baseFolder(const char *variable, const char *underHome)
{
    const QString value = qEnvironmentVariable(variable);
    // A relative value is ignored. Cleaning drops a trailing slash, so "/data/" gives "/data" and
    // the joined paths compare equal.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(underHome);
}

// Data and config share the folder itself; covers get a subfolder.
Places oneFolder(const QString &folder)
{
    return {folder, folder, folder + QLatin1Char('/') + QLatin1String(CoversFolder)};
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Whether anything is at the path, a dangling link included.
bool present(const QString &path)
{
    struct stat st;
    // Any failure of lstat reads as absent, not just a missing entry.
    return ::lstat(native(path).constData(), &st) == 0;
}

bool isEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    // A link to an empty folder does not count: rename() can put a folder in place of an empty
    // folder, but not of a link.
    return info.isDir() && !info.isSymLink() &&
           QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::optional<dev_t> deviceOf(const QString &path)
{
    struct stat st;
    // Follows links, so a linked folder gives the device its entries really live on.
    if (::stat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

// Makes renames and new files in the folder durable.
void syncFolder(const QString &path)
{
    // Best effort: a folder that cannot be opened or synced is passed over without a report.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Every entry of the old folder and where it goes; the store's main file
// last, after its -wal and -shm files.
QList<Move> planMoves(const QString &old, const Places &target)
{
    QList<Move> moves;
    // Hidden and system entries, broken links among them, are listed too; one left behind would
    // keep the old folder from being removed at the end.
    const QStringList names = QDir(old).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        QString to;
        // Preferences match by prefix, so a companion such as "preferences.ini.lock" goes to the
        // config folder with the main file. Everything not recognised goes to the data folder.
        if (name == QLatin1String(CoversFolder))
            to = target.covers;
        else if (name.startsWith(QLatin1String(PreferencesFile)))
            to = target.config + QLatin1Char('/') + name;
        else
            to = target.data + QLatin1Char('/') + name;
        // The old folder sits inside the new data folder: an entry whose place
        // would be the old folder itself stays where it is.
        if (QDir::cleanPath(to) == QDir::cleanPath(old))
            continue;
        moves.append({old + QLatin1Char('/') + name, to});
    }
    // Gives the order covers, preferences, other files, store. With the names already sorted, a
    // stable sort yields for example covers, preferences.ini, Tomely.sqlite-shm,
    // Tomely.sqlite-wal, Tomely.sqlite. The main file thus never arrives ahead of its -wal file,
    // which may hold the latest commits.
    const auto rank = [](const Move &m) {
        const QString name = QFileInfo(m.from).fileName();
        if (name == QLatin1String(CoversFolder))
            return 0;
        if (name.startsWith(QLatin1String(PreferencesFile)))
            return 1;
        return name == QLatin1String(StoreFile) ? 3 : 2;
    };
    std::stable_sort(moves.begin(), moves.end(),
                     [&rank](const Move &a, const Move &b) { return rank(a) < rank(b); });
    return moves;
}

// Why the moves cannot be done by renaming, or an empty text.
QString whyImpossible(const QString &old, const QList<Move> &moves)
{
    // Runs before anything is moved, so a refusal leaves the old files untouched. The target's
    // parent folders are made along the way and remain after a refusal.
    const std::optional<dev_t> oldDevice = deviceOf(old);
    if (!oldDevice)
        return QStringLiteral("%1 cannot be read").arg(old);
    for (const Move &move : moves) {
        const QString parent = parentOf(move.to);
        if (!QDir().mkpath(parent))
            return QStringLiteral("the folder %1 cannot be made").arg(parent);
        // rename() would silently replace an existing file. Only an empty folder may be replaced,
        // and only by a folder.
        if (present(move.to) && !(QFileInfo(move.from).isDir() && isEmptyFolder(move.to)))
            return QStringLiteral("%1 already exists").arg(move.to);
        // rename() cannot cross file systems, and nothing here falls back to copying.
        if (deviceOf(parent) != oldDevice)
            return QStringLiteral("%1 is on another file system").arg(parent);
        if (::access(native(parent).constData(), W_OK) != 0)
            return QStringLiteral("the folder %1 cannot be written").arg(parent);
    }
    return {};
}

// Written whole or not at all: a new file made durable, then renamed into
// place, then the rename made durable.
bool writeJournal(const QString &path, const QString &old, const QList<Move> &moves)
{
    QJsonArray list;
    for (const Move &move : moves)
        list.append(QJsonArray{move.from, move.to});
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("from"), old}, {QStringLiteral("moves"), list}}).toJson();
    const QString temporary = path + QStringLiteral(".new");
    // A leftover temporary file from an earlier crash is cut to nothing and reused.
    const int fd = ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    // write() may take only part of the data or be interrupted by a signal, so it goes on until
    // all is written or a real error comes.
    while (written < json.size()) {
        const ssize_t n = ::write(fd, json.constData() + written, size_t(json.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // The content must be on disk before the rename, or a crash could leave the final name on an
    // incomplete journal.
    const bool ok = written == json.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(native(temporary).constData(), native(path).constData()) != 0) {
        ::unlink(native(temporary).constData());
        return false;
    }
    syncFolder(parentOf(path));
    return true;
}

std::optional<QList<Move>> readJournal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return std::nullopt;
    QList<Move> moves;
    for (const QJsonValue &entry : doc.object().value(QStringLiteral("moves")).toArray()) {
        const QJsonArray pair = entry.toArray();
        // One malformed pair rejects the whole journal, as following part of the list could split
        // the files between the folders.
        if (pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString())
            return std::nullopt;
        moves.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return moves;
}

QString renameError(const Move &move)
{
    // Reads errno, so this must be called straight after the failed rename.
    return QStringLiteral("%1 could not be moved to %2: %3")
        .arg(move.from, move.to, QString::fromLocal8Bit(std::strerror(errno)));
}

void syncFoldersOf(const QList<Move> &moves)
{
    QStringList folders;
    for (const Move &move : moves)
        folders << parentOf(move.from) << parentOf(move.to);
    // Many entries share a parent; each folder is synced once.
    folders.removeDuplicates();
    for (const QString &folder : std::as_const(folders))
        syncFolder(folder);
}

void finishJournal(const QString &journal)
{
    QFile::remove(journal);
    syncFolder(parentOf(journal));
}

} // namespace

// Without XDG variables and with the home folder /home/a, the data go to
// /home/a/.local/share/Tomely, the preferences to /home/a/.config/Tomely and the covers to
// /home/a/.cache/Tomely/covers.
Places standardPlaces()
{
    const QString app = QLatin1String(AppName);
    return {baseFolder("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + app,
            baseFolder("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + app,
            baseFolder("XDG_CACHE_HOME", ".cache") + QLatin1Char('/') + app + QLatin1Char('/') +
                QLatin1String(CoversFolder)};
}

QString oldFolder()
{
    return baseFolder("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Tomely/Tomely");
}

Places settle(const QString &old, const Places &target, int stopAfterMoves)
{
    const QString journal = target.data + QLatin1Char('/') + QLatin1String(JournalName);
    const Places oldPlaces = oneFolder(old);
    QList<Move> moves;
    if (present(journal)) {
        const auto planned = readJournal(journal);
        // Without a readable list there is no telling which entries have moved, so nothing is
        // touched and the journal stays.
        if (!planned) {
            qCWarning(lcApp,
                      "Kept using %s for the app's files: the journal %s of an earlier move cannot be read",
                      qUtf8Printable(old), qUtf8Printable(journal));
            return oldPlaces;
        }
        moves = *planned;
    } else {
        moves = planMoves(old, target);
        if (moves.isEmpty()) {
            // rmdir removes only an empty folder, so an old folder that still holds something
            // survives this.
            QDir().rmdir(old); // left empty by a finished move
            return target;
        }
        QString why = whyImpossible(old, moves);
        // Written only after the checks pass and before the first rename, so a crash at any later
        // point leaves a record of the whole plan.
        if (why.isEmpty() && !writeJournal(journal, old, moves))
            why = QStringLiteral("the journal %1 cannot be written").arg(journal);
        if (!why.isEmpty()) {
            qCWarning(lcApp, "Kept using %s for the app's files: %s", qUtf8Printable(old),
                      qUtf8Printable(why));
            return oldPlaces;
        }
    }

    // Each rename moves one entry whole; those done before a crash are found
    // at their new place.
    QString failure;
    int renamed = 0;
    for (const Move &move : std::as_const(moves)) {
        // Already moved by an earlier, interrupted run, or gone since the plan was made.
        if (!present(move.from))
            continue;
        // Checked again because a plan read from the journal skips whyImpossible(), and the target
        // may have appeared in the meantime.
        if (present(move.to) && !(QFileInfo(move.from).isDir() && isEmptyFolder(move.to))) {
            failure = QStringLiteral("%1 already exists").arg(move.to);
            break;
        }
        // Ends as a crash between two renames would: with 1, the first entry is moved, the next is
        // not, and the journal remains. A negative value never matches, so the move runs to its
        // end.
        if (renamed == stopAfterMoves)
            return {};
        if (::rename(native(move.from).constData(), native(move.to).constData()) != 0) {
            failure = renameError(move);
            break;
        }
        ++renamed;
    }
    // The renames must be durable before the journal goes; otherwise a crash could lose some of
    // them along with the record needed to resume.
    syncFoldersOf(moves);

    if (failure.isEmpty()) {
        finishJournal(journal);
        QDir().rmdir(old);
        qCInfo(lcApp, "Moved the app's files from %s to %s, %s and %s", qUtf8Printable(old),
               qUtf8Printable(target.data), qUtf8Printable(target.config), qUtf8Printable(target.covers));
        return target;
    }

    // Back to the old folder, as before the move began.
    QString rollbackFailure;
    // Goes by what is on disk rather than by the count of renames, so entries moved by an earlier
    // run are taken back too. A failure does not stop the loop; the first one is kept for the log.
    for (auto it = moves.crbegin(); it != moves.crend(); ++it) {
        if (present(it->from) || !present(it->to))
            continue;
        if (::rename(native(it->to).constData(), native(it->from).constData()) != 0 &&
            rollbackFailure.isEmpty())
            rollbackFailure = renameError({it->to, it->from});
    }
    // As on the way out, the renames back are made durable before the journal is removed.
    syncFoldersOf(moves);
    if (rollbackFailure.isEmpty()) {
        finishJournal(journal);
        qCWarning(lcApp, "Kept using %s for the app's files: %s", qUtf8Printable(old),
                  qUtf8Printable(failure));
    } else {
        // The journal stays: the next start tries again.
        qCWarning(lcApp, "Kept using %s for the app's files: %s; moving back failed too: %s",
                  qUtf8Printable(old), qUtf8Printable(failure), qUtf8Printable(rollbackFailure));
    }
    return oldPlaces;
}

Places current()
{
    // Read on each call, and when set, no move is attempted.
    const QString single = qEnvironmentVariable("TOMELY_DATA_DIR");
    if (!single.isEmpty())
        return oneFolder(single);
    // A static local is initialised once, even with several threads calling, so the move runs at
    // most once and the places stay the same while the process lives.
    static const Places settled = settle(oldFolder(), standardPlaces());
    return settled;
}

QString storePath()
{
    return current().data + QLatin1Char('/') + QLatin1String(StoreFile);
}

QString preferencesPath()
{
    return current().config + QLatin1Char('/') + QLatin1String(PreferencesFile);
}

QString coverFolder()
{
    return current().covers;
}

} // namespace AppFolders
