#include "app/schemehandlers.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

void XdgSchemeHandlers::queryHandler(const QString &scheme, QObject *context, Completion completion)
{
    // A scheme is letters, digits, "+", "-" and "."; nothing else reaches the
    // command line.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    if (!valid.match(scheme).hasMatch()) {
        QTimer::singleShot(0, context, [completion] { completion(false); });
        return;
    }

    auto *process = new QProcess(context);
    auto done = std::make_shared<bool>(false);
    // The process goes with `context`; ending it then reports to nobody
    // (the pointer is cleared before the context's children are deleted).
    QPointer<QObject> guard(context);
    auto finish = [process, done, guard, completion](bool hasHandler) {
        if (*done || !guard)
            return;
        *done = true;
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            // Reaped when it ends; the object goes with it.
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        } else {
            process->deleteLater();
        }
        completion(hasHandler);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish](int code, QProcess::ExitStatus status) {
                         const bool found = status == QProcess::NormalExit && code == 0 &&
                                            !process->readAllStandardOutput().trimmed().isEmpty();
                         finish(found);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    QTimer::singleShot(TimeoutMs, process, [finish] { finish(false); });
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                QStringLiteral("x-scheme-handler/") + scheme});
}
