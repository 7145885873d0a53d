#pragma once
// The component's on-screen box: shows the ink of one component instance,
// scaled into the widget, over an optional background picture; a click on it
// raises the instance's Click handlers. Made by SigPlusNET::CreateBox() and
// owned by its Qt parent; it lives on the window thread. When the instance is
// gone the box keeps showing its background only.

#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QWidget>

#include <functional>
#include <vector>

namespace Vorn::Platform::Pad {

class SigPlusBox : public QWidget {
    Q_OBJECT
public:
    // Strokes mapped into a box of the given size; empty when the instance is gone.
    using InkSource = std::function<std::vector<QPolygonF>(QSizeF boxSize)>;

    SigPlusBox(InkSource ink, std::function<void()> onClick, QWidget* parent);

    void SetInkColor(const QColor& color);
    QColor InkColor() const { return inkColor_; }
    // Scaled to fit the box with its proportions kept, centred.
    void SetBackgroundImage(const QImage& image);
    void SetBackgroundColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    InkSource ink_;
    std::function<void()> onClick_;
    QColor inkColor_ = Qt::black;
    QColor background_ = Qt::white;
    QImage backgroundImage_;
};

} // namespace Vorn::Platform::Pad
