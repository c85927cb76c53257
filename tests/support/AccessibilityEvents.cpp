/*
 * Collects Qt's accessibility updates in one live object, reached through a file-level pointer
 * because the update handler is a static function without an instance. Construction activates
 * accessibility, then sets the pointer and installs the handler; destruction undoes this. The
 * queries filter the recorded list without changing it. A second instance would take over the
 * pointer, so only one may live at a time.
 */
#include "support/AccessibilityEvents.h"

#include <QGuiApplication>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <private/qguiapplication_p.h>

namespace {

AccessibilityEvents *recorder = nullptr;

} // namespace

AccessibilityEvents::AccessibilityEvents()
{
    // What an attached screen reader does through the platform; Qt's own tests do the same.
    if (QPlatformAccessibility *platform =
                QGuiApplicationPrivate::platformIntegration()->accessibility())
        platform->setActive(true);
    // Stops here, since otherwise the list would stay empty and look like a program that raised
    // nothing.
    if (!QAccessible::isActive())
        qFatal("accessibility cannot be switched on");
    recorder = this;
    QAccessible::installUpdateHandler(&AccessibilityEvents::record);
}

AccessibilityEvents::~AccessibilityEvents()
{
    QAccessible::installUpdateHandler(nullptr);
    recorder = nullptr;
    if (QPlatformAccessibility *platform =
                QGuiApplicationPrivate::platformIntegration()->accessibility())
        platform->setActive(false);
}

QList<AccessibilityEvents::Event> AccessibilityEvents::of(QAccessible::Event type,
                                                          const QObject *object) const
{
    QList<Event> found;
    for (const Event &event : m_events) {
        // The QPointer turns null when its object is destroyed, so a deleted object's events no
        // longer match its address.
        if (event.type == type && event.object == object)
            found.append(event);
    }
    return found;
}

QStringList AccessibilityEvents::announcements() const
{
    QStringList said;
    for (const Event &event : m_events) {
        // record() gives a shown object a detail only when its role is Notification, so other
        // shown objects are skipped.
        if (event.type == QAccessible::ObjectShow && event.detail.isValid())
            said.append(event.detail.toString());
    }
    return said;
}

void AccessibilityEvents::record(QAccessibleEvent *event)
{
    if (!recorder)
        return;
    QVariant detail;
    if (event->type() == QAccessible::ValueChanged)
        detail = static_cast<QAccessibleValueChangeEvent *>(event)->value();
    else if (event->type() == QAccessible::TableModelChanged)
        detail = static_cast<QAccessibleTableModelChangeEvent *>(event)->firstRow();
    else if (QAccessibleInterface *iface = event->accessibleInterface();
             event->type() == QAccessible::ObjectShow && iface
             && iface->role() == QAccessible::Notification)
        detail = iface->text(QAccessible::Name);
    recorder->m_events.append({event->type(), event->object(), detail});
}
