#pragma once

#include <QString>
#include <optional>

// A failure of the library store: the text a person reads, plus details for
// the debug log.
struct StoreError
{
    // Why a store could not be opened or written, as far as the screens
    // tell: Busy is another program holding the library's write lock longer
    // than a save waits.
    enum class Kind { Other, Damaged, NewerVersion, Unreadable, DiskFull, Busy };

    QString description;
    QString details;
    Kind kind = Kind::Other;
};

// Empty on success.
using StoreResult = std::optional<StoreError>;
