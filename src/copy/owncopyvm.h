#pragma once

#include "app/services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

class CopyJob;
class OwnCopies;

// The detail screen's part about the reader's own copy of the book:
// attaching it (with progress and Cancel), the switch "Use My Copy for
// Answers", the chapter the reader has read up to, and the quotation marks
// of the answer shown (computed each time an answer is shown, never stored).
class OwnCopyVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString bookID READ bookID WRITE setBookID NOTIFY bookIDChanged)
    Q_PROPERTY(QString answer READ answer WRITE setAnswer NOTIFY answerChanged)
    Q_PROPERTY(bool attached READ isAttached NOTIFY copyChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY copyChanged)
    Q_PROPERTY(QStringList chapterTitles READ chapterTitles NOTIFY copyChanged)
    // The chapter picker's entries: "The End" (nothing chosen), then each chapter.
    Q_PROPERTY(QStringList chapterChoices READ chapterChoices NOTIFY copyChanged)
    Q_PROPERTY(bool grounding READ grounding WRITE setGrounding NOTIFY copyChanged)
    // 1-based; 0 when the reader chose none.
    Q_PROPERTY(int readUpTo READ readUpTo WRITE setReadUpTo NOTIFY copyChanged)
    Q_PROPERTY(QString readUpToChip READ readUpToChip NOTIFY copyChanged)
    Q_PROPERTY(bool attaching READ isAttaching NOTIFY attachingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    // The quotations of the answer: {quote, found, chapter, chapterTitle,
    // position, mark}.
    Q_PROPERTY(QVariantList quotations READ quotations NOTIFY quotationsChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY quotationsChanged)

public:
    explicit OwnCopyVM(QObject *parent = nullptr);
    OwnCopyVM(const Services &services, QObject *parent = nullptr);
    ~OwnCopyVM() override;

    QString bookID() const { return m_bookID; }
    void setBookID(const QString &id);
    QString answer() const { return m_answer; }
    void setAnswer(const QString &answer);
    bool isAttached() const { return m_attached; }
    QString fileName() const { return m_fileName; }
    QStringList chapterTitles() const { return m_chapterTitles; }
    QStringList chapterChoices() const;
    bool grounding() const { return m_grounding; }
    void setGrounding(bool on);
    int readUpTo() const { return m_readUpTo; }
    void setReadUpTo(int chapter);
    QString readUpToChip() const;
    bool isAttaching() const;
    double progress() const { return m_progress; }
    QString failure() const { return m_failure; }
    QVariantList quotations() const { return m_quotations; }
    QString summary() const;

    // `file` is a local file URL (from the file dialog) or a path.
    Q_INVOKABLE void attach(const QUrl &file);
    Q_INVOKABLE void cancelAttach();
    Q_INVOKABLE void detach();
    // The passage at `position` with the two around it on each side:
    // {text, chapter, chapterTitle, current}.
    Q_INVOKABLE QVariantList passage(int position) const;
    Q_INVOKABLE QString chapterLabel(int chapter) const;

Q_SIGNALS:
    void bookIDChanged();
    void answerChanged();
    void copyChanged();
    void attachingChanged();
    void progressChanged();
    void failureChanged();
    void quotationsChanged();

private:
    void useServices(const Services *services) override;
    void reload();
    void recheck();
    void setFailure(const QString &failure);

    QPointer<OwnCopies> m_copies;
    QString m_bookID;
    QString m_answer;
    bool m_attached = false;
    QString m_fileName;
    QStringList m_chapterTitles;
    bool m_grounding = false;
    int m_readUpTo = 0;
    double m_progress = 0;
    QString m_failure;
    QVariantList m_quotations;
    int m_found = 0;
    std::unique_ptr<CopyJob> m_job;
};
