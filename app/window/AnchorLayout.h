#pragma once
// Keeps a child's distances to the chosen edges of its parent when the parent changes size, as a
// form designer's anchors do: anchored to both opposite edges, the child stretches. GUI thread only.

#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

class AnchorLayout : public QObject
{
public:
    enum Edge
    {
        Left = 1,
        Top = 2,
        Right = 4,
        Bottom = 8
    };

    // Watches parent; the distances are those of the children's geometries when added, against the
    // parent's size designSize.
    AnchorLayout(QWidget* parent, QSize designSize);
    void add(QWidget* child, int edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item
    {
        QWidget* child;
        int edges;
        QRect design;
    };
    void apply(QSize size);
    QWidget* m_parent;
    QSize m_design;
    std::vector<Item> m_items;
};
