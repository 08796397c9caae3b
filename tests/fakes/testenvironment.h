#pragma once

#include "app/haptics.h"
#include "app/storereview.h"
#include "fakes/logcapture.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Records every haptic that the rule lets through.
class RecordingHaptics
{
public:
    RecordingHaptics();
    ~RecordingHaptics();
    QList<HapticGenerator::Kind> fired;
    int generatorsMade = 0;

private:
    Haptics::Factory m_previous;
};

// Records review requests; the window check is forced on.
class RecordingStoreReview : public StoreReview
{
public:
    RecordingStoreReview();
    ~RecordingStoreReview() override;
    void requestReviewInActiveWindow() override { ++requests; }
    int requests = 0;

private:
    StoreReview *m_previous;
};

// A fresh data folder for one test: preferences and the library store live in
// a temporary folder, the shared store is set up anew on first use, and the
// haptics, store review and log are recorded.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString dataDir() const { return m_dir.path(); }
    QString storePath() const { return m_dir.path() + QStringLiteral("/Tomely.sqlite"); }

    RecordingHaptics haptics;
    RecordingStoreReview review;
    LogCapture log;

private:
    QTemporaryDir m_dir;
    QByteArray m_previousDataDir;
};
