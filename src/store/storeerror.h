#pragma once

#include <QString>
#include <optional>

// A failure of the library store: the text a person reads, plus details for
// the debug log.
struct StoreError
{
    // Why a store could not be opened, as far as the library screen tells.
    enum class Kind { Other, Damaged, NewerVersion, Unreadable, DiskFull };

    QString description;
    QString details;
    Kind kind = Kind::Other;
};

// Empty on success.
using StoreResult = std::optional<StoreError>;
