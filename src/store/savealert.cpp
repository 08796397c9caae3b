/*
 * Turns the outcome of the ObjectContext's saves into the texts and flags that QML binds to. A
 * changed save error arrives in onSaveErrorChanged(), which sets m_alertPresented and emits
 * changed(), and QML then reads the properties again. That flag is the only state held here: the
 * messages are built from the context on each call. tryAgain() and saveBeforeQuitting() go the
 * other way and start a save.
 */
#include "store/savealert.h"

#include "app/log.h"
#include "app/services.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

namespace {
QString titleOf(const TMBook *book)
{
    const QString title = book->title().value_or(QString());
    return title.isEmpty() ? SaveAlert::tr("Untitled") : title;
}
} // namespace

SaveAlert::SaveAlert(ObjectContext *context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    // A null context is allowed: there is then no error to hear of, and hasUnsavedChanges() stays
    // false.
    if (context)
        connect(context, &ObjectContext::saveErrorChanged, this, &SaveAlert::onSaveErrorChanged);
}

SaveAlert *SaveAlert::create(QQmlEngine *engine, QJSEngine *)
{
    return Services::forQml<SaveAlert>(engine);
}

void SaveAlert::setAlertPresented(bool presented)
{
    if (m_alertPresented == presented)
        return;
    m_alertPresented = presented;
    Q_EMIT changed();
}

bool SaveAlert::hasUnsavedChanges() const
{
    return m_context && m_context->saveError() && m_context->hasChanges();
}

void SaveAlert::onSaveErrorChanged()
{
    // True means that the context exists and its error holds a value, which the dereferences below
    // rely on.
    if (hasUnsavedChanges()) {
        qCWarning(lcStore, "%s",
                  qUtf8Printable(QStringLiteral("Unsaved: ") + m_context->saveError()->description +
                                 QStringLiteral(", ") + m_context->saveError()->details));
        m_alertPresented = true;
    } else {
        m_alertPresented = false;
    }
    // Emitted even when the flag keeps its value, because a different error changes the message
    // texts too.
    Q_EMIT changed();
}

QString SaveAlert::alertTitle() const
{
    return tr("Your Change Couldn’t Be Saved");
}

QString SaveAlert::whatIsUnsaved() const
{
    if (!m_context)
        return QString();
    const QList<TMBook *> &inserted = m_context->unsavedInserts();
    const QList<TMBook *> &updated = m_context->unsavedUpdates();
    const QList<TMBook *> &deleted = m_context->unsavedDeletes();
    const qsizetype count = inserted.size() + updated.size() + deleted.size();
    // One insert and two updates make 3 and get the plural text. Past this line there is exactly
    // one book, so if the first two lists are empty, it is in the third.
    if (count != 1)
        return tr("Changes to %n books couldn’t be saved.", nullptr, int(count));
    if (!inserted.isEmpty())
        return tr("The book “%1” couldn’t be added to the library.").arg(titleOf(inserted.first()));
    if (!updated.isEmpty())
        return tr("The changes to “%1” couldn’t be saved.").arg(titleOf(updated.first()));
    return tr("“%1” couldn’t be removed from the library.").arg(titleOf(deleted.first()));
}

QString SaveAlert::why() const
{
    const StoreResult &error = m_context ? m_context->saveError() : StoreResult();
    if (!error)
        return QString();
    switch (error->kind) {
    case StoreError::Kind::DiskFull:
        return tr("The disk is full.");
    case StoreError::Kind::Busy:
        return tr("Another program is using the library.");
    case StoreError::Kind::Unreadable:
        return tr("Tomely can’t write to the library’s file or folder.");
    default:
        return error->description;
    }
}

QString SaveAlert::alertMessage() const
{
    if (!hasUnsavedChanges())
        return QString();
    return whatIsUnsaved() + QLatin1Char(' ') + why() + QLatin1Char(' ') +
           tr("Tomely keeps the change and saves it with your next change, or when you try again.");
}

QString SaveAlert::quitTitle() const
{
    return tr("Quit Without Saving?");
}

QString SaveAlert::quitMessage() const
{
    if (!hasUnsavedChanges())
        return QString();
    return whatIsUnsaved() + QLatin1Char(' ') + why() + QLatin1Char(' ') +
           tr("If you quit now, the change is lost.");
}

void SaveAlert::tryAgain()
{
    if (!m_context)
        return;
    // Cleared before the save, so that a failure during it can raise the flag anew.
    m_alertPresented = false;
    Q_EMIT changed();
    // A failure comes back through saveErrorChanged and shows the alert again.
    if (const StoreResult error = m_context->save(); error && !m_alertPresented) {
        // Reached when the save failed but onSaveErrorChanged() did not raise the flag, for
        // instance because no signal came.
        m_alertPresented = true;
        Q_EMIT changed();
    }
}

bool SaveAlert::saveBeforeQuitting()
{
    if (!m_context || !m_context->hasChanges())
        return true;
    // The result is dropped because the answer below comes from the context's state after the
    // save.
    static_cast<void>(m_context->save());
    // A library that never opened saves nothing, and its screen says so.
    return !hasUnsavedChanges();
}
