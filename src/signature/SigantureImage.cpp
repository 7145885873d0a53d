#include "signature/SigantureImage.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace Vorn::Core::RDPClient::Properties::Resources {

QImage SigantureImage() {
    QImage image(250, 100, QImage::Format_ARGB32);
    image.fill(Qt::transparent);

    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(40);
    font.setItalic(true);
    QPainterPath word;
    word.addText(0, 0, font, QStringLiteral("Signature"));

    // Fit the lettering into its box whatever font the system substitutes; one
    // pixel in from the edges so that smoothed edges stay inside too.
    const QRectF target(27, 27, 196, 45);
    const QRectF bounds = word.boundingRect();
    const qreal scale = std::min(target.width() / bounds.width(), target.height() / bounds.height());
    QTransform toTarget;
    toTarget.translate(target.center().x(), target.center().y());
    toTarget.scale(scale, scale);
    toTarget.translate(-bounds.center().x(), -bounds.center().y());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(toTarget.map(word), QColor(127, 127, 127, 127));
    return image;
}

} // namespace Vorn::Core::RDPClient::Properties::Resources
