#include "assistant/bookdetailvm.h"

#include "app/analytics.h"
#include "app/coverdiskcache.h"
#include "app/coverloader.h"
#include "app/dateutils.h"
#include "app/haptics.h"
#include "app/imageutils.h"
#include "app/preferences.h"
#include "app/services.h"
#include "app/sharing.h"
#include "app/storereview.h"
#include "app/theme.h"
#include "assistant/markdown.h"
#include "assistant/speechmanager.h"
#include "store/tmbook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QRegularExpression>
#include <algorithm>
#include <memory>

BookDetailVM::BookDetailVM(const Services &services, QObject *parent)
    : BookDetailVM(parent)
{
    useServices(&services);
}

void BookDetailVM::useServices(const Services *services)
{
    m_theme = services ? services->get<Theme>() : nullptr;
    m_preferences = services ? services->get<Preferences>() : nullptr;
    m_haptics = services ? services->get<Haptics>() : nullptr;
    m_storeReview = services ? services->get<StoreReview>() : nullptr;
    m_sharing = services ? services->get<Sharing>() : nullptr;
    m_analytics = services ? services->get<AnalyticsClient>() : nullptr;
    m_covers = services ? services->get<CoverLoader>() : nullptr;
    if (!m_theme || !m_preferences || !m_analytics || !m_covers) {
        qCritical("The book detail model has no theme, preferences, analytics or cover loader.");
        return;
    }
    m_headerBackgroundColor = m_theme->placeholderColor();
    connect(m_preferences, &Preferences::isBookDetailExpandedChanged, this, &BookDetailVM::isExpandedChanged);
}

BookDetailVM::BookDetailVM(QObject *parent)
    : QObject(parent)
    , m_selectedTool(BookTool::shared(BookToolType::Summary))
{
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BookDetailVM::timerTicked);
    m_timer.start();

    connect(this, &BookDetailVM::bookChanged, this, &BookDetailVM::bookTextsChanged);
    connect(this, &BookDetailVM::bookChanged, this, &BookDetailVM::navigationTitleChanged);
    connect(this, &BookDetailVM::isExpandedChanged, this, &BookDetailVM::navigationTitleChanged);
    connect(this, &BookDetailVM::selectedToolChanged, this, &BookDetailVM::showSelectedAnswer);
    connect(this, &BookDetailVM::isLoadingChanged, this, &BookDetailVM::updateSources);
    for (auto changed : {&BookDetailVM::isLoadingChanged, &BookDetailVM::selectedToolChanged,
                         &BookDetailVM::questionPromptChanged,
                         &BookDetailVM::newQuestionAlertPresentedChanged, &BookDetailVM::chatProviderChanged})
        connect(this, changed, this, &BookDetailVM::updatePanel);
}

BookDetailVM::~BookDetailVM() = default;

void BookDetailVM::setBook(TMBook *book)
{
    if (m_book == book)
        return;
    disconnect(m_bookGone);
    disconnect(m_bookEdited);
    m_book = book;
    if (book) {
        m_bookGone = connect(book, &QObject::destroyed, this, &BookDetailVM::bookChanged);
        m_bookEdited = connect(book, &TMBook::changed, this, [this] {
            Q_EMIT bookTextsChanged();
            Q_EMIT navigationTitleChanged();
            // An answer stored meanwhile by sync or the command line replaces
            // the shown one, unless one is being generated or carries a notice.
            if (!m_isLoading && m_notice == AnswerNotice::NoNotice && m_provider &&
                m_provider->response() !=
                    AnswerService::storedAnswer(m_book, m_selectedTool, m_questionResponse))
                showSelectedAnswer();
        });
    }
    Q_EMIT bookChanged();
}

bool BookDetailVM::isExpanded() const
{
    return m_preferences && m_preferences->isBookDetailExpanded();
}

void BookDetailVM::setIsExpanded(bool expanded)
{
    if (m_preferences && expanded != isExpanded())
        m_preferences->setIsBookDetailExpanded(expanded);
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
    return tr("Tomely is still generating content. You can switch tools once this completes.");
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
    setAnswerNotice(AnswerNotice::NoNotice);
    const std::optional<BookToolType> kind = AnswerService::kindOf(tool);
    provider->setResponse(AnswerService::storedAnswer(book, tool, m_questionResponse));
    setToolMessage(kind ? toolDescription(*kind) : QString());
}

AnswerService &BookDetailVM::answers()
{
    // Made once the services are known (QML hands them over in classBegin).
    if (!m_answers) {
        m_answers = new AnswerService(m_analytics, m_haptics, m_storeReview, this);
        connect(m_answers, &AnswerService::generationEnded, this, &BookDetailVM::endGeneration);
    }
    return *m_answers;
}

void BookDetailVM::generateContent(const BookTool &tool, TMBook *book, ChatProvider *provider)
{
    setDidFinishGeneratingContent(false);
    setAnswerNotice(AnswerNotice::NoNotice);
    startTimer();
    setIsLoading(true);
    if (!answers().generate(tool, book, provider, m_questionPrompt))
        finishGenerating(); // no title: no request, nothing stored
}

void BookDetailVM::endGeneration(ChatProvider::Outcome outcome, AnswerService::Ending ending)
{
    ChatProvider *provider = m_answers->provider();
    const BookTool tool = m_answers->tool();
    const bool chat = m_selectedTool == BookTool::shared(BookToolType::Chat);
    switch (ending) {
    case AnswerService::Ending::Answered:
    case AnswerService::Ending::LengthLimit:
        if (provider && chat) {
            setQuestionResponse(provider->response());
            m_answeredQuestion = m_questionPrompt;
        }
        if (ending == AnswerService::Ending::LengthLimit)
            setAnswerNotice(AnswerNotice::LengthLimit);
        break;
    case AnswerService::Ending::Cut:
        // The screen never shows less than the saved answer without saying so.
        if (provider && m_selectedTool == tool)
            setAnswerNotice(AnswerNotice::Stopped);
        break;
    case AnswerService::Ending::Empty:
        if (provider && m_selectedTool == tool) {
            if (chat)
                setQuestionPrompt(m_answeredQuestion);
            showStoredAnswer(m_answers->book(), tool, provider);
        }
        break;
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
    answers().saveAnswer(book, tool, text);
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
    QPointer<BookDetailVM> self(this);
    answers().removeBook(book, [self, dismiss = std::move(dismiss)] {
        if (self)
            Q_EMIT self->bookRemoved();
        if (dismiss)
            dismiss();
    });
}

void BookDetailVM::copyToClipboard(const QString &text)
{
    Haptics::selection(m_haptics);
    if (m_sharing)
        m_sharing->copy(Markdown::toPlainText(text));
}

// --- The screen: its provider and speech reader ----------------------------

void BookDetailVM::setChatProvider(ChatProvider *provider)
{
    if (m_provider == provider)
        return;
    if (m_provider)
        m_provider->disconnect(this);
    m_provider = provider;
    if (provider) {
        connect(provider, &ChatProvider::responseChanged, this, &BookDetailVM::updatePanel);
        connect(provider, &QObject::destroyed, this, &BookDetailVM::updatePanel);
        connect(provider, &ChatProvider::responseChanged, this, &BookDetailVM::updateSources);
        connect(provider, &ChatProvider::sourcesChanged, this, &BookDetailVM::updateSources);
        connect(provider, &QObject::destroyed, this, &BookDetailVM::updateSources);
    }
    Q_EMIT chatProviderChanged();
    updateSources();
}

void BookDetailVM::setSpeechManager(SpeechManager *speech)
{
    if (m_speech == speech)
        return;
    m_speech = speech;
    Q_EMIT speechManagerChanged();
}

void BookDetailVM::showSelectedAnswer()
{
    if (m_provider)
        showStoredAnswer(m_book, m_selectedTool, m_provider);
}

// --- The book's texts --------------------------------------------------------

QString BookDetailVM::bookTitle() const
{
    const std::optional<QString> title = m_book ? m_book->title() : std::nullopt;
    return title && !title->isEmpty() ? *title : tr("Untitled");
}

QString BookDetailVM::byline() const
{
    const std::optional<QString> author = m_book ? m_book->author() : std::nullopt;
    const QString date = m_book ? m_book->releaseDate().value_or(QString()) : QString();
    const int year = isoDate(date).toLocalTime().date().year();
    return (author ? *author : tr("NA")) + QStringLiteral(", ") + QString::number(year);
}

QString BookDetailVM::coverImageUrl() const
{
    const std::optional<QString> cover = m_book ? m_book->coverURL() : std::nullopt;
    return cover ? Covers::sized(*cover, 1200) : QString();
}

QString BookDetailVM::deleteAlertTitle() const
{
    const std::optional<QString> title = m_book ? m_book->title() : std::nullopt;
    return tr("Remove %1?").arg(title && !title->isEmpty() ? *title : tr("Book"));
}

QString BookDetailVM::storeURL() const
{
    return m_book ? m_book->storeURL().value_or(QString()) : QString();
}

bool BookDetailVM::canViewInStore() const
{
    // The address comes from the catalogue: only a web page is opened (a
    // store-app link as its page on the store's web site).
    return Sharing::webForm(storeURL()).isValid();
}

QString BookDetailVM::navigationTitle() const
{
    if (!isExpanded() || !m_book)
        return QString();
    return m_book->title().value_or(QString());
}

// --- The answer panel --------------------------------------------------------

BookDetailVM::Panel BookDetailVM::computePanel() const
{
    Panel p;
    p.answerShown = m_provider && !m_provider->response().isEmpty();
    p.chatSelected = m_selectedTool == BookTool::shared(BookToolType::Chat);
    p.answerArea = p.answerShown ? AnswerArea::Answer
                   : m_isLoading ? AnswerArea::Progress
                                 : AnswerArea::Description;
    p.showsQuestionLine =
        p.answerShown && p.chatSelected && !m_questionPrompt.isEmpty() && !m_newQuestionAlertPresented;
    p.showsAnswerActions = p.answerShown && !m_isLoading;
    if (!p.answerShown)
        p.actionArea = ActionArea::Generate;
    else if (p.chatSelected && !m_isLoading)
        p.actionArea = ActionArea::NewQuestion;
    else
        p.actionArea = ActionArea::None;
    return p;
}

void BookDetailVM::updatePanel()
{
    const Panel panel = computePanel();
    if (panel == m_panel)
        return;
    m_panel = panel;
    Q_EMIT panelChanged();
}

bool BookDetailVM::answerShown() const
{
    return m_panel.answerShown;
}

bool BookDetailVM::chatSelected() const
{
    return m_panel.chatSelected;
}

BookDetailVM::AnswerArea BookDetailVM::answerArea() const
{
    return m_panel.answerArea;
}

bool BookDetailVM::showsQuestionLine() const
{
    return m_panel.showsQuestionLine;
}

bool BookDetailVM::showsAnswerActions() const
{
    return m_panel.showsAnswerActions;
}

BookDetailVM::ActionArea BookDetailVM::actionArea() const
{
    return m_panel.actionArea;
}

QString BookDetailVM::generateTitle() const
{
    return m_panel.chatSelected ? tr("Ask AI") : tr("Generate");
}

// --- The screen's operations -------------------------------------------------

void BookDetailVM::appeared()
{
    showSelectedAnswer();
    if (!m_isLoading)
        stopTimer();
}

void BookDetailVM::disappeared()
{
    cancelGeneration();
    stopSpeech();
}

void BookDetailVM::startGeneration()
{
    // One generation at a time: a second one would mix two answers.
    if (m_isLoading || !m_provider)
        return;
    m_provider->setResponse(QString());
    generateContent(m_selectedTool, m_book, m_provider);
}

bool BookDetailVM::selectTool(const BookTool &tool)
{
    if (m_isLoading) {
        setInProgressAlertPresented(true);
        Haptics::notify(m_haptics, Haptics::Notification::Warning);
        return false;
    }
    setSelectedTool(tool);
    stopSpeech();
    Haptics::selection(m_haptics);
    return true;
}

void BookDetailVM::generateTapped()
{
    Haptics::selection(m_haptics);
    if (m_isLoading)
        cancelGeneration();
    else if (m_selectedTool == BookTool::shared(BookToolType::Chat))
        askNewQuestion();
    else
        startGeneration();
}

void BookDetailVM::askNewQuestion()
{
    setQuestionPrompt(QString());
    setNewQuestionAlertPresented(true);
}

void BookDetailVM::cancelQuestion()
{
    setQuestionPrompt(QString());
}

void BookDetailVM::cancelGeneration()
{
    if (m_answers)
        m_answers->cancel();
}

void BookDetailVM::copyAnswer()
{
    copyToClipboard(m_provider ? m_provider->response() : QString());
}

void BookDetailVM::regenerate()
{
    Haptics::selection(m_haptics);
    startGeneration();
}

void BookDetailVM::toggleSpeech()
{
    if (!m_speech)
        return;
    Haptics::selection(m_haptics);
    if (m_speech->isSpeaking())
        stopSpeech();
    else
        m_speech->speak(answerPlainText());
}

void BookDetailVM::stopSpeech()
{
    if (m_speech)
        m_speech->stop();
}

void BookDetailVM::toggleExpanded()
{
    setIsExpanded(!isExpanded());
}

QString BookDetailVM::answerPlainText() const
{
    return m_provider ? Markdown::toPlainText(m_provider->response()) : QString();
}

void BookDetailVM::removeShownBook(const QJSValue &dismiss)
{
    removeBook(m_book, dismiss);
}

void BookDetailVM::coverLoaded(const QString &address)
{
    // The cover has just been downloaded or read from the disk cache; a small
    // decode of the cached file is enough for its average colour.
    std::optional<QColor> average;
    if (CoverDiskCache *cache = m_covers ? m_covers->diskCache() : nullptr) {
        if (std::unique_ptr<QIODevice> data{cache->data(QUrl(address))}) {
            QImageReader reader(data.get());
            const QSize size = reader.size();
            if (size.isValid() && size.width() > 64)
                reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
            // Decoding happens here, on the GUI thread: never for a huge picture.
            if (size.isValid() && qint64(size.width()) * size.height() <= CoverLoader::MaxDecodedPixels)
                average = averageColor(reader.read());
        }
    }
    setHeaderBackgroundColor(average ? *average
                                     : (m_theme ? m_theme->secondaryGroupedBackgroundColor() : QColor()));
}

// --- Notices and sources -----------------------------------------------------

void BookDetailVM::setAnswerNotice(AnswerNotice notice)
{
    if (m_notice == notice)
        return;
    m_notice = notice;
    Q_EMIT answerNoticeChanged();
}

QString BookDetailVM::answerNoticeText() const
{
    switch (m_notice) {
    case AnswerNotice::NoNotice:
        return QString();
    case AnswerNotice::Stopped:
        // Only promise a kept answer when there is one.
        return canShowSavedAnswer() ? tr("Stopped before the end. Your saved answer is kept.")
                                    : tr("Stopped before the end.");
    case AnswerNotice::LengthLimit:
        return tr("This answer stopped at the length limit.");
    }
    return QString();
}

bool BookDetailVM::canShowSavedAnswer() const
{
    return m_notice == AnswerNotice::Stopped &&
           !AnswerService::storedAnswer(m_book, m_selectedTool, m_questionResponse).isEmpty();
}

void BookDetailVM::showSavedAnswer()
{
    if (!canShowSavedAnswer())
        return;
    if (m_selectedTool == BookTool::shared(BookToolType::Chat))
        setQuestionPrompt(m_answeredQuestion);
    showSelectedAnswer();
}

QList<AnswerSource> BookDetailVM::webLinks(const QString &markdown)
{
    // [text](address "title"), and <address> autolinks; "![" is an image.
    static const QRegularExpression link(
        QStringLiteral(R"((!?)\[([^\]\n]*)\]\(\s*<?(https?://[^\s)>]+)>?[^)\n]*\)|<(https?://[^>\s]+)>)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<AnswerSource> links;
    for (auto it = link.globalMatch(markdown); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1) == QLatin1String("!"))
            continue;
        const QString url = match.captured(3).isEmpty() ? match.captured(4) : match.captured(3);
        if (std::any_of(links.cbegin(), links.cend(), [&url](const AnswerSource &s) { return s.url == url; }))
            continue;
        QString title = match.captured(2);
        title.remove(QRegularExpression(QStringLiteral("[*_`]")));
        links.append(AnswerSource{url, title.trimmed()});
    }
    return links;
}

void BookDetailVM::updateSources()
{
    QList<AnswerSource> list = m_provider ? m_provider->sourceList() : QList<AnswerSource>();
    // The text's own links are read once the answer stands still, not for
    // every streamed piece.
    if (m_provider && !m_isLoading) {
        for (const AnswerSource &link : webLinks(m_provider->response())) {
            if (std::none_of(list.cbegin(), list.cend(),
                             [&link](const AnswerSource &s) { return s.url == link.url; }))
                list.append(link);
        }
    }
    QVariantList sources;
    for (const AnswerSource &source : std::as_const(list)) {
        if (!Sharing::isWebLink(source.url))
            continue;
        const QString title = source.title.isEmpty() ? QUrl(source.url).host() : source.title;
        sources.append(QVariantMap{{QStringLiteral("url"), source.url}, {QStringLiteral("title"), title}});
    }
    if (sources == m_sources)
        return;
    m_sources = sources;
    Q_EMIT answerSourcesChanged();
}
