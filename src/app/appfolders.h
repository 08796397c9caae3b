#pragma once

#include <QString>

// Where the app keeps its files: the library store in $XDG_DATA_HOME/Tomely,
// preferences.ini in $XDG_CONFIG_HOME/Tomely and the cover cache in
// $XDG_CACHE_HOME/Tomely/covers (~/.local/share, ~/.config and ~/.cache when
// a variable is unset). TOMELY_DATA_DIR puts everything in that one folder.
namespace AppFolders {

struct Places
{
    QString data;   // the library store
    QString config; // preferences.ini
    QString covers; // the cover cache
    bool operator==(const Places &) const = default;
};

// The places of this process. TOMELY_DATA_DIR is read at each call; without
// it the standard places are settled once, on the first call (see settle()),
// so whatever asks first (preferences, store, covers) finds the files moved.
Places current();
QString storePath();       // Tomely.sqlite in current().data
QString preferencesPath(); // preferences.ini in current().config
QString coverFolder();     // current().covers

// The standard places of this environment (XDG_* variables and HOME).
Places standardPlaces();
// The single folder that earlier versions kept everything in:
// $XDG_DATA_HOME/Tomely/Tomely.
QString oldFolder();

// Moves what the old folder holds (store with its -wal and -shm files,
// preferences, covers, set-aside stores) to the target places by renaming,
// so that no byte changes, or finishes such a move that a crash interrupted:
// the planned moves are written to a journal in target.data before the
// first rename, and the next call carries on from it. Returns the places to
// use: the target, or the old folder for everything when the move is
// impossible (another file system, a file already in the way, a folder that
// cannot be made); the reason is logged and nothing is moved then.
// `stopAfterMoves` (tests) stops after that many renames, as a crash would.
Places settle(const QString &oldFolder, const Places &target, int stopAfterMoves = -1);

// The name of the journal of an unfinished move, in the target data folder.
inline constexpr const char *JournalName = ".moving-old-folder.json";

} // namespace AppFolders
