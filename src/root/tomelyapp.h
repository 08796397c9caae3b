#pragma once

#include <QStringList>
#include <memory>

class DesktopAppearance;
class PersistenceController;

// The app object. Constructing it prepares, in a fixed order, everything that
// must exist before the first screen.
class TomelyApp
{
    // Declared first: the store step below records itself here.
    QStringList m_steps;

public:
    TomelyApp();
    ~TomelyApp();

    PersistenceController &persistenceController;

    // The steps run, in order (for tests and diagnostics).
    const QStringList &startupSteps() const { return m_steps; }

private:
    static PersistenceController &takeStore(QStringList &steps);

    // Light or dark as the desktop says while the app runs, unless
    // TOMELY_APPEARANCE chose one.
    std::unique_ptr<DesktopAppearance> m_appearance;
};
