#pragma once

#include "app/services.h"
#include "transfer/csvimportjob.h"
#include "transfer/importplanner.h"
#include "transfer/libraryexport.h"
#include "transfer/libraryrestore.h"
#include "transfer/transfersupport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ObjectContext;
class PersistenceController;

// The library's import, export and restore sheet: offers one of them (its
// mode, with the sheet's texts for it) and runs it with its progress, a
// Cancel, and a summary at the end. An import's file is read on a worker
// thread; everything else runs on the GUI thread, in steps. A file that is
// refused changes nothing and errorMessage says why.
class TransferVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // What the sheet offers, and runs while busy.
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    // The sheet's texts for its mode.
    Q_PROPERTY(QString title READ title NOTIFY modeChanged)
    Q_PROPERTY(QString introText READ introText NOTIFY modeChanged)
    Q_PROPERTY(QString workingText READ workingText NOTIFY modeChanged)
    Q_PROPERTY(QString chooseText READ chooseText NOTIFY modeChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY modeChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY modeChanged)
    // True when the mode asks for a folder (export) rather than a file.
    Q_PROPERTY(bool choosesFolder READ choosesFolder NOTIFY modeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    // Books done so far of all; the total is 0 while it is not known.
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY stateChanged)
    // One map per line of the summary: "label" and "value".
    Q_PROPERTY(QVariantList summaryRows READ summaryRows NOTIFY stateChanged)
    // A sentence under the summary (where the files went, what a Cancel kept).
    Q_PROPERTY(QString summaryNote READ summaryNote NOTIFY stateChanged)
    // The whole summary as text, for screen readers.
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY stateChanged)
    // Where the file dialogs start: the downloads folder for a file to read,
    // the documents folder to export into (the home folder without them).
    Q_PROPERTY(QUrl readFolder READ readFolder CONSTANT)
    Q_PROPERTY(QUrl exportFolder READ exportFolder CONSTANT)
    // The least time between two catalogue searches of an import.
    Q_PROPERTY(
        int lookupIntervalMs READ lookupIntervalMs WRITE setLookupIntervalMs NOTIFY lookupIntervalMsChanged)

public:
    enum Mode { Import, Export, Restore };
    Q_ENUM(Mode)

    // Made by QML: the store and the transfer support come from the
    // engine's services (see classBegin).
    explicit TransferVM(QObject *parent = nullptr);
    explicit TransferVM(const Services &services, QObject *parent = nullptr);
    ~TransferVM() override;

    Mode mode() const { return m_mode; }
    // Not while busy.
    void setMode(Mode mode);
    QString title() const;
    QString introText() const;
    QString workingText() const;
    QString chooseText() const;
    QString dialogTitle() const;
    QStringList nameFilters() const;
    bool choosesFolder() const { return m_mode == Export; }
    bool busy() const { return m_busy; }
    bool hasSummary() const { return !m_summaryTitle.isEmpty(); }
    QString errorMessage() const { return m_errorMessage; }
    int progress() const { return m_progress; }
    int total() const { return m_total; }
    QString progressText() const;
    QString summaryTitle() const { return m_summaryTitle; }
    QVariantList summaryRows() const { return m_summaryRows; }
    QString summaryNote() const { return m_summaryNote; }
    QString summaryText() const;
    int lookupIntervalMs() const { return m_lookupIntervalMs; }
    void setLookupIntervalMs(int ms);
    static QUrl readFolder();
    static QUrl exportFolder();

    // What the last import or restore did (valid once it has a summary).
    const ImportSummary &importSummary() const { return m_importSummary; }
    const RestoreSummary &restoreSummary() const { return m_restoreSummary; }
    // The files the last export made.
    QString exportedFolder() const { return m_exportedFolder; }
    QString exportedBackup() const { return m_exportedBackup; }

    // Each returns false, with errorMessage set and nothing changed, when
    // the operation cannot begin (another one runs, the file is refused).
    // Runs the mode's operation on a chosen file or folder.
    Q_INVOKABLE bool run(const QUrl &url);
    // Reads a Goodreads or StoryGraph CSV export and adds its books.
    Q_INVOKABLE bool importFile(const QUrl &file);
    // Writes a folder of Markdown files and a backup file into `folder`.
    Q_INVOKABLE bool exportTo(const QUrl &folder);
    // Merges a backup file into the library.
    Q_INVOKABLE bool restoreFrom(const QUrl &file);
    // Stops the running operation; what it did so far stays.
    Q_INVOKABLE void cancel();
    // Back to the start: no summary, no message (not while busy).
    Q_INVOKABLE void reset();

    // The file name an export gives its backup and folder in `folder` on
    // `date`: "Tomely Library 2027-01-04", numbered when either is taken.
    static QString exportBaseName(const QString &folder, const QDate &date);

Q_SIGNALS:
    void stateChanged();
    void modeChanged();
    void progressChanged();
    void lookupIntervalMsChanged();
    // The operation ended: its summary or its error is set.
    void finished();

private:
    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        PersistenceController *store = nullptr;
        TransferSupport support;
    };
    void useServices(const Services *services) override;
    void start();
    bool begin(Mode mode);
    bool refuse(const QString &message);
    void setProgress(int progress, int total);
    void endWith(const QString &title, const QVariantList &rows, const QString &note,
                 const QString &error = {});
    void onFileRead();
    void onImportFinished(const ImportSummary &summary);
    void exportStep();
    void endExport(const QString &error = {});
    void runRestore(const QString &path);

    Uses m_uses;
    ObjectContext *m_context = nullptr;
    std::unique_ptr<CsvImportJob> m_reading;
    std::unique_ptr<ImportPlanner> m_planner;
    int m_lookupIntervalMs = ImportPlanner::DefaultLookupIntervalMs;

    Mode m_mode = Import;
    bool m_busy = false;
    bool m_cancelled = false;
    int m_progress = 0;
    int m_total = 0;
    QString m_errorMessage;
    QString m_summaryTitle;
    QVariantList m_summaryRows;
    QString m_summaryNote;
    quint64 m_generation = 0; // steps of an ended operation do nothing

    ImportSummary m_importSummary;
    RestoreSummary m_restoreSummary;

    // The export under way.
    QList<QPointer<TMBook>> m_exportBooks;
    std::unique_ptr<MarkdownExport::FolderWriter> m_writer;
    QString m_exportParent;
    QString m_exportedFolder;
    QString m_exportedBackup;
    QStringList m_exportFailures;
};
