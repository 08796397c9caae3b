#include "assistant/bookdetailvm.h"

#include "app/analytics.h"
#include "app/haptics.h"
#include "app/log.h"
#include "app/preferences.h"
#include "app/storereview.h"
#include "app/theme.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocument>

namespace {
// The kind of a tool, found by comparing it with the shared tool values; none
// for a tool that is none of them.
std::optional<BookToolType> kindOf(const BookTool &tool)
{
    for (BookToolType type : allBookToolTypes()) {
        if (tool == BookTool::shared(type))
            return type;
    }
    return std::nullopt;
}
} // namespace

BookDetailVM::BookDetailVM(QObject *parent)
    : QObject(parent)
    , m_headerBackgroundColor(Theme::shared()->placeholderColor())
    , m_selectedTool(BookTool::shared(BookToolType::Summary))
{
    connect(Preferences::shared(), &Preferences::isBookDetailExpandedChanged, this,
            &BookDetailVM::isExpandedChanged);
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BookDetailVM::timerTicked);
    m_timer.start();
}

BookDetailVM::~BookDetailVM() = default;

void BookDetailVM::setBook(TMBook *book)
{
    if (m_book == book)
        return;
    disconnect(m_bookGone);
    m_book = book;
    if (book)
        m_bookGone = connect(book, &QObject::destroyed, this, &BookDetailVM::bookChanged);
    Q_EMIT bookChanged();
}

bool BookDetailVM::isExpanded() const
{
    return Preferences::shared()->isBookDetailExpanded();
}

void BookDetailVM::setIsExpanded(bool expanded)
{
    if (expanded != isExpanded())
        Preferences::shared()->setIsBookDetailExpanded(expanded);
}

void BookDetailVM::setHeaderBackgroundColor(const QColor &color)
{
    if (m_headerBackgroundColor == color)
        return;
    m_headerBackgroundColor = color;
    Q_EMIT headerBackgroundColorChanged();
}

void BookDetailVM::setQuestionPrompt(const QString &prompt)
{
    if (m_questionPrompt == prompt)
        return;
    m_questionPrompt = prompt;
    Q_EMIT questionPromptChanged();
}

void BookDetailVM::setQuestionResponse(const QString &response)
{
    if (m_questionResponse == response)
        return;
    m_questionResponse = response;
    Q_EMIT questionResponseChanged();
}

void BookDetailVM::setNewQuestionAlertPresented(bool presented)
{
    if (m_newQuestionAlertPresented == presented)
        return;
    m_newQuestionAlertPresented = presented;
    Q_EMIT newQuestionAlertPresentedChanged();
}

QVariantList BookDetailVM::tools() const
{
    QVariantList list;
    for (const BookTool &tool : BookTool::offerList())
        list.append(QVariant::fromValue(tool));
    return list;
}

void BookDetailVM::setSelectedTool(const BookTool &tool)
{
    if (m_selectedTool == tool)
        return;
    m_selectedTool = tool;
    Q_EMIT selectedToolChanged();
}

void BookDetailVM::setDidFinishGeneratingContent(bool finished)
{
    if (m_didFinishGeneratingContent == finished)
        return;
    m_didFinishGeneratingContent = finished;
    Q_EMIT didFinishGeneratingContentChanged();
}

void BookDetailVM::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void BookDetailVM::setInProgressAlertPresented(bool presented)
{
    if (m_inProgressAlertPresented == presented)
        return;
    m_inProgressAlertPresented = presented;
    Q_EMIT inProgressAlertPresentedChanged();
}

QString BookDetailVM::inProgressMessage()
{
    return QStringLiteral("Tomely is still generating content. You can switch tools once this completes.");
}

void BookDetailVM::setDeleteAlertPresented(bool presented)
{
    if (m_deleteAlertPresented == presented)
        return;
    m_deleteAlertPresented = presented;
    Q_EMIT deleteAlertPresentedChanged();
}

void BookDetailVM::setToolMessage(const QString &message)
{
    if (m_toolMessage == message)
        return;
    m_toolMessage = message;
    Q_EMIT toolMessageChanged();
}

void BookDetailVM::startTimer()
{
    m_timer.start(); // a fresh one-second period
    Q_EMIT timerActiveChanged();
}

void BookDetailVM::stopTimer()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    Q_EMIT timerActiveChanged();
}

QString BookDetailVM::makePrompt(BookToolTypes::BookToolType type, TMBook *book) const
{
    return ::makePrompt(type, book, m_questionPrompt);
}

void BookDetailVM::showStoredAnswer(TMBook *book, const BookTool &tool, ChatProvider *provider)
{
    if (!provider)
        return;
    const std::optional<BookToolType> kind = kindOf(tool);
    if (!kind) {
        provider->setResponse(QString());
        setToolMessage(QString());
        return;
    }
    if (const std::optional<TMBook::Attribute> attribute = storedAttribute(*kind))
        provider->setResponse(book ? book->text(*attribute).value_or(QString()) : QString());
    else
        provider->setResponse(m_questionResponse); // Ask AI
    setToolMessage(toolDescription(*kind));
}

void BookDetailVM::generateContent(const BookTool &tool, TMBook *book, ChatProvider *provider)
{
    const int generation = ++m_generation;
    setDidFinishGeneratingContent(false);
    startTimer();
    setIsLoading(true);

    const QString prompt = makePrompt(tool.type, book);
    if (prompt.isEmpty() || !provider) {
        finishGenerating(); // no title: no request, nothing stored
        return;
    }

    // A provider that goes away mid-stream (its screen closed) ends the
    // generation as a cancellation.
    disconnect(m_providerGone);
    m_providerGone = connect(provider, &QObject::destroyed, this, [this, generation] {
        if (generation != m_generation)
            return;
        finishGenerating();
        Q_EMIT generationEnded(ChatProvider::Outcome::Cancelled);
    });

    QPointer<BookDetailVM> self(this);
    QPointer<TMBook> guardedBook(book);
    QPointer<ChatProvider> guardedProvider(provider);
    provider->streamResponse(
        prompt, [self, generation, tool, guardedBook, guardedProvider](ChatProvider::Outcome outcome) {
            if (self && generation == self->m_generation)
                self->endGeneration(tool, guardedBook, guardedProvider, outcome);
        });
}

void BookDetailVM::endGeneration(const BookTool &tool, TMBook *book, ChatProvider *provider,
                                 ChatProvider::Outcome outcome)
{
    disconnect(m_providerGone);
    if (provider && m_selectedTool == BookTool::shared(BookToolType::Chat))
        setQuestionResponse(provider->response());

    // Only a stream that completed replaces the stored answer and counts as a
    // success; after a cancellation or a failure the previous answer stays on
    // the book while the partial text stays on screen.
    if (outcome == ChatProvider::Outcome::Completed) {
        if (book && provider)
            saveResponse(book, tool, provider->response());
        AnalyticsClient::shared()->signal(QStringLiteral("generatedInsight"));
        requestReview();
        Haptics::notify(Haptics::Notification::Success);
    }
    finishGenerating();
    Q_EMIT generationEnded(outcome);
}

void BookDetailVM::finishGenerating()
{
    setIsLoading(false);
    stopTimer();
    setDidFinishGeneratingContent(true);
}

void BookDetailVM::saveResponse(TMBook *book, const BookTool &tool, const QString &text)
{
    if (!book)
        return;
    const std::optional<BookToolType> kind = kindOf(tool);
    const std::optional<TMBook::Attribute> attribute = kind ? storedAttribute(*kind) : std::nullopt;
    if (!attribute)
        return; // Ask AI answers live in memory only
    book->setText(*attribute, text);
    tomely::logLine(book->description());
    ObjectContext *context = book->context();
    if (!context)
        return;
    const QString raw = rawValue(*kind);
    context->save([raw](const StoreResult &result) {
        if (result)
            tomely::logLine(result->description);
        else
            tomely::logLine(QStringLiteral("✅ Updated ") + raw + QStringLiteral(" Reponse"));
    });
}

void BookDetailVM::removeBook(TMBook *book, const QJSValue &dismiss)
{
    removeBook(book, [dismiss]() mutable {
        if (dismiss.isCallable())
            dismiss.call();
    });
}

void BookDetailVM::removeBook(TMBook *book, std::function<void()> dismiss)
{
    if (!book || !book->context())
        return;
    ObjectContext *context = book->context();
    context->deleteBook(book);
    QPointer<BookDetailVM> self(this);
    context->save([self, dismiss = std::move(dismiss)](const StoreResult &result) {
        if (result) {
            tomely::logLine(result->description);
            return; // the screen stays open
        }
        tomely::logLine(QStringLiteral("✅ Deleted Book"));
        if (self)
            Q_EMIT self->bookRemoved();
        if (dismiss)
            dismiss();
    });
}

void BookDetailVM::copyToClipboard(const QString &text)
{
    Haptics::selection();
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(plainText(text));
}

bool BookDetailVM::chooseTool(const BookTool &tool)
{
    if (m_isLoading) {
        setInProgressAlertPresented(true);
        return false;
    }
    setSelectedTool(tool);
    return true;
}

QString BookDetailVM::plainText(const QString &markdown)
{
    QTextDocument document;
    // Raw HTML is shown as text: an unclosed tag must not swallow what follows.
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
    QString text = document.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter); // images have no text
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}
