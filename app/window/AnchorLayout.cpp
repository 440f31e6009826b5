/*
 * Repositions registered child widgets whenever the watched parent is resized. Each child's
 * geometry is recorded when it is added, and every resize is worked out afresh from it, so
 * repeated resizes never add up errors.
 */
#include "AnchorLayout.h"

#include <QEvent>
#include <QWidget>

AnchorLayout::AnchorLayout(QWidget* parent, QSize designSize)
    : QObject(parent), m_parent(parent), m_design(designSize)
{
    parent->installEventFilter(this);
}

void AnchorLayout::add(QWidget* child, int edges)
{
    m_items.push_back({child, edges, child->geometry()});
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parent && event->type() == QEvent::Resize) apply(m_parent->size());
    return QObject::eventFilter(watched, event);
}

void AnchorLayout::apply(QSize size)
{
    // With a design width of 800 and a parent now 1000 wide, dw is 200: a child at left 10, width
    // 100, becomes 300 wide when anchored to both sides, or moves to left 210 when anchored right
    // only.
    const int dw = size.width() - m_design.width();
    const int dh = size.height() - m_design.height();
    for (const Item& item : m_items) {
        QRect r = item.design;
        const bool left = item.edges & Left, right = item.edges & Right;
        const bool top = item.edges & Top, bottom = item.edges & Bottom;
        if (left && right)
            r.setWidth(std::max(0, r.width() + dw));
        else if (right)
            r.moveLeft(r.left() + dw);
        if (top && bottom)
            r.setHeight(std::max(0, r.height() + dh));
        else if (bottom)
            r.moveTop(r.top() + dh);
        item.child->setGeometry(r);
    }
}
