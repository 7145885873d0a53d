#pragma once
// A small desktop alert: logo, caption and text in a frameless window that
// slides into the lower right corner of the screen, stays a few seconds and
// fades out. It has no close or pin button and takes no focus; its height
// follows its text.

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace Vorn::Core::RDPClient::Forms {

class DesktopAlert final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kDisplayMs = 7000;
    static constexpr int kFadeMs = 250;

    DesktopAlert(const QString& caption, const QString& text, const QPixmap& image, QWidget* owner);

    QString Caption() const;
    QString Text() const;
    const QPixmap& Image() const { return image_; }

    // Shows the alert (again), restarting its display time.
    void Popup();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void PlaceOnScreen();
    void FadeOut();

    QLabel* caption_;
    QLabel* text_;
    QPixmap image_;
    QTimer* displayTimer_;
    QPropertyAnimation* fade_;
};

} // namespace Vorn::Core::RDPClient::Forms
