#pragma once

#include "assistant/booktool.h"
#include "assistant/chatprovider.h"

#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

class TMBook;

// The model behind one book's detail screen: the selected tool, the loading
// and alert flags, the typed question, the colour of the cover's border. It
// shows the answer stored on the book for the selected tool, runs a generation
// through the screen's ChatProvider, stores a finished answer on the book, and
// removes the book.
class BookDetailVM : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The book the screen shows; cleared when the record goes away.
    Q_PROPERTY(TMBook *book READ book WRITE setBook NOTIFY bookChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(QColor headerBackgroundColor READ headerBackgroundColor WRITE setHeaderBackgroundColor NOTIFY
                   headerBackgroundColorChanged)
    Q_PROPERTY(
        QString questionPrompt READ questionPrompt WRITE setQuestionPrompt NOTIFY questionPromptChanged)
    Q_PROPERTY(QString questionResponse READ questionResponse WRITE setQuestionResponse NOTIFY
                   questionResponseChanged)
    Q_PROPERTY(bool newQuestionAlertPresented READ newQuestionAlertPresented WRITE
                   setNewQuestionAlertPresented NOTIFY newQuestionAlertPresentedChanged)
    // BookTool values in menu order.
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(BookTool selectedTool READ selectedTool WRITE setSelectedTool NOTIFY selectedToolChanged)
    Q_PROPERTY(bool didFinishGeneratingContent READ didFinishGeneratingContent NOTIFY
                   didFinishGeneratingContentChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool inProgressAlertPresented READ inProgressAlertPresented WRITE setInProgressAlertPresented
                   NOTIFY inProgressAlertPresentedChanged)
    Q_PROPERTY(QString inProgressMessage READ inProgressMessage CONSTANT)
    Q_PROPERTY(bool deleteAlertPresented READ deleteAlertPresented WRITE setDeleteAlertPresented NOTIFY
                   deleteAlertPresentedChanged)
    Q_PROPERTY(QString toolMessage READ toolMessage NOTIFY toolMessageChanged)
    // The one-second timer that keeps the answer scrolled to its end while it
    // streams; it ticks through timerTicked().
    Q_PROPERTY(bool timerActive READ timerActive NOTIFY timerActiveChanged)

public:
    explicit BookDetailVM(QObject *parent = nullptr);
    ~BookDetailVM() override;

    TMBook *book() const { return m_book; }
    void setBook(TMBook *book);
    bool isExpanded() const;
    void setIsExpanded(bool expanded);
    QColor headerBackgroundColor() const { return m_headerBackgroundColor; }
    void setHeaderBackgroundColor(const QColor &color);
    QString questionPrompt() const { return m_questionPrompt; }
    void setQuestionPrompt(const QString &prompt);
    QString questionResponse() const { return m_questionResponse; }
    void setQuestionResponse(const QString &response);
    bool newQuestionAlertPresented() const { return m_newQuestionAlertPresented; }
    void setNewQuestionAlertPresented(bool presented);
    QVariantList tools() const;
    const QList<BookTool> &toolList() const { return BookTool::offerList(); }
    BookTool selectedTool() const { return m_selectedTool; }
    void setSelectedTool(const BookTool &tool);
    bool didFinishGeneratingContent() const { return m_didFinishGeneratingContent; }
    bool isLoading() const { return m_isLoading; }
    bool inProgressAlertPresented() const { return m_inProgressAlertPresented; }
    void setInProgressAlertPresented(bool presented);
    static QString inProgressMessage();
    bool deleteAlertPresented() const { return m_deleteAlertPresented; }
    void setDeleteAlertPresented(bool presented);
    QString toolMessage() const { return m_toolMessage; }
    bool timerActive() const { return m_timer.isActive(); }

    // The prompt for a tool kind and a book; Ask AI uses `questionPrompt`.
    Q_INVOKABLE QString makePrompt(BookToolTypes::BookToolType type, TMBook *book) const;
    // Shows the tool's stored answer (Ask AI: the last answer of this screen)
    // in the provider and the tool's description in `toolMessage`.
    Q_INVOKABLE void showStoredAnswer(TMBook *book, const BookTool &tool, ChatProvider *provider);
    // Runs one generation; it ends (through finishGenerating) when the
    // provider's stream has ended. Only a completed stream replaces the
    // tool's stored answer and counts as a success.
    Q_INVOKABLE void generateContent(const BookTool &tool, TMBook *book, ChatProvider *provider);
    Q_INVOKABLE void finishGenerating();
    // Stores the text as the tool's answer and saves; Ask AI stores nothing.
    Q_INVOKABLE void saveResponse(TMBook *book, const BookTool &tool, const QString &text);
    // Deletes the book and saves; after the save succeeded, calls `dismiss`
    // (a function) and emits bookRemoved().
    Q_INVOKABLE void removeBook(TMBook *book, const QJSValue &dismiss = QJSValue());
    void removeBook(TMBook *book, std::function<void()> dismiss);
    // Puts the plain-text form of a Markdown answer on the clipboard.
    Q_INVOKABLE void copyToClipboard(const QString &text);
    // Selects a tool unless a generation runs; then raises the in-progress
    // alert instead and returns false.
    Q_INVOKABLE bool chooseTool(const BookTool &tool);
    Q_INVOKABLE void stopTimer();

    // Markdown to plain text: the markup removed, one trailing line feed dropped.
    static QString plainText(const QString &markdown);

Q_SIGNALS:
    void bookChanged();
    void isExpandedChanged();
    void headerBackgroundColorChanged();
    void questionPromptChanged();
    void questionResponseChanged();
    void newQuestionAlertPresentedChanged();
    void selectedToolChanged();
    void didFinishGeneratingContentChanged();
    void isLoadingChanged();
    void inProgressAlertPresentedChanged();
    void deleteAlertPresentedChanged();
    void toolMessageChanged();
    void timerActiveChanged();
    void timerTicked();
    void bookRemoved();
    // A generation ended, however it ended.
    void generationEnded(ChatProvider::Outcome outcome);

private:
    void endGeneration(const BookTool &tool, TMBook *book, ChatProvider *provider,
                       ChatProvider::Outcome outcome);
    void setDidFinishGeneratingContent(bool finished);
    void setIsLoading(bool loading);
    void setToolMessage(const QString &message);
    void startTimer();

    QPointer<TMBook> m_book;
    QColor m_headerBackgroundColor;
    QString m_questionPrompt;
    QString m_questionResponse;
    bool m_newQuestionAlertPresented = false;
    BookTool m_selectedTool;
    bool m_didFinishGeneratingContent = false;
    bool m_isLoading = false;
    bool m_inProgressAlertPresented = false;
    bool m_deleteAlertPresented = false;
    QString m_toolMessage;
    QTimer m_timer;
    QMetaObject::Connection m_providerGone;
    QMetaObject::Connection m_bookGone;
    int m_generation = 0; // counts generations, so that a stale ending is ignored
};
