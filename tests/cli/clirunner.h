#pragma once

#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

// The real `tomely` program run as a child on a data folder, without a
// display (no DISPLAY, and a platform that would need one): a command that
// touched the window system would fail. The test's event loop keeps running
// while the child works, so the test's fake servers can answer it.
struct CliRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline QProcessEnvironment cliEnvironment(const QString &dataDir, const QUrl &catalogue, const QUrl &proxy)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("TOMELY_DATA_DIR"), dataDir);
    // Where the default folders would be, should a run ignore the data
    // folder: beside it, never the home of whoever runs the tests.
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), dataDir + QStringLiteral("/home-") + QString::fromLatin1(name));
    env.insert(QStringLiteral("TOMELY_CATALOGUE_URL"), catalogue.toString());
    env.insert(QStringLiteral("TOMELY_PROXY_URL"), proxy.toString());
    env.insert(QStringLiteral("TOMELY_SYNC_URL"), QString());
    return env;
}

inline CliRun runCli(const QProcessEnvironment &env, const QStringList &arguments, int timeoutMs = 60'000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(TOMELY_APP_PATH), arguments);
    CliRun run;
    if (!process.waitForStarted(10'000) || (finished.isEmpty() && !finished.wait(timeoutMs))) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
