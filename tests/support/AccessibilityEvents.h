#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>

/**
 * Records the accessibility events the program raises, as a screen reader's bridge receives
 * them. Accessibility is switched on for the whole process first: Qt raises no event while no
 * assistive technology is attached, and the offscreen platform never attaches one.
 */
class AccessibilityEvents
{
public:
    struct Event
    {
        QAccessible::Event type;
        QPointer<QObject> object;
        // The new value of a value change, the first row of a table change, the name of a
        // notification shown.
        QVariant detail;
    };

    AccessibilityEvents();
    ~AccessibilityEvents();
    AccessibilityEvents(const AccessibilityEvents &) = delete;
    AccessibilityEvents &operator=(const AccessibilityEvents &) = delete;

    void clear() { m_events.clear(); }
    [[nodiscard]] const QList<Event> &events() const { return m_events; }
    // The events of that type raised on that object, in order.
    [[nodiscard]] QList<Event> of(QAccessible::Event type, const QObject *object) const;
    // What the notifications shown said, in order: what a screen reader announces.
    [[nodiscard]] QStringList announcements() const;

private:
    static void record(QAccessibleEvent *event);

    QList<Event> m_events;
};
