#include "app/accessibledialog.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>

void AccessibleDialog::setPopup(QObject *popup)
{
    if (m_popup == popup)
        return;
    if (m_popup)
        disconnect(m_popup, nullptr, this, nullptr);
    m_popup = popup;
    // The item shown for the popup is the parent of its content, which a
    // popup may replace; it is named again whenever the popup shows.
    if (m_popup) {
        const QMetaObject *meta = m_popup->metaObject();
        const QMetaMethod again = metaObject()->method(metaObject()->indexOfSignal("changed()"));
        for (const char *signal : {"contentItemChanged()", "aboutToShow()", "opened()"}) {
            const int index = meta->indexOfSignal(signal);
            if (index >= 0)
                connect(m_popup, meta->method(index), this, again);
        }
    }
    Q_EMIT changed();
}

void AccessibleDialog::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT changed();
}

void AccessibleDialog::setDescription(const QString &description)
{
    if (m_description == description)
        return;
    m_description = description;
    Q_EMIT changed();
}

void AccessibleDialog::setRole(int role)
{
    if (m_role == role)
        return;
    m_role = role;
    Q_EMIT changed();
}

void AccessibleDialog::componentComplete()
{
    connect(this, &AccessibleDialog::changed, this, &AccessibleDialog::apply);
    apply();
}

QQuickItem *AccessibleDialog::target() const
{
    if (!m_popup)
        return nullptr;
    auto *content = m_popup->property("contentItem").value<QQuickItem *>();
    return content ? content->parentItem() : nullptr;
}

void AccessibleDialog::apply()
{
    QQuickItem *item = target();
    if (!item)
        return;
    QQmlContext *context = qmlContext(this);
    QQmlProperty(item, QStringLiteral("Accessible.role"), context).write(m_role);
    QQmlProperty(item, QStringLiteral("Accessible.name"), context).write(m_name);
    QQmlProperty(item, QStringLiteral("Accessible.description"), context).write(m_description);
}
