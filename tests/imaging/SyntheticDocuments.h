#pragma once

#include <algorithm>
// Small pictures with known content for the imaging tests. Text is drawn as
// word-sized bars so no font (and no QGuiApplication) is needed.

#include <random>

#include <QColor>
#include <QImage>
#include <QPainter>

namespace Vorn::Testing {

// A white page of bar "text lines" turned counter-clockwise by angleDegrees.
inline QImage MakeSkewedPage(int width, int height, double angleDegrees, unsigned seed = 1) {
    QImage page(width, height, QImage::Format_RGB888);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width / 2.0, height / 2.0);
    p.rotate(-angleDegrees); // QPainter turns clockwise on a y-down surface
    p.translate(-width / 2.0, -height / 2.0);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> word(20, 90);
    const int margin = width / 8;
    for (int y = height / 8; y < height - height / 8; y += 30) {
        for (int x = margin; x < width - margin;) {
            const int w = std::min(word(rng), width - margin - x);
            p.fillRect(QRectF(x, y, w, 14), Qt::black);
            p.fillRect(QRectF(x + 3, y + 14, 4, 5), Qt::black); // a descender now and then
            x += w + 12;
        }
    }
    return page;
}

// A card (cardSize, dark blue with light text lines) turned counter-clockwise
// by angleDegrees about the middle of a white canvas.
inline QImage MakeCardOnWhite(QSize canvas, QSize cardSize, double angleDegrees) {
    QImage picture(canvas, QImage::Format_RGB888);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(canvas.width() / 2.0, canvas.height() / 2.0);
    p.rotate(-angleDegrees);
    const QRectF card(-cardSize.width() / 2.0, -cardSize.height() / 2.0, cardSize.width(), cardSize.height());
    p.fillRect(card, QColor(30, 60, 120));
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRectF(card.left() + 40, card.top() + 40 + i * 50, card.width() * (0.8 - 0.07 * i), 16),
                   QColor(230, 230, 230));
    return picture;
}

// A light card (cream, dark text lines) turned counter-clockwise by
// angleDegrees about the middle of a dark desk with a camera's grain.
inline QImage MakeLightCardOnDark(QSize canvas, QSize cardSize, double angleDegrees,
                                  QColor desk = QColor(48, 42, 40)) {
    QImage picture(canvas, QImage::Format_RGB888);
    picture.fill(desk);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(canvas.width() / 2.0, canvas.height() / 2.0);
        p.rotate(-angleDegrees);
        const QRectF card(-cardSize.width() / 2.0, -cardSize.height() / 2.0, cardSize.width(),
                          cardSize.height());
        p.fillRect(card, QColor(236, 230, 218));
        for (int i = 0; i < 6; ++i)
            p.fillRect(
                QRectF(card.left() + 40, card.top() + 40 + i * 50, card.width() * (0.8 - 0.07 * i), 14),
                QColor(40, 40, 60));
    }
    // Grain of a few levels, as a camera gives it.
    unsigned seed = 5;
    for (int y = 0; y < picture.height(); ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < 3 * picture.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            row[x] = static_cast<uchar>(std::clamp(int(row[x]) + int((seed >> 16) % 9) - 4, 0, 255));
        }
    }
    return picture;
}

} // namespace Vorn::Testing
