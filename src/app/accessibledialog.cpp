/*
 * Gives a QML popup the role, name and description that screen readers meet. The setters and the
 * popup's own signals emit changed(), which from componentComplete() on runs apply() to write the
 * values to the item found by target(). The role takes a second path: apply() leaves it on the
 * item as a dynamic property, and the PopupInterface that popupFactory() wraps around Qt's
 * interface reads it there whenever role() is asked.
 */
#include "app/accessibledialog.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <utility>

namespace {
// The role asked for, kept on the popup's item.
constexpr char RoleProperty[] = "accessibleDialogRole";

// Qt's controls take their screen-reader role from their type, not from
// Accessible.role: a popup always reads as a dialog. Its item is read through
// Qt's own interface with the role asked for instead (an alert as an alert).
class PopupInterface : public QAccessibleInterface
{
public:
    // The inner interface is registered with Qt's accessibility cache, which owns it. The id is
    // kept so that the destructor can have the cache release it; a plain delete would leave the
    // cache pointing at freed memory.
    explicit PopupInterface(QAccessibleInterface *inner)
        : m_inner(inner)
        , m_innerId(QAccessible::uniqueId(inner))
    {
    }
    ~PopupInterface() override { QAccessible::deleteAccessibleInterface(m_innerId); }

    bool isValid() const override { return m_inner->isValid(); }
    QObject *object() const override { return m_inner->object(); }
    QWindow *window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        return m_inner->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_inner->parent(); }
    QAccessibleInterface *child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_inner->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return m_inner->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_inner->setText(t, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override
    {
        // An item without the property gives an invalid QVariant, for which toInt() sets ok to
        // false, so Qt's role stands; so it does for 0. The default 0x12 gives 18,
        // QAccessible::Dialog.
        bool ok = false;
        const int asked = object() ? object()->property(RoleProperty).toInt(&ok) : 0;
        return ok && asked > 0 ? QAccessible::Role(asked) : m_inner->role();
    }
    QAccessible::State state() const override { return m_inner->state(); }
    QColor foregroundColor() const override { return m_inner->foregroundColor(); }
    QColor backgroundColor() const override { return m_inner->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override { return m_inner->interface_cast(type); }

private:
    QAccessibleInterface *m_inner;
    QAccessible::Id m_innerId;
};

QAccessibleInterface *popupFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QQuickPopupItem") || !object)
        return nullptr;
    // Qt's own interface for the item, made by the factories before this one.
    QAccessible::removeFactory(popupFactory);
    // Were this factory still installed, the query would come back here for the same object and
    // recurse without end.
    QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(object);
    QAccessible::installFactory(popupFactory);
    return inner ? new PopupInterface(inner) : nullptr;
}

// After Qt Quick's own factory, which is asked last.
void installPopupFactory()
{
    static bool installed = false;
    if (!std::exchange(installed, true))
        QAccessible::installFactory(popupFactory);
}
} // namespace

AccessibleDialog::AccessibleDialog(QObject *parent)
    : QObject(parent)
{
    installPopupFactory();
}

void AccessibleDialog::setPopup(QObject *popup)
{
    if (m_popup == popup)
        return;
    // Without this the old popup would go on triggering changed(). A destroyed popup reads as null
    // in the QPointer, and Qt has already dropped its connections.
    if (m_popup)
        disconnect(m_popup, nullptr, this, nullptr);
    m_popup = popup;
    // The item shown for the popup is the parent of its content, which a
    // popup may replace; it is named again whenever the popup shows.
    if (m_popup) {
        const QMetaObject *meta = m_popup->metaObject();
        // The popup's signals are looked up by name, so it can be any QObject: a signal it lacks
        // gives -1 and is passed over. They are tied to changed(), not to apply(), so nothing is
        // written before componentComplete().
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
    // Connected only now, so that the properties QML sets one by one while building the object
    // don't each write a half-filled set; the call below writes them together.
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
    item->setProperty(RoleProperty, m_role);
    // The context supplies the imports that resolve the attached Accessible type; without QtQuick
    // among them these writes have no effect.
    QQmlProperty(item, QStringLiteral("Accessible.role"), context).write(m_role);
    QQmlProperty(item, QStringLiteral("Accessible.name"), context).write(m_name);
    QQmlProperty(item, QStringLiteral("Accessible.description"), context).write(m_description);
}
