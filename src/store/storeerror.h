#pragma once

#include <QString>
#include <optional>

// A failure of the library store: the text a person reads, plus details for
// the debug log.
struct StoreError
{
    QString description;
    QString details;
};

// Empty on success.
using StoreResult = std::optional<StoreError>;
